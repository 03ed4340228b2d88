//! The `#[instrument]` attribute macro of vantel.
//!
//! This crate is a thin bridge to the C++ expansion engine in `engine/`: it
//! encodes the compiler's two token streams into one flat buffer (the format
//! is described in `engine/src/abi/wire.h`), calls the engine through its C
//! ABI, and turns the answer back into a `TokenStream`. The expansion itself
//! happens entirely in the engine.
//!
//! Spans cross the boundary as indices into a table kept here (index 0 is the
//! call site). Every input token tree also has an index, its preorder
//! position across both streams, so the engine can answer "input tree `k`,
//! unchanged" and the compiler's own token comes back with its exact span,
//! literal text and hygiene.

extern crate proc_macro;

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};

// The documentation users read as `vantel::instrument`; its examples run as
// doctests of this crate.
#[doc = include_str!("instrument.md")]
#[proc_macro_attribute]
pub fn instrument(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge(args, item, engine::vantel_expand)
}

/// Sends the item through the engine's token model and back with every token
/// rebuilt from the engine's description (no input references). It checks
/// that the wire format and this bridge lose nothing; not for use.
#[doc(hidden)]
#[proc_macro_attribute]
pub fn __roundtrip(args: TokenStream, item: TokenStream) -> TokenStream {
    bridge(args, item, engine::vantel_roundtrip)
}

mod engine {
    pub type Entry = unsafe extern "C" fn(*const u8, usize, *mut *mut u8, *mut usize) -> i32;

    extern "C" {
        pub fn vantel_expand(input: *const u8, input_len: usize, output: *mut *mut u8, output_len: *mut usize) -> i32;
        pub fn vantel_roundtrip(
            input: *const u8,
            input_len: usize,
            output: *mut *mut u8,
            output_len: *mut usize,
        ) -> i32;
        pub fn vantel_free(ptr: *mut u8, len: usize);
    }
}

const WIRE_VERSION: u32 = 2;
/// Deepest group nesting the engine accepts or produces.
const MAX_DEPTH: usize = 2048;

const TAG_IDENT: u8 = 0;
const TAG_PUNCT: u8 = 1;
const TAG_LITERAL: u8 = 2;
const TAG_GROUP: u8 = 3;
const TAG_INPUT_REF: u8 = 4;
const TAG_GROUP_OF: u8 = 5;
const TAG_STRING: u8 = 6;

// This crate is built at opt-level 0 in users' debug builds, so the code below
// makes few calls per token: no per-token allocation, no iterator adapters, a
// single output buffer, and fixed-size records written in one call.

/// One expansion. Kept out of line (one call per expansion) so that profiles
/// and scripts/bench-expand.sh can find it by name in optimised builds too.
#[inline(never)]
fn bridge(args: TokenStream, item: TokenStream, entry: engine::Entry) -> TokenStream {
    let mut enc = Encoder::new();
    enc.stream(args);
    enc.stream(item);
    let Encoder { mut buf, spans, trees } = enc;
    let span_count = spans.len() as u32;
    buf[4..8].copy_from_slice(&span_count.to_le_bytes());
    let mut out: *mut u8 = std::ptr::null_mut();
    let mut len: usize = 0;
    // SAFETY: the engine reads `buf` only within its length, writes the two
    // out-parameters, and hands over a buffer that is released below.
    let code = unsafe { entry(buf.as_ptr(), buf.len(), &mut out, &mut len) };
    let answer: &[u8] = if out.is_null() {
        &[]
    } else {
        // SAFETY: a non-null answer points at `len` bytes owned by us until freed.
        unsafe { std::slice::from_raw_parts(out, len) }
    };
    let result = match code {
        0 => decode(answer, &spans, &trees),
        1 => Err(format!("the engine rejected its input ({})", String::from_utf8_lossy(answer))),
        _ => Err(format!("the engine failed with code {code} ({})", String::from_utf8_lossy(answer))),
    };
    if !out.is_null() {
        // SAFETY: released once; `answer` is not used after this.
        unsafe { engine::vantel_free(out, len) };
    }
    match result {
        Ok(stream) => stream,
        Err(message) => internal_error(&message),
    }
}

