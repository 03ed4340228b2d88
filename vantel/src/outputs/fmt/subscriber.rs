//! The console subscriber: spans kept until they close, one line per
//! event or close, written to its sink.

use super::{Format, Timer};
use super::builder::Sink;
use super::text::{write_event_text, write_panic_text};
use crate::core::lock;
use crate::field::ValueSet;
use crate::filter::Filter;
use crate::outputs::json::{self, Fields, SpanMap};
use crate::subscriber::{Attributes, Closing, Event, Record};
use crate::{Id, Level, Metadata};
use core::fmt::{self as cfmt, Write as _};
use std::io::{self, Write};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::Mutex;
use std::time::{Duration, Instant};

/// What a line's text is made in from the start, enough for most lines,
/// also an event's inside a span with the trace ids an exporter adds
/// (about 300 bytes): a line that grows is copied again each time.
pub(super) const LINE_CAPACITY: usize = 512;

/// The console and JSON-lines subscriber; made by [`builder`](super::builder()) or installed
/// by [`init`](super::init).
///
/// ```
/// use std::sync::{Arc, Mutex};
///
/// #[derive(Clone, Default)]
/// struct Buf(Arc<Mutex<Vec<u8>>>);
/// impl std::io::Write for Buf {
///     fn write(&mut self, b: &[u8]) -> std::io::Result<usize> { self.0.lock().unwrap().write(b) }
///     fn flush(&mut self) -> std::io::Result<()> { Ok(()) }
/// }
///
/// let buf = Buf::default();
/// let sub = vantel::fmt::builder().with_time(false).with_writer(buf.clone()).build();
/// vantel::with_default(sub, || {
///     let a = 1;
///     let b = vec![1, 2];
///     let _s = vantel::info_span!("load", a, b = ?b).entered();
///     vantel::info!(target: "app::db", error = "timed out");
/// });
/// let text = String::from_utf8(buf.0.lock().unwrap().clone()).unwrap();
/// assert_eq!(text, " INFO load{a=1 b=\"[1, 2]\"}: app::db: error=\"timed out\"\n");
/// ```
pub struct FmtSubscriber {
    pub(super) filter: Filter,
    pub(super) max_level: Option<Level>,
    pub(super) format: Format,
    pub(super) ansi: bool,
    pub(super) timer: Timer,
    /// When the subscriber was built: the zero of [`Timer::Uptime`].
    pub(super) start: Instant,
    pub(super) span_close: bool,
    pub(super) thread_names: bool,
    pub(super) thread_ids: bool,
    pub(super) file_line: bool,
    pub(super) target: bool,
    pub(super) trace_ids: bool,
    pub(super) sink: Sink,
    pub(super) spans: Mutex<SpanMap<SpanData>>,
    pub(super) next_id: AtomicU64,
}

impl cfmt::Debug for FmtSubscriber {
    fn fmt(&self, f: &mut cfmt::Formatter<'_>) -> cfmt::Result {
        f.debug_struct("FmtSubscriber")
            .field("filter", &self.filter)
            .field("format", &self.format)
            .field("ansi", &self.ansi)
            .field("timer", &self.timer)
            .field("span_close", &self.span_close)
            .finish_non_exhaustive()
    }
}

pub(super) struct SpanData {
    pub(super) metadata: Metadata,
    pub(super) fields: Fields,
    pub(super) parent: Option<u64>,
    pub(super) created: Instant,
    /// How many times the span is entered right now (on any thread).
    pub(super) active: usize,
    pub(super) entered_at: Option<Instant>,
    pub(super) busy: Duration,
}

/// Depth guard for walks up the parent chain: ids may be reused after a
/// close, so a chain is not trusted to end by itself.
const MAX_DEPTH: usize = 1024;

/// What a line needs to know about one thing: an event or a closing span.
pub(super) struct LineInfo<'a> {
    pub(super) metadata: &'a Metadata,
    /// The innermost span of the chain to print: the event's current span,
    /// or the span that closes.
    pub(super) span: Option<u64>,
}

/// An event's line: written straight from its values.
struct EventInfo<'a, 'v> {
    head: LineInfo<'a>,
    values: &'a ValueSet<'v>,
}

impl FmtSubscriber {
    /// Calls `f` with the spans from `span` up, outermost first, under the
    /// lock: only owned values are formatted there, no user code runs.
    pub(super) fn with_chain<R>(&self, span: Option<u64>, f: impl FnOnce(&[&SpanData]) -> R) -> R {
        let spans = lock(&self.spans);
        let mut chain = Vec::new();
        let mut next = span;
        while let Some(id) = next {
            if chain.len() >= MAX_DEPTH {
                break;
            }
            match spans.get(&id) {
                Some(data) => {
                    chain.push(data);
                    next = data.parent;
                }
                None => break,
            }
        }
        chain.reverse();
        f(&chain)
    }

