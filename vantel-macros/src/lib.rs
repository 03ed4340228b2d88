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

const WIRE_VERSION: u32 = 3;
/// Deepest group nesting the engine accepts or produces.
const MAX_DEPTH: usize = 2048;

const TAG_IDENT: u8 = 0;
const TAG_PUNCT: u8 = 1;
const TAG_LITERAL: u8 = 2;
const TAG_GROUP: u8 = 3;
const TAG_INPUT_REF: u8 = 4;
const TAG_GROUP_OF: u8 = 5;
const TAG_STRING: u8 = 6;
const TAG_TEXT: u8 = 7;

// This crate is built at opt-level 0 in users' debug builds, where every call
// is made, generic helpers included. The code below makes few calls per token:
// no per-token allocation, no iterator adapters, helpers as macros, and
// fixed-size records stored byte by byte into a fixed chunk.

/// One expansion. Kept out of line (one call per expansion) so that profiles
/// and scripts/bench-expand.sh can find it by name in optimised builds too.
#[inline(never)]
fn bridge(args: TokenStream, item: TokenStream, entry: engine::Entry) -> TokenStream {
    let (buf, spans, trees) = encode(args, item);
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

/// The input buffer being written. Records go into a fixed chunk by plain
/// array stores, which stay inline at opt-level 0 (where each `Vec` append is
/// a chain of calls); a full chunk moves to `done` in one append.
struct Wire {
    done: Vec<u8>,
    chunk: [u8; CHUNK],
    /// Bytes of `chunk` in use.
    n: usize,
}

// Most inputs fit in one chunk; it is zeroed once per expansion.
const CHUNK: usize = 1024;

impl Wire {
    fn flush(&mut self) {
        self.done.extend_from_slice(&self.chunk[..self.n]);
        self.n = 0;
    }

    /// Bytes written so far.
    fn written(&self) -> usize {
        self.done.len() + self.n
    }

    /// Writes `v` over the four bytes at `at` (counted from the start),
    /// wherever they are now.
    fn patch(&mut self, at: usize, v: u32) {
        let bytes = le(v);
        let done = self.done.len();
        if at >= done {
            let c = at - done;
            self.chunk[c] = bytes[0];
            self.chunk[c + 1] = bytes[1];
            self.chunk[c + 2] = bytes[2];
            self.chunk[c + 3] = bytes[3];
        } else {
            self.done[at..at + 4].copy_from_slice(&bytes);
        }
    }
}

/// Token texts are formatted straight into the buffer.
impl std::fmt::Write for Wire {
    fn write_str(&mut self, s: &str) -> std::fmt::Result {
        let bytes = s.as_bytes();
        let len = bytes.len();
        if len > CHUNK - self.n {
            self.flush();
            if len > CHUNK {
                self.done.extend_from_slice(bytes);
                return Ok(());
            }
        }
        let n = self.n;
        let mut i = 0;
        while i < len {
            self.chunk[n + i] = bytes[i];
            i += 1;
        }
        self.n = n + len;
        Ok(())
    }
}

/// Little-endian bytes, by shifts (at opt-level 0 `to_le_bytes` is a call).
fn le(v: u32) -> [u8; 4] {
    [v as u8, (v >> 8) as u8, (v >> 16) as u8, (v >> 24) as u8]
}

/// The input buffer for both streams, the span table (index 0 is the call
/// site) and the input token trees by preorder id. One loop without
/// recursion, its helpers macros: no call per token beyond the compiler's.
fn encode(args: TokenStream, item: TokenStream) -> (Vec<u8>, Vec<Span>, Vec<TokenTree>) {
    let mut w = Wire { done: Vec::with_capacity(2 * CHUNK), chunk: [0; CHUNK], n: 0 };
    let mut spans: Vec<Span> = Vec::with_capacity(1024);
    spans.push(Span::call_site());
    let mut trees: Vec<TokenTree> = Vec::with_capacity(512);
    let mut stack = Vec::with_capacity(16);
    // Room for `k` bytes in the chunk (k is at most a record's fixed part).
    macro_rules! room {
        ($k:expr) => {
            if CHUNK - w.n < $k {
                w.flush();
            }
        };
    }
    // The u32 `v` at chunk offset `at`.
    macro_rules! put_u32 {
        ($at:expr, $v:expr) => {{
            let a = $at;
            let v: u32 = $v;
            w.chunk[a] = v as u8;
            w.chunk[a + 1] = (v >> 8) as u8;
            w.chunk[a + 2] = (v >> 16) as u8;
            w.chunk[a + 3] = (v >> 24) as u8;
        }};
    }
    // A new span table entry; its id.
    macro_rules! span_id {
        ($span:expr) => {{
            let id = spans.len() as u32;
            spans.push($span);
            id
        }};
    }
    // Tag, span, u32 length, then the token's text as the compiler prints it.
    macro_rules! text_record {
        ($tag:expr, $token:expr) => {{
            let s = span_id!($token.span());
            room!(9);
            let a = w.n;
            w.chunk[a] = $tag;
            put_u32!(a + 1, s);
            w.n = a + 9;
            let start = w.written();
            // Writing into the buffer cannot fail.
            let _ = std::fmt::write(&mut w, format_args!("{}", $token));
            let len = (w.written() - start) as u32;
            // The length field is in the chunk unless the text filled it.
            let done = w.done.len();
            if start - 4 >= done {
                put_u32!(start - 4 - done, len);
            } else {
                w.patch(start - 4, len);
            }
        }};
    }

    // The number of trees the iterator over `$stream` yields. The compiler's
    // iterator knows it exactly (its size hint is one value); should it ever
    // not, a copy of the stream is counted, one call per tree, rather than a
    // wrong count written.
    macro_rules! tree_count {
        ($iter:expr, $stream:expr) => {
            match $iter.size_hint() {
                (low, Some(high)) if low == high => low as u32,
                _ => $stream.into_iter().count() as u32,
            }
        };
    }

    put_u32!(0, WIRE_VERSION);
    // The span count (bytes 4..8) is patched in at the end.
    w.n = 8;
    for stream in [args, item] {
        let top = stream.clone().into_iter();
        room!(4);
        put_u32!(w.n, tree_count!(top, stream));
        w.n += 4;
        stack.push(top);
        while let Some(level) = stack.last_mut() {
            let Some(tree) = level.next() else {
                stack.pop();
                continue;
            };
            match &tree {
                TokenTree::Ident(ident) => text_record!(TAG_IDENT, ident),
                TokenTree::Punct(punct) => {
                    let s = span_id!(punct.span());
                    room!(7);
                    let a = w.n;
                    w.chunk[a] = TAG_PUNCT;
                    put_u32!(a + 1, s);
                    w.chunk[a + 5] = punct.as_char() as u8;
                    w.chunk[a + 6] = (punct.spacing() == Spacing::Joint) as u8;
                    w.n = a + 7;
                }
                TokenTree::Literal(literal) => text_record!(TAG_LITERAL, literal),
                TokenTree::Group(group) => {
                    let o = span_id!(group.span_open());
                    let c = span_id!(group.span_close());
                    let g = span_id!(group.span());
                    let delimiter = match group.delimiter() {
                        Delimiter::Parenthesis => 0,
                        Delimiter::Brace => 1,
                        Delimiter::Bracket => 2,
                        Delimiter::None => 3,
                    };
                    let inner = group.stream().into_iter();
                    room!(18);
                    let a = w.n;
                    w.chunk[a] = TAG_GROUP;
                    w.chunk[a + 1] = delimiter;
                    put_u32!(a + 2, o);
                    put_u32!(a + 6, c);
                    put_u32!(a + 10, g);
                    put_u32!(a + 14, tree_count!(inner, group.stream()));
                    w.n = a + 18;
                    stack.push(inner);
                }
            }
            trees.push(tree);
        }
    }
    w.patch(4, spans.len() as u32);
    w.flush();
    (w.done, spans, trees)
}

// ------------------------------------------------------------------ decoding

struct Frame {
    trees: Vec<TokenTree>,
    /// The group's streams so far when it holds text runs: the runs, and the
    /// trees before each, in order (`trees` holds those since the last).
    pieces: Vec<TokenStream>,
    remaining: u32,
    delimiter: Delimiter,
    span: Span,
}

#[cold]
fn truncated(at: usize) -> String {
    format!("truncated answer at byte {at}")
}

#[cold]
fn span_out_of_range(id: usize) -> String {
    format!("answer span id {id} out of range")
}

#[cold]
fn not_utf8(at: usize) -> String {
    format!("answer text at byte {at} is not UTF-8")
}

// The answer is read in one loop with its helpers as macros: this crate runs
// unoptimised in users' builds, where every helper call and `?` per token is
// a real call. Each record's fixed part is checked to be there once, then its
// fields are read by plain slice indexing (an inline bounds check).
fn decode(answer: &[u8], spans: &[Span], inputs: &[TokenTree]) -> Result<TokenStream, String> {
    let b = answer;
    let end = b.len();
    let mut pos = 0usize;
    // Fails unless `n` more bytes are there.
    macro_rules! need {
        ($n:expr) => {
            if end - pos < $n {
                return Err(truncated(pos));
            }
        };
    }
    // The u32 at `pos + at`; checked to be there.
    macro_rules! word {
        ($at:expr) => {{
            let p = pos + $at;
            b[p] as u32 | (b[p + 1] as u32) << 8 | (b[p + 2] as u32) << 16 | (b[p + 3] as u32) << 24
        }};
    }
    // The span whose id is the u32 at `pos + at`.
    macro_rules! span {
        ($at:expr) => {{
            let id = word!($at) as usize;
            if id >= spans.len() {
                return Err(span_out_of_range(id));
            }
            spans[id]
        }};
    }
    // Skips the `fixed` bytes of a record, then reads the text whose length
    // is the u32 at `fixed - 4`.
    macro_rules! text_after {
        ($fixed:expr) => {{
            let len = word!($fixed - 4) as usize;
            pos += $fixed;
            need!(len);
            let start = pos;
            pos += len;
            match std::str::from_utf8(&b[start..pos]) {
                Ok(text) => text,
                Err(_) => return Err(not_utf8(start)),
            }
        }};
    }

    // A vector for `count` trees, never larger than the bytes left could
    // describe (five bytes at least per tree), whatever a faulty count says.
    macro_rules! room_for {
        ($count:expr) => {{
            let count = $count as usize;
            let most = (end - pos) / 5;
            Vec::with_capacity(if count < most { count } else { most })
        }};
    }

    need!(8);
    let version = word!(0);
    if version != WIRE_VERSION {
        return Err(format!("answer has wire version {version}, expected {WIRE_VERSION}"));
    }
    // The text table: the compiler lexes it once, and each of its
    // parenthesised groups is a run of new tokens that a Text record splices in.
    let table = text_after!(8);
    let mut runs: Vec<Option<TokenStream>> = Vec::new();
    if !table.is_empty() {
        let lexed: TokenStream = table.parse().map_err(|_| "the answer's text table does not lex".to_string())?;
        for tree in lexed {
            match tree {
                TokenTree::Group(g) if g.delimiter() == Delimiter::Parenthesis => runs.push(Some(g.stream())),
                _ => return Err("the answer's text table holds a tree outside a run".to_string()),
            }
        }
    }
    let mut runs_used = 0usize;
    // The group being filled is `cur`; `stack` holds the groups around it.
    need!(4);
    let remaining = word!(0);
    pos += 4;
    let mut cur = Frame {
        trees: room_for!(remaining),
        pieces: Vec::new(),
        remaining,
        delimiter: Delimiter::None,
        span: spans[0],
    };
    let mut stack: Vec<Frame> = Vec::with_capacity(16);
    loop {
        if cur.remaining == 0 {
            // An empty group's stream needs no call to the compiler.
            let stream = if !cur.pieces.is_empty() {
                if !cur.trees.is_empty() {
                    cur.pieces.push(TokenStream::from_iter(cur.trees));
                }
                if cur.pieces.len() == 1 {
                    // A group that is one run is that run's stream.
                    cur.pieces.pop().unwrap_or_default()
                } else {
                    TokenStream::from_iter(cur.pieces)
                }
            } else if cur.trees.is_empty() {
                TokenStream::new()
            } else {
                TokenStream::from_iter(cur.trees)
            };
            match stack.pop() {
                None => {
                    if pos != end {
                        return Err(format!("trailing bytes in answer at byte {pos}"));
                    }
                    if runs_used != runs.len() {
                        return Err(format!("the answer uses {runs_used} of its {} text runs", runs.len()));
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
        let at = pos;
        need!(1);
        // Identifier and punctuation texts were checked by the engine; the
        // constructors below check them again (a panic there is reported by
        // the compiler as an error of this macro, never a crash).
        let tree = match b[pos] {
            TAG_PUNCT => {
                // tag, span, character, spacing
                need!(7);
                let s = span!(1);
                let spacing = if b[pos + 6] == 1 { Spacing::Joint } else { Spacing::Alone };
                let mut punct = Punct::new(b[pos + 5] as char, spacing);
                pos += 7;
                punct.set_span(s);
                TokenTree::Punct(punct)
            }
            TAG_IDENT => {
                // tag, span, flags, length, then the name
                need!(10);
                let s = span!(1);
                let raw = b[pos + 5] == 1;
                let name = text_after!(10);
                TokenTree::Ident(if raw { Ident::new_raw(name, s) } else { Ident::new(name, s) })
            }
            TAG_INPUT_REF => {
                need!(5);
                let id = word!(1) as usize;
                pos += 5;
                if id >= inputs.len() {
                    return Err(format!("answer refers to input tree {id} of {}", inputs.len()));
                }
                inputs[id].clone()
            }
            TAG_GROUP => {
                // tag, delimiter, open, close and whole span, count. The
                // compiler gives a new group one span for both delimiters; the
                // open and close ids matter only for input groups, which come
                // back by reference.
                need!(18);
                let delimiter = delimiter(b[pos + 1], at)?;
                let whole = span!(10);
                let remaining = word!(14);
                pos += 18;
                if stack.len() >= MAX_DEPTH {
                    return Err(format!("answer nested deeper than {MAX_DEPTH} groups"));
                }
                let inner = Frame { trees: room_for!(remaining), pieces: Vec::new(), remaining, delimiter, span: whole };
                stack.push(std::mem::replace(&mut cur, inner));
                continue;
            }
            TAG_GROUP_OF => {
                // tag, delimiter, open, close and whole span, input id
                need!(18);
                let delimiter = delimiter(b[pos + 1], at)?;
                let whole = span!(10);
                let id = word!(14) as usize;
                pos += 18;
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
            TAG_TEXT => {
                // tag, run index, the run's tree count (its share of the stream's)
                need!(9);
                let index = word!(1) as usize;
                let count = word!(5);
                pos += 9;
                let run = match runs.get_mut(index).and_then(Option::take) {
                    Some(run) => run,
                    None => return Err(format!("answer text run {index} is missing or used twice")),
                };
                if count == 0 || count - 1 > cur.remaining {
                    return Err(format!("answer text run {index} counted wrongly at byte {at}"));
                }
                cur.remaining -= count - 1;
                runs_used += 1;
                if !cur.trees.is_empty() {
                    cur.pieces.push(TokenStream::from_iter(std::mem::take(&mut cur.trees)));
                }
                cur.pieces.push(run);
                continue;
            }
            TAG_STRING => {
                // tag, span, length, then the value
                need!(9);
                let s = span!(1);
                let mut literal = Literal::string(text_after!(9));
                literal.set_span(s);
                TokenTree::Literal(literal)
            }
            TAG_LITERAL => {
                need!(9);
                let s = span!(1);
                let text = text_after!(9);
                let mut literal: Literal =
                    text.parse().map_err(|_| format!("answer literal `{text}` at byte {at} does not parse"))?;
                literal.set_span(s);
                TokenTree::Literal(literal)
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