/// `::core::compile_error!("internal error of `#[instrument]`: ...")` at the call site.
fn internal_error(message: &str) -> TokenStream {
    let text = format!("internal error of `#[instrument]`: {message}");
    let body = TokenStream::from(TokenTree::Literal(Literal::string(&text)));
    [
        TokenTree::Punct(Punct::new(':', Spacing::Joint)),
        TokenTree::Punct(Punct::new(':', Spacing::Alone)),
        TokenTree::Ident(Ident::new("core", Span::call_site())),
        TokenTree::Punct(Punct::new(':', Spacing::Joint)),
        TokenTree::Punct(Punct::new(':', Spacing::Alone)),
        TokenTree::Ident(Ident::new("compile_error", Span::call_site())),
        TokenTree::Punct(Punct::new('!', Spacing::Alone)),
        TokenTree::Group(Group::new(Delimiter::Parenthesis, body)),
    ]
    .into_iter()
    .collect()
}

// ------------------------------------------------------------------ encoding

struct Encoder {
    buf: Vec<u8>,
    /// Span table; index 0 is the call site.
    spans: Vec<Span>,
    /// Input token trees by preorder id.
    trees: Vec<TokenTree>,
}

/// Appends formatted text to the buffer without an intermediate `String`.
struct TextSink<'a>(&'a mut Vec<u8>);

impl std::fmt::Write for TextSink<'_> {
    fn write_str(&mut self, s: &str) -> std::fmt::Result {
        self.0.extend_from_slice(s.as_bytes());
        Ok(())
    }
}

/// Little-endian bytes, by shifts (at opt-level 0 `to_le_bytes` is a call).
fn le(v: u32) -> [u8; 4] {
    [v as u8, (v >> 8) as u8, (v >> 16) as u8, (v >> 24) as u8]
}

impl Encoder {
    fn new() -> Self {
        let mut buf = Vec::with_capacity(16 * 1024);
        buf.extend_from_slice(&le(WIRE_VERSION));
        buf.extend_from_slice(&[0, 0, 0, 0]); // span count, patched at the end
        let mut spans = Vec::with_capacity(1024);
        spans.push(Span::call_site());
        Encoder { buf, spans, trees: Vec::with_capacity(512) }
    }

    fn span(&mut self, span: Span) -> [u8; 4] {
        let id = self.spans.len();
        self.spans.push(span);
        [id as u8, (id >> 8) as u8, (id >> 16) as u8, (id >> 24) as u8]
    }

    /// `record` (tag, span, u32 length placeholder), then the token's text as
    /// the compiler prints it, then the length patched in.
    fn text_record(&mut self, record: [u8; 9], token: &dyn std::fmt::Display) {
        self.buf.extend_from_slice(&record);
        let start = self.buf.len();
        // Writing into a Vec cannot fail.
        let _ = std::fmt::write(&mut TextSink(&mut self.buf), format_args!("{token}"));
        let len = le((self.buf.len() - start) as u32);
        self.buf[start - 4..start].copy_from_slice(&len);
    }

    /// Writes one stream in preorder, without recursion.
    fn stream(&mut self, stream: TokenStream) {
        let top = stream.into_iter();
        self.buf.extend_from_slice(&le(top.size_hint().0 as u32));
        let mut stack = Vec::with_capacity(16);
        stack.push(top);
        while let Some(level) = stack.last_mut() {
            let Some(tree) = level.next() else {
                stack.pop();
                continue;
            };
            match &tree {
                TokenTree::Ident(ident) => {
                    let s = self.span(ident.span());
                    self.text_record([TAG_IDENT, s[0], s[1], s[2], s[3], 0, 0, 0, 0], ident);
                }
                TokenTree::Punct(punct) => {
                    let s = self.span(punct.span());
                    let joint = (punct.spacing() == Spacing::Joint) as u8;
                    self.buf.extend_from_slice(&[TAG_PUNCT, s[0], s[1], s[2], s[3], punct.as_char() as u8, joint]);
                }
                TokenTree::Literal(literal) => {
                    let s = self.span(literal.span());
                    self.text_record([TAG_LITERAL, s[0], s[1], s[2], s[3], 0, 0, 0, 0], literal);
                }
                TokenTree::Group(group) => {
                    let o = self.span(group.span_open());
                    let c = self.span(group.span_close());
                    let w = self.span(group.span());
                    let delimiter = match group.delimiter() {
                        Delimiter::Parenthesis => 0,
                        Delimiter::Brace => 1,
                        Delimiter::Bracket => 2,
                        Delimiter::None => 3,
                    };
                    let inner = group.stream().into_iter();
                    let n = le(inner.size_hint().0 as u32);
                    self.buf.extend_from_slice(&[
                        TAG_GROUP, delimiter, o[0], o[1], o[2], o[3], c[0], c[1], c[2], c[3], w[0], w[1], w[2], w[3],
                        n[0], n[1], n[2], n[3],
                    ]);
                    stack.push(inner);
                }
            }
            self.trees.push(tree);
        }
    }
}

