//! W3C Trace Context: carry a span's trace across a process boundary.
//!
//! The sending side puts the current span's context into the outgoing
//! request's headers with [`inject`]; the receiving side reads it with
//! [`extract`] and [`attach`](SpanContext::attach)es it, so that the spans
//! it then opens continue the sender's trace:
//!
//! ```
//! use std::collections::HashMap;
//! use vantel_otlp::propagation::{self, SpanContext};
//!
//! // What a client sent:
//! let mut headers = HashMap::new();
//! headers.insert("traceparent".to_string(), "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01".to_string());
//!
//! let remote: SpanContext = propagation::extract(&headers).expect("a valid traceparent");
//! assert_eq!(remote.trace_id_hex(), "0af7651916cd43dd8448eb211c80319c");
//! let _continue = remote.attach();
//! // Spans without a parent opened on this thread now are children of the
//! // client's span, in the client's trace.
//! ```
//!
//! Any header map works through [`Injector`] and [`Extractor`] (implemented
//! for `HashMap<String, String>` and `Vec<(String, String)>`), or through
//! closures with [`inject_with`] and [`extract_with`].

use crate::exporter::Shared;
use std::cell::{Cell, RefCell};
use std::collections::HashMap;
use std::fmt;
use std::sync::{Arc, Mutex, Weak};
use vantel::Id;

/// The name of the header that carries the trace id and parent span id.
pub const TRACEPARENT: &str = "traceparent";
/// The name of the header that carries vendor-specific trace state.
pub const TRACESTATE: &str = "tracestate";

/// The identity of a span within its trace, as it crosses processes.
#[derive(Clone, PartialEq, Eq, Hash)]
pub struct SpanContext {
    trace_id: [u8; 16],
    span_id: [u8; 8],
    flags: u8,
    trace_state: String,
}

impl fmt::Debug for SpanContext {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(&self.traceparent())?;
        if !self.trace_state.is_empty() {
            write!(f, " ({})", self.trace_state)?;
        }
        Ok(())
    }
}

/// Appends `bytes` as lowercase hex digits.
pub(crate) fn push_hex(out: &mut String, bytes: &[u8]) {
    for b in bytes {
        out.push(char::from(b"0123456789abcdef"[usize::from(b >> 4)]));
        out.push(char::from(b"0123456789abcdef"[usize::from(b & 15)]));
    }
}

fn hex(bytes: &[u8]) -> String {
    let mut s = String::with_capacity(bytes.len() * 2);
    push_hex(&mut s, bytes);
    s
}

/// Lowercase hex digits into bytes; `None` for anything else.
fn unhex<const N: usize>(s: &str) -> Option<[u8; N]> {
    let digit = |c: u8| match c {
        b'0'..=b'9' => Some(c - b'0'),
        b'a'..=b'f' => Some(c - b'a' + 10),
        _ => None,
    };
    let s = s.as_bytes();
    if s.len() != N * 2 {
        return None;
    }
    let mut out = [0u8; N];
    for (i, pair) in s.chunks(2).enumerate() {
        out[i] = digit(pair[0])? << 4 | digit(pair[1])?;
    }
    Some(out)
}

impl SpanContext {
    pub(crate) fn new(trace_id: [u8; 16], span_id: [u8; 8], sampled: bool, trace_state: String) -> SpanContext {
        SpanContext { trace_id, span_id, flags: u8::from(sampled), trace_state }
    }

    /// The trace id, span id and trace state, as a link keeps them.
    pub(crate) fn into_parts(self) -> ([u8; 16], [u8; 8], String) {
        (self.trace_id, self.span_id, self.trace_state)
    }

    /// The 16-byte trace id.
    pub fn trace_id(&self) -> [u8; 16] {
        self.trace_id
    }

    /// The trace id as 32 lowercase hex digits, as Jaeger shows it.
    pub fn trace_id_hex(&self) -> String {
        hex(&self.trace_id)
    }