    fn event_line(&self, event: &EventInfo<'_, '_>) -> String {
        let info = &event.head;
        match self.format {
            Format::Text => {
                let mut line = self.text_head(info);
                line.push(' ');
                let before = line.len();
                write_event_text(&mut line, event.values);
                if self.trace_ids {
                    Self::text_trace_ids(&mut line);
                }
                if line.len() == before {
                    line.pop();
                }
                line.push('\n');
                line
            }
            Format::Json => {
                let mut line = self.json_head("event", info);
                line.push_str(",\"fields\":");
                json::write_values(&mut line, event.values);
                self.json_spans(&mut line, info.span);
                Self::json_trace_ids(&mut line);
                line.push_str("}\n");
                line
            }
        }
    }

    /// The line of a span that closes, which is still in the table.
    fn close_line(&self, info: &LineInfo<'_>, how: &Closing<'_>, busy: Duration, idle: Duration) -> String {
        match self.format {
            Format::Text => {
                let mut line = self.text_head(info);
                line.push_str(" close");
                write_panic_text(&mut line, how);
                let _ = writeln!(line, " time.busy={busy:.2?} time.idle={idle:.2?}");
                line
            }
            Format::Json => {
                let mut line = self.json_head("close", info);
                self.json_spans(&mut line, info.span);
                if how.panicked() {
                    line.push_str(",\"panicked\":true");
                }
                if let Some(message) = how.panic_message() {
                    line.push_str(",\"panic\":");
                    json::write_str(&mut line, message);
                }
                let _ = writeln!(line, ",\"time.busy_ns\":{},\"time.idle_ns\":{}}}", busy.as_nanos(), idle.as_nanos());
                line
            }
        }
    }

    fn write_line(&self, line: &str) {
        let _ = match &self.sink {
            Sink::Stderr => io::stderr().lock().write_all(line.as_bytes()),
            Sink::Stdout => io::stdout().lock().write_all(line.as_bytes()),
            // Only the print macros go through the harness's capture. They
            // panic when standard error fails (outside a capture); a line
            // that cannot be written is lost, as with the other sinks.
            Sink::Test => {
                let _ = std::panic::catch_unwind(|| eprint!("{line}"));
                Ok(())
            }
            Sink::Writer(w) => lock(w).write_all(line.as_bytes()),
        };
    }
}

impl crate::Subscriber for FmtSubscriber {
    fn enabled(&self, metadata: &Metadata) -> bool {
        self.filter.enabled(metadata)
    }

    fn max_level(&self) -> Option<Level> {
        self.max_level
    }

    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        // User formatting runs before any lock is taken: it may log.
        let fields = json::collect(attributes.values());
        let id = self.next_id.fetch_add(1, Ordering::Relaxed);
        let data = SpanData {
            metadata: *attributes.metadata(),
            fields,
            parent: attributes.parent().map(Id::into_u64),
            created: Instant::now(),
            active: 0,
            entered_at: None,
            busy: Duration::ZERO,
        };
        lock(&self.spans).insert(id, data);
        Id::from_u64(id)
    }

    fn record(&self, span: &Id, values: &Record<'_>) {
        let more = json::collect(values.values());
        if more.is_empty() {
            return;
        }
        if let Some(data) = lock(&self.spans).get_mut(&span.into_u64()) {
            json::merge(&mut data.fields, more);
        }
    }

    fn event(&self, event: &Event<'_>) {
        let span = event.parent().map(Id::into_u64);
        if self.filter.names_spans() {
            // The chain is outermost first; the filter wants innermost first.
            let passes = self.with_chain(span, |chain| {
                self.filter.enabled_among(event.metadata(), chain.iter().rev().map(|d| (&d.metadata, &d.fields[..])))
            });
            if !passes {
                return;
            }
        }
        let head = LineInfo { metadata: event.metadata(), span };
        let line = self.event_line(&EventInfo { head, values: event.values() });
        self.write_line(&line);
    }

    fn enter(&self, span: &Id) {
        if let Some(data) = lock(&self.spans).get_mut(&span.into_u64()) {
            if data.active == 0 {
                data.entered_at = Some(Instant::now());
            }
            data.active += 1;
        }
    }

    fn exit(&self, span: &Id) {
        if let Some(data) = lock(&self.spans).get_mut(&span.into_u64()) {
            data.active = data.active.saturating_sub(1);
            if data.active == 0 {
                if let Some(t) = data.entered_at.take() {
                    data.busy += t.elapsed();
                }
            }
        }
    }

    fn close(&self, span: Id) {
        self.close_with(span, &Closing::normal())
    }

    fn close_with(&self, span: Id, how: &Closing<'_>) {
        let id = span.into_u64();
        if self.span_close {
            let closing = lock(&self.spans).get(&id).map(|d| (d.metadata, d.busy, d.created.elapsed()));
            if let Some((metadata, busy, total)) = closing {
                let idle = total.saturating_sub(busy);
                let info = LineInfo { metadata: &metadata, span: Some(id) };
                let line = self.close_line(&info, how, busy, idle);
                self.write_line(&line);
            }
        }
        lock(&self.spans).remove(&id);
    }
}