// ------------------------------------------------------------------ decoding

/// The answer buffer. Each record's fixed part is checked to be there once,
/// then its fields are read.
struct Reader<'a> {
    bytes: &'a [u8],
    pos: usize,
}

impl<'a> Reader<'a> {
    /// Fails unless `n` more bytes are there.
    fn need(&self, n: usize) -> Result<(), String> {
        if self.bytes.len() - self.pos >= n {
            Ok(())
        } else {
            Err(format!("truncated answer at byte {}", self.pos))
        }
    }

    // Plain slice indexing below: at opt-level 0 it is an inline bounds check,
    // where helper calls and raw-pointer reads would each be function calls
    // with debug-assertion checks.

    /// The byte at `pos + at`; the caller has checked that it is there.
    fn byte(&self, at: usize) -> u8 {
        self.bytes[self.pos + at]
    }

    /// The u32 at `pos + at`; the caller has checked that it is there.
    fn word(&self, at: usize) -> u32 {
        let b = self.bytes;
        let p = self.pos + at;
        b[p] as u32 | (b[p + 1] as u32) << 8 | (b[p + 2] as u32) << 16 | (b[p + 3] as u32) << 24
    }

    /// The span whose id is the u32 at `pos + at`.
    fn span(&self, at: usize, spans: &[Span]) -> Result<Span, String> {
        let id = self.word(at) as usize;
        if id < spans.len() {
            Ok(spans[id])
        } else {
            Err(format!("answer span id {id} out of range"))
        }
    }

    /// A vector for `count` trees, never larger than the bytes left could
    /// describe (five bytes at least per tree), whatever a faulty count says.
    fn room_for(&self, count: u32) -> Vec<TokenTree> {
        let most = (self.bytes.len() - self.pos) / 5;
        Vec::with_capacity(if (count as usize) < most { count as usize } else { most })
    }

    /// Skips the `fixed` bytes of a record, then reads the text whose length
    /// is the u32 at `fixed - 4`.
    fn text_after(&mut self, fixed: usize) -> Result<&'a str, String> {
        let len = self.word(fixed - 4) as usize;
        self.pos += fixed;
        self.need(len)?;
        let start = self.pos;
        self.pos += len;
        std::str::from_utf8(&self.bytes[start..self.pos]).map_err(|_| format!("answer text at byte {start} is not UTF-8"))
    }
}

struct Frame {
    trees: Vec<TokenTree>,
    remaining: u32,
    delimiter: Delimiter,
    span: Span,
}