    /// The 8-byte span id.
    pub fn span_id(&self) -> [u8; 8] {
        self.span_id
    }

    /// The span id as 16 lowercase hex digits.
    pub fn span_id_hex(&self) -> String {
        hex(&self.span_id)
    }

    /// Whether the trace is sampled: exported by the span that made this
    /// context, or, for an extracted one, marked so by the sender (the
    /// `01` flag of `traceparent`).
    pub fn is_sampled(&self) -> bool {
        self.flags & 1 == 1
    }

    /// The `tracestate` list, as received (empty when there was none).
    pub fn trace_state(&self) -> &str {
        &self.trace_state
    }

    /// The `traceparent` header value: `00-{trace id}-{span id}-{flags}`.
    ///
    /// ```
    /// let cx = vantel_otlp::propagation::SpanContext::from_traceparent(
    ///     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", "").unwrap();
    /// assert_eq!(cx.traceparent(), "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01");
    /// ```
    pub fn traceparent(&self) -> String {
        format!("00-{}-{}-{:02x}", hex(&self.trace_id), hex(&self.span_id), self.flags)
    }

    /// Parses a `traceparent` value (and the `tracestate` that came with it,
    /// or ""). `None` when the value is malformed, as the header's rules
    /// define it: then the receiver starts a new trace.
    pub fn from_traceparent(traceparent: &str, tracestate: &str) -> Option<SpanContext> {
        let value = traceparent.trim_matches(|c| c == ' ' || c == '\t');
        let version = unhex::<1>(value.get(0..2)?)?[0];
        if version == 0xff || value.len() < 55 {
            return None;
        }
        // Version 00 is exactly 55 characters; later versions may append
        // fields after a dash, which this version ignores.
        if (version == 0 && value.len() != 55) || (value.len() > 55 && value.as_bytes()[55] != b'-') {
            return None;
        }
        let b = value.as_bytes();
        if b[2] != b'-' || b[35] != b'-' || b[52] != b'-' {
            return None;
        }
        let trace_id = unhex::<16>(&value[3..35])?;
        let span_id = unhex::<8>(&value[36..52])?;
        let flags = unhex::<1>(&value[53..55])?[0];
        if trace_id == [0; 16] || span_id == [0; 8] {
            return None;
        }
        Some(SpanContext { trace_id, span_id, flags, trace_state: valid_trace_state(tracestate) })
    }

    /// Makes this context the parent of the spans opened on this thread
    /// that have no parent (no current span, and no explicit `parent:`),
    /// until the guard is dropped. Guards nest.
    pub fn attach(self) -> ContextGuard {
        let _ = REMOTE.try_with(|r| r.borrow_mut().push(self));
        ContextGuard { _not_send: std::marker::PhantomData }
    }

    /// Runs `f` with this context attached (see [`attach`](Self::attach)).
    pub fn in_scope<R>(self, f: impl FnOnce() -> R) -> R {
        let _guard = self.attach();
        f()
    }
}

/// A `tracestate` list if it is well-formed enough to pass on: at most 32
/// comma-separated `key=value` members and 512 characters; else empty.
fn valid_trace_state(s: &str) -> String {
    let s = s.trim();
    if s.is_empty() || s.len() > 512 {
        return String::new();
    }
    let members: Vec<&str> = s.split(',').map(str::trim).filter(|m| !m.is_empty()).collect();
    let ok = members.len() <= 32
        && members.iter().all(|m| {
            m.split_once('=').is_some_and(|(k, v)| {
                !k.is_empty() && !v.is_empty() && k.bytes().all(|c| c.is_ascii_lowercase() || c.is_ascii_digit() || b"_-*/@".contains(&c))
                    && v.bytes().all(|c| (0x20..=0x7e).contains(&c) && c != b',' && c != b'=')
            })
        });
    if ok {
        members.join(",")
    } else {
        String::new()
    }
}

/// Keeps a remote context attached to this thread; see [`SpanContext::attach`].
pub struct ContextGuard {
    _not_send: std::marker::PhantomData<*const ()>,
}

