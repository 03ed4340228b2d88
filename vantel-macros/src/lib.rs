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

const WIRE_VERSION: u32 = 1;
/// Deepest group nesting the engine accepts or produces.
const MAX_DEPTH: usize = 2048;

const TAG_IDENT: u8 = 0;
const TAG_PUNCT: u8 = 1;
const TAG_LITERAL: u8 = 2;
const TAG_GROUP: u8 = 3;
const TAG_INPUT_REF: u8 = 4;
const TAG_GROUP_OF: u8 = 5;

fn bridge(args: TokenStream, item: TokenStream, entry: engine::Entry) -> TokenStream {
    let mut enc = Encoder::new();
    enc.stream(args);
    enc.stream(item);
    let Encoder { mut buf, spans, trees } = enc;
    let span_count = spans.len() as u32;
    buf[4..8].copy_from_slice(&span_count.to_le_bytes());
    match call(entry, &buf).and_then(|answer| decode(&answer, &spans, &trees)) {
        Ok(stream) => stream,
        Err(message) => internal_error(&message),
    }
}

/// Calls the engine; the answer buffer, or the engine's failure message.
fn call(entry: engine::Entry, input: &[u8]) -> Result<Vec<u8>, String> {
    let mut out: *mut u8 = std::ptr::null_mut();
    let mut len: usize = 0;
    // SAFETY: the engine reads `input` only within its length, writes the two
    // out-parameters, and hands over a buffer that we copy and release once.
    let code = unsafe { entry(input.as_ptr(), input.len(), &mut out, &mut len) };
    let bytes = if out.is_null() {
        Vec::new()
    } else {
        // SAFETY: a non-null answer points at `len` bytes owned by us now.
        let copy = unsafe { std::slice::from_raw_parts(out, len) }.to_vec();
        unsafe { engine::vantel_free(out, len) };
        copy
    };
    match code {
        0 => Ok(bytes),
        1 => Err(format!("the engine rejected its input ({})", String::from_utf8_lossy(&bytes))),
        _ => Err(format!("the engine failed with code {code} ({})", String::from_utf8_lossy(&bytes))),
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

impl Encoder {
    fn new() -> Self {
        let mut buf = Vec::with_capacity(4096);
        buf.extend_from_slice(&WIRE_VERSION.to_le_bytes());
        buf.extend_from_slice(&0u32.to_le_bytes()); // span count, patched at the end
        Encoder { buf, spans: vec![Span::call_site()], trees: Vec::new() }
    }

    fn u8(&mut self, v: u8) {
        self.buf.push(v);
    }

    fn u32(&mut self, v: u32) {
        self.buf.extend_from_slice(&v.to_le_bytes());
    }

    fn text(&mut self, s: &str) {
        self.u32(s.len() as u32);
        self.buf.extend_from_slice(s.as_bytes());
    }

    fn span(&mut self, span: Span) -> u32 {
        self.spans.push(span);
        (self.spans.len() - 1) as u32
    }

    /// Writes one stream in preorder, without recursion.
    fn stream(&mut self, stream: TokenStream) {
        let top: Vec<TokenTree> = stream.into_iter().collect();
        self.u32(top.len() as u32);
        let mut stack = vec![top.into_iter()];
        while let Some(level) = stack.last_mut() {
            let Some(tree) = level.next() else {
                stack.pop();
                continue;
            };
            self.trees.push(tree.clone());
            match tree {
                TokenTree::Ident(ident) => {
                    let id = self.span(ident.span());
                    let text = ident.to_string();
                    let (raw, name) = match text.strip_prefix("r#") {
                        Some(name) => (1, name),
                        None => (0, text.as_str()),
                    };
                    self.u8(TAG_IDENT);
                    self.u32(id);
                    self.u8(raw);
                    self.text(name);
                }
                TokenTree::Punct(punct) => {
                    let id = self.span(punct.span());
                    self.u8(TAG_PUNCT);
                    self.u32(id);
                    self.u8(punct.as_char() as u8);
                    self.u8(u8::from(punct.spacing() == Spacing::Joint));
                }
                TokenTree::Literal(literal) => {
                    let id = self.span(literal.span());
                    self.u8(TAG_LITERAL);
                    self.u32(id);
                    self.text(&literal.to_string());
                }
                TokenTree::Group(group) => {
                    let open = self.span(group.span_open());
                    let close = self.span(group.span_close());
                    let whole = self.span(group.span());
                    let inner: Vec<TokenTree> = group.stream().into_iter().collect();
                    self.u8(TAG_GROUP);
                    self.u8(match group.delimiter() {
                        Delimiter::Parenthesis => 0,
                        Delimiter::Brace => 1,
                        Delimiter::Bracket => 2,
                        Delimiter::None => 3,
                    });
                    self.u32(open);
                    self.u32(close);
                    self.u32(whole);
                    self.u32(inner.len() as u32);
                    stack.push(inner.into_iter());
                }
            }
        }
    }
}

// ------------------------------------------------------------------ decoding

struct Reader<'a> {
    bytes: &'a [u8],
    pos: usize,
}

impl<'a> Reader<'a> {
    fn u8(&mut self) -> Result<u8, String> {
        let v = *self.bytes.get(self.pos).ok_or_else(|| self.truncated())?;
        self.pos += 1;
        Ok(v)
    }

    fn u32(&mut self) -> Result<u32, String> {
        let end = self.pos.checked_add(4).filter(|&e| e <= self.bytes.len()).ok_or_else(|| self.truncated())?;
        let v = u32::from_le_bytes(self.bytes[self.pos..end].try_into().expect("four bytes"));
        self.pos = end;
        Ok(v)
    }

    fn text(&mut self) -> Result<&'a str, String> {
        let len = self.u32()? as usize;
        let end = self.pos.checked_add(len).filter(|&e| e <= self.bytes.len()).ok_or_else(|| self.truncated())?;
        let text = std::str::from_utf8(&self.bytes[self.pos..end])
            .map_err(|_| format!("answer text at byte {} is not UTF-8", self.pos))?;
        self.pos = end;
        Ok(text)
    }

    fn truncated(&self) -> String {
        format!("truncated answer at byte {}", self.pos)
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
    let version = r.u32()?;
    if version != WIRE_VERSION {
        return Err(format!("answer has wire version {version}, expected {WIRE_VERSION}"));
    }
    let span = |id: u32| -> Result<Span, String> {
        spans.get(id as usize).copied().ok_or_else(|| format!("answer span id {id} out of range"))
    };
    let mut stack = vec![Frame { trees: Vec::new(), remaining: r.u32()?, delimiter: Delimiter::None, span: Span::call_site() }];
    loop {
        let frame = stack.last_mut().expect("the root frame stays");
        if frame.remaining == 0 {
            let done = stack.pop().expect("a frame");
            let stream: TokenStream = done.trees.into_iter().collect();
            match stack.last_mut() {
                None => {
                    if r.pos != answer.len() {
                        return Err(format!("trailing bytes in answer at byte {}", r.pos));
                    }
                    return Ok(stream);
                }
                Some(parent) => {
                    let mut group = Group::new(done.delimiter, stream);
                    group.set_span(done.span);
                    parent.trees.push(TokenTree::Group(group));
                }
            }
            continue;
        }
        frame.remaining -= 1;
        let at = r.pos;
        let tree = match r.u8()? {
            TAG_IDENT => {
                let s = span(r.u32()?)?;
                let raw = match r.u8()? {
                    0 => false,
                    1 => true,
                    flags => return Err(format!("bad identifier flags {flags} at byte {at}")),
                };
                let name = r.text()?;
                if !ident_ok(name, raw) {
                    return Err(format!("answer identifier `{name}` at byte {at} is not valid"));
                }
                TokenTree::Ident(if raw { Ident::new_raw(name, s) } else { Ident::new(name, s) })
            }
            TAG_PUNCT => {
                let s = span(r.u32()?)?;
                let ch = r.u8()? as char;
                if !"=<>!~+-*/%^&|@.,;:#$?'".contains(ch) {
                    return Err(format!("bad punctuation character {:?} at byte {at}", ch));
                }
                let spacing = match r.u8()? {
                    0 => Spacing::Alone,
                    1 => Spacing::Joint,
                    v => return Err(format!("bad spacing {v} at byte {at}")),
                };
                let mut punct = Punct::new(ch, spacing);
                punct.set_span(s);
                TokenTree::Punct(punct)
            }
            TAG_LITERAL => {
                let s = span(r.u32()?)?;
                let text = r.text()?;
                let mut literal: Literal =
                    text.parse().map_err(|_| format!("answer literal `{text}` at byte {at} does not parse"))?;
                literal.set_span(s);
                TokenTree::Literal(literal)
            }
            TAG_GROUP => {
                let delimiter = delimiter(r.u8()?, at)?;
                // The compiler gives a new group one span for both delimiters;
                // the open and close ids matter only for input groups, which
                // come back by reference.
                let _open = span(r.u32()?)?;
                let _close = span(r.u32()?)?;
                let whole = span(r.u32()?)?;
                let remaining = r.u32()?;
                if stack.len() > MAX_DEPTH {
                    return Err(format!("answer nested deeper than {MAX_DEPTH} groups"));
                }
                stack.push(Frame { trees: Vec::new(), remaining, delimiter, span: whole });
                continue;
            }
            TAG_GROUP_OF => {
                let delimiter = delimiter(r.u8()?, at)?;
                let _open = span(r.u32()?)?;
                let _close = span(r.u32()?)?;
                let whole = span(r.u32()?)?;
                let id = r.u32()?;
                // The compiler's own stream, not a copy collected tree by tree:
                // invisible groups directly inside it keep their meaning.
                let contents = match inputs.get(id as usize) {
                    Some(TokenTree::Group(input)) => input.stream(),
                    _ => return Err(format!("answer refers to input group {id}, which is no input group")),
                };
                let mut group = Group::new(delimiter, contents);
                group.set_span(whole);
                TokenTree::Group(group)
            }
            TAG_INPUT_REF => {
                let id = r.u32()?;
                inputs.get(id as usize).cloned().ok_or_else(|| format!("answer refers to input tree {id} of {}", inputs.len()))?
            }
            tag => return Err(format!("unknown tag {tag} in answer at byte {at}")),
        };
        stack.last_mut().expect("a frame").trees.push(tree);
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

/// Whether the compiler accepts `name` as an identifier. The engine checks the
/// full Unicode rules before answering; here ASCII names are checked again so
/// that a faulty answer never reaches a panicking constructor.
fn ident_ok(name: &str, raw: bool) -> bool {
    let mut chars = name.chars();
    let Some(first) = chars.next() else { return false };
    if raw && matches!(name, "_" | "crate" | "self" | "super" | "Self") {
        return false;
    }
    if first.is_ascii() && !(first.is_ascii_alphabetic() || first == '_') {
        return false;
    }
    chars.all(|c| !c.is_ascii() || c.is_ascii_alphanumeric() || c == '_')
}