fn decode(answer: &[u8], spans: &[Span], inputs: &[TokenTree]) -> Result<TokenStream, String> {
    let mut r = Reader { bytes: answer, pos: 0 };
    r.need(8)?;
    let version = r.word(0);
    if version != WIRE_VERSION {
        return Err(format!("answer has wire version {version}, expected {WIRE_VERSION}"));
    }
    // The group being filled is `cur`; `stack` holds the groups around it.
    let remaining = r.word(4);
    r.pos = 8;
    let mut cur = Frame { trees: r.room_for(remaining), remaining, delimiter: Delimiter::None, span: Span::call_site() };
    let mut stack: Vec<Frame> = Vec::with_capacity(16);
    loop {
        if cur.remaining == 0 {
            let stream = TokenStream::from_iter(cur.trees);
            match stack.pop() {
                None => {
                    if r.pos != answer.len() {
                        return Err(format!("trailing bytes in answer at byte {}", r.pos));
                    }
                    return Ok(stream);
                }
                Some(parent) => {
                    let mut group = Group::new(cur.delimiter, stream);
                    group.set_span(cur.span);
                    cur = parent;
                    cur.trees.push(TokenTree::Group(group));
                }
            }
            continue;
        }
        cur.remaining -= 1;
        let at = r.pos;
        r.need(1)?;
        // Identifier and punctuation texts were checked by the engine; the
        // constructors below check them again (a panic there is reported by
        // the compiler as an error of this macro, never a crash).
        let tree = match r.byte(0) {
            TAG_IDENT => {
                // tag, span, flags, length, then the name
                r.need(10)?;
                let s = r.span(1, spans)?;
                let raw = r.byte(5) == 1;
                let name = r.text_after(10)?;
                TokenTree::Ident(if raw { Ident::new_raw(name, s) } else { Ident::new(name, s) })
            }
            TAG_PUNCT => {
                // tag, span, character, spacing
                r.need(7)?;
                let s = r.span(1, spans)?;
                let spacing = if r.byte(6) == 1 { Spacing::Joint } else { Spacing::Alone };
                let mut punct = Punct::new(r.byte(5) as char, spacing);
                r.pos += 7;
                punct.set_span(s);
                TokenTree::Punct(punct)
            }
            TAG_STRING => {
                // tag, span, length, then the value
                r.need(9)?;
                let s = r.span(1, spans)?;
                let mut literal = Literal::string(r.text_after(9)?);
                literal.set_span(s);
                TokenTree::Literal(literal)
            }
            TAG_LITERAL => {
                r.need(9)?;
                let s = r.span(1, spans)?;
                let text = r.text_after(9)?;
                let mut literal: Literal =
                    text.parse().map_err(|_| format!("answer literal `{text}` at byte {at} does not parse"))?;
                literal.set_span(s);
                TokenTree::Literal(literal)
            }
            TAG_GROUP => {
                // tag, delimiter, open, close and whole span, count. The
                // compiler gives a new group one span for both delimiters; the
                // open and close ids matter only for input groups, which come
                // back by reference.
                r.need(18)?;
                let delimiter = delimiter(r.byte(1), at)?;
                let whole = r.span(10, spans)?;
                let remaining = r.word(14);
                r.pos += 18;
                if stack.len() >= MAX_DEPTH {
                    return Err(format!("answer nested deeper than {MAX_DEPTH} groups"));
                }
                let inner = Frame { trees: r.room_for(remaining), remaining, delimiter, span: whole };
                stack.push(std::mem::replace(&mut cur, inner));
                continue;
            }
            TAG_GROUP_OF => {
                // tag, delimiter, open, close and whole span, input id
                r.need(18)?;
                let delimiter = delimiter(r.byte(1), at)?;
                let whole = r.span(10, spans)?;
                let id = r.word(14) as usize;
                r.pos += 18;
                // The compiler's own stream, not a copy collected tree by tree:
                // invisible groups directly inside it keep their meaning.
                let contents = match inputs.get(id) {
                    Some(TokenTree::Group(input)) => input.stream(),
                    _ => return Err(format!("answer refers to input group {id}, which is no input group")),
                };
                let mut group = Group::new(delimiter, contents);
                group.set_span(whole);
                TokenTree::Group(group)
            }
            TAG_INPUT_REF => {
                r.need(5)?;
                let id = r.word(1) as usize;
                r.pos += 5;
                match inputs.get(id) {
                    Some(tree) => tree.clone(),
                    None => return Err(format!("answer refers to input tree {id} of {}", inputs.len())),
                }
            }
            tag => return Err(format!("unknown tag {tag} in answer at byte {at}")),
        };
        cur.trees.push(tree);
    }
}

fn delimiter(code: u8, at: usize) -> Result<Delimiter, String> {
    match code {
        0 => Ok(Delimiter::Parenthesis),
        1 => Ok(Delimiter::Brace),
        2 => Ok(Delimiter::Bracket),
        3 => Ok(Delimiter::None),
        d => Err(format!("bad delimiter {d} at byte {at}")),
    }
}