impl Drop for ContextGuard {
    fn drop(&mut self) {
        let _ = REMOTE.try_with(|r| r.borrow_mut().pop());
    }
}

thread_local! {
    /// Attached remote contexts, innermost last.
    static REMOTE: RefCell<Vec<SpanContext>> = const { RefCell::new(Vec::new()) };
    /// Spans of any exporter entered on this thread, innermost last: the
    /// exporter's number and its id for the span.
    static ENTERED: RefCell<Vec<(u64, Id)>> = const { RefCell::new(Vec::new()) };
    /// The last entry of `ENTERED` ((0, 0) when it is empty), read without
    /// borrowing the stack by spans that need no entry of their own.
    static INNERMOST: Cell<(u64, u64)> = const { Cell::new((0, 0)) };
}

/// Keeps `INNERMOST` up to date after a change of the stack.
fn note_innermost(stack: &[(u64, Id)]) {
    let top = stack.last().map_or((0, 0), |(n, id)| (*n, id.into_u64()));
    let _ = INNERMOST.try_with(|t| t.set(top));
}

/// Whether the innermost entry is this exporter's span `holder`.
#[inline]
fn innermost_is(number: u64, holder: &Id) -> bool {
    INNERMOST.try_with(|t| t.get() == (number, holder.into_u64())).unwrap_or(false)
}

/// The exporters of this process, by number, to find the current span's
/// context from the entered-span stack.
static EXPORTERS: Mutex<Vec<(u64, Weak<Shared>)>> = Mutex::new(Vec::new());

pub(crate) fn register(number: u64, shared: Weak<Shared>) {
    let mut list = EXPORTERS.lock().unwrap_or_else(|e| e.into_inner());
    list.retain(|(_, w)| w.strong_count() > 0);
    list.push((number, shared));
}

pub(crate) fn attached() -> Option<SpanContext> {
    REMOTE.try_with(|r| r.borrow().last().cloned()).ok().flatten()
}

pub(crate) fn entered(number: u64, id: &Id) {
    let _ = ENTERED.try_with(|s| {
        let mut s = s.borrow_mut();
        s.push((number, *id));
        note_innermost(&s);
    });
}

pub(crate) fn exited(number: u64, id: &Id) {
    let _ = ENTERED.try_with(|s| remove_entry(&mut s.borrow_mut(), (number, *id)));
}

fn remove_entry(stack: &mut Vec<(u64, Id)>, entry: (u64, Id)) {
    if let Some(i) = stack.iter().rposition(|e| *e == entry) {
        stack.remove(i);
        note_innermost(stack);
    }
}

// A span under an unsampled one shares that span's context (`holder`, the
// exporter's id of it), so entered right inside it, it needs no entry: an
// unsampled trace then costs one entry per thread it is entered on.

#[inline]
pub(crate) fn entered_sharing(number: u64, id: &Id, holder: &Id) {
    if !innermost_is(number, holder) {
        entered(number, id);
    }
}

#[inline]
pub(crate) fn exited_sharing(number: u64, id: &Id, holder: &Id) {
    // With the holder innermost, this span was entered without an entry.
    if !innermost_is(number, holder) {
        exited(number, id);
    }
}

/// The context of the innermost span entered on this thread, or else the
/// attached remote context.
pub fn current() -> Option<SpanContext> {
    current_span().or_else(attached)
}

thread_local! {
    /// The exporter this thread found last, by number: the console asks
    /// for the current span's ids line after line, and needs no lock of
    /// the list for them.
    static LAST_FOUND: RefCell<Option<(u64, Weak<Shared>)>> = const { RefCell::new(None) };
}

/// The exporter with this number, if it still exists.
fn exporter(number: u64) -> Option<Arc<Shared>> {
    let last = LAST_FOUND.try_with(|l| {
        l.try_borrow().ok()?.as_ref().filter(|(n, _)| *n == number).and_then(|(_, w)| w.upgrade())
    });
    if let Ok(Some(shared)) = last {
        return Some(shared);
    }
    let shared = {
        let list = EXPORTERS.lock().unwrap_or_else(|e| e.into_inner());
        list.iter().find(|(n, _)| *n == number).and_then(|(_, w)| w.upgrade())
    }?;
    let _ = LAST_FOUND.try_with(|l| l.try_borrow_mut().map(|mut l| *l = Some((number, Arc::downgrade(&shared)))));
    Some(shared)
}

/// The context of the innermost span of any exporter entered on this thread.
fn current_span() -> Option<SpanContext> {
    let (number, id) = INNERMOST.try_with(Cell::get).ok().filter(|&(number, _)| number != 0)?;
    exporter(number)?.context(&Id::from_u64(id))
}

/// What the console asks for its lines' `trace_id` and `span_id`: the
/// current span's ids, the ones the trace backend shows.
pub(crate) struct CurrentSpanIds;

impl vantel::subscriber::TraceIds for CurrentSpanIds {
    fn current(&self) -> Option<([u8; 16], [u8; 8])> {
        current_span().map(|cx| (cx.trace_id, cx.span_id))
    }
}

/// Writes headers into an outgoing request.
pub trait Injector {
    /// Sets header `key` to `value`.
    fn set(&mut self, key: &str, value: String);
}

/// Reads headers of an incoming request.
pub trait Extractor {
    /// The value of header `key` (header names are case-insensitive; the
    /// keys asked for are lowercase).
    fn get(&self, key: &str) -> Option<&str>;
}

impl Injector for HashMap<String, String> {
    fn set(&mut self, key: &str, value: String) {
        self.insert(key.to_owned(), value);
    }
}

impl Extractor for HashMap<String, String> {
    fn get(&self, key: &str) -> Option<&str> {
        self.get(key)
            .or_else(|| self.iter().find(|(k, _)| k.eq_ignore_ascii_case(key)).map(|(_, v)| v))
            .map(String::as_str)
    }
}

impl Injector for Vec<(String, String)> {
    fn set(&mut self, key: &str, value: String) {
        self.retain(|(k, _)| !k.eq_ignore_ascii_case(key));
        self.push((key.to_owned(), value));
    }
}

impl Extractor for Vec<(String, String)> {
    fn get(&self, key: &str) -> Option<&str> {
        self.iter().find(|(k, _)| k.eq_ignore_ascii_case(key)).map(|(_, v)| v.as_str())
    }
}

/// Puts the current span's context ([`current`]) into `carrier`; returns
/// whether there was one.
pub fn inject(carrier: &mut dyn Injector) -> bool {
    match current() {
        Some(cx) => {
            inject_context(&cx, carrier);
            true
        }
        None => false,
    }
}

/// Puts `cx` into `carrier` (`traceparent`, and `tracestate` when not empty).
pub fn inject_context(cx: &SpanContext, carrier: &mut dyn Injector) {
    carrier.set(TRACEPARENT, cx.traceparent());
    if !cx.trace_state.is_empty() {
        carrier.set(TRACESTATE, cx.trace_state.clone());
    }
}

/// [`inject`] through a closure that sets one header.
///
/// ```
/// let mut request = String::new();
/// vantel_otlp::propagation::inject_with(|k, v| request.push_str(&format!("{k}: {v}\r\n")));
/// ```
pub fn inject_with(mut set: impl FnMut(&str, String)) -> bool {
    struct F<'a>(&'a mut dyn FnMut(&str, String));
    impl Injector for F<'_> {
        fn set(&mut self, key: &str, value: String) {
            (self.0)(key, value)
        }
    }
    inject(&mut F(&mut set))
}

/// The context a request carries, if its `traceparent` is valid.
pub fn extract(carrier: &dyn Extractor) -> Option<SpanContext> {
    SpanContext::from_traceparent(carrier.get(TRACEPARENT)?, carrier.get(TRACESTATE).unwrap_or(""))
}

/// [`extract`] through a closure that looks up one header.
pub fn extract_with<'a>(get: impl Fn(&str) -> Option<&'a str>) -> Option<SpanContext> {
    SpanContext::from_traceparent(get(TRACEPARENT)?, get(TRACESTATE).unwrap_or(""))
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn traceparent_values() {
        let ok = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";
        type Case<'a> = (&'a str, Option<(&'a str, &'a str, bool)>);
        let cases: &[Case] = &[
            (ok, Some(("4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7", true))),
            ("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-00", Some(("4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7", false))),
            (" 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01\t", Some(("4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7", true))),
            // A later version may carry more fields after a dash.
            ("cc-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-what", Some(("4bf92f3577b34da6a3ce929d0e0e4736", "00f067aa0ba902b7", true))),
            ("cc-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01what", None),
            ("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01-x", None),
            ("ff-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", None),
            ("00-00000000000000000000000000000000-00f067aa0ba902b7-01", None),
            ("00-4bf92f3577b34da6a3ce929d0e0e4736-0000000000000000-01", None),
            ("00-4BF92F3577B34DA6A3CE929D0E0E4736-00f067aa0ba902b7-01", None),
            ("00-4bf92f3577b34da6a3ce929d0e0e473-600f067aa0ba902b7-01", None),
            ("00_4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", None),
            ("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-0", None),
            ("", None),
            ("00-é-", None),
        ];
        for (input, want) in cases {
            let got = SpanContext::from_traceparent(input, "");
            let got = got.as_ref().map(|c| (c.trace_id_hex(), c.span_id_hex(), c.is_sampled()));
            let want = want.map(|(t, s, f)| (t.to_owned(), s.to_owned(), f));
            assert_eq!(got, want, "{input:?}");
        }
        assert_eq!(SpanContext::from_traceparent(ok, "").unwrap().traceparent(), ok);
    }

    #[test]
    fn trace_state_is_kept_when_well_formed() {
        let cases = [
            ("rojo=00f067aa0ba902b7, congo=t61rcWkgMzE", "rojo=00f067aa0ba902b7,congo=t61rcWkgMzE"),
            ("vendor@tenant=1", "vendor@tenant=1"),
            ("Upper=1", ""),
            ("novalue", ""),
            ("a=b=c", ""),
            ("", ""),
        ];
        for (input, want) in cases {
            let cx = SpanContext::from_traceparent("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", input).unwrap();
            assert_eq!(cx.trace_state(), want, "{input:?}");
        }
    }

    #[test]
    fn carriers_round_trip_and_ignore_header_case() {
        let cx = SpanContext::from_traceparent("00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", "k=v").unwrap();
        let mut map = HashMap::new();
        inject_context(&cx, &mut map);
        assert_eq!(extract(&map), Some(cx.clone()));
        let mut list: Vec<(String, String)> = vec![("TraceParent".into(), "stale".into())];
        inject_context(&cx, &mut list);
        assert_eq!(list.len(), 2);
        assert_eq!(extract(&list), Some(cx.clone()));
        let upper: Vec<(String, String)> = vec![("TRACEPARENT".into(), cx.traceparent())];
        assert_eq!(extract(&upper).map(|c| c.span_id()), Some(cx.span_id()));
        let headers = [("traceparent", cx.traceparent())];
        let got = extract_with(|k| headers.iter().find(|(n, _)| *n == k).map(|(_, v)| v.as_str()));
        assert_eq!(got.map(|c| c.trace_id()), Some(cx.trace_id()));
    }

    #[test]
    fn attached_contexts_nest() {
        let a = SpanContext::new([1; 16], [1; 8], true, String::new());
        let b = SpanContext::new([2; 16], [2; 8], false, String::new());
        assert_eq!(current(), None);
        let ga = a.clone().attach();
        b.clone().in_scope(|| assert_eq!(current(), Some(b.clone())));
        assert_eq!(current(), Some(a.clone()));
        drop(ga);
        assert_eq!(current(), None);
    }
}
