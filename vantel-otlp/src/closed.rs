//! Closed spans as the queue holds them: the spans of one queue shard share
//! one set of buffers, which the application threads fill (a span is
//! copied in when it closes) and the export thread empties and gives back.
//!
//! So no span hands memory that its thread allocated to the export thread:
//! with the system allocator, each block freed by another thread than the
//! one that allocated it takes that thread's arena lock, which the
//! application thread then waits for in its own allocations. The open
//! span's memory is freed by the thread that closes it; the export thread
//! builds its own copy of each span (`unpack_into`) and frees that.

use crate::data::{AttrValue, Attrs, EventData, SpanData};
use vantel::Metadata;

/// A piece of [`Closed::text`].
#[derive(Clone, Copy, Debug)]
struct Text {
    start: usize,
    end: usize,
}

/// An attribute value, its text in [`Closed::text`].
#[derive(Clone, Copy, Debug)]
enum Value {
    Str(Text),
    Bool(bool),
    Int(i64),
    Float(f64),
}

/// A run of entries of one of [`Closed`]'s vectors.
#[derive(Clone, Copy, Debug)]
struct Run {
    start: usize,
    end: usize,
}

#[derive(Debug)]
struct ClosedEvent {
    time: u64,
    meta: Metadata,
    attrs: Run,
}

#[derive(Debug)]
struct ClosedLink {
    trace_id: [u8; 16],
    span_id: [u8; 8],
    trace_state: Text,
}

#[derive(Debug)]
struct ClosedSpan {
    trace_id: [u8; 16],
    span_id: [u8; 8],
    parent: Option<[u8; 8]>,
    remote_parent: bool,
    trace_state: Text,
    meta: Metadata,
    start: u64,
    end: u64,
    attrs: Run,
    events: Run,
    links: Run,
    error: Option<Text>,
    panic: Option<Text>,
    event_bytes: usize,
    dropped_events: u32,
    /// What the span counts for in the queue's byte limit.
    bytes: usize,
}

/// Closed spans, their attributes, events, links and text each in one
/// buffer.
#[derive(Debug, Default)]
pub(crate) struct Closed {
    spans: Vec<ClosedSpan>,
    attrs: Vec<(&'static str, Value)>,
    events: Vec<ClosedEvent>,
    links: Vec<ClosedLink>,
    text: String,
}

impl Closed {
    pub(crate) fn len(&self) -> usize {
        self.spans.len()
    }

    pub(crate) fn is_empty(&self) -> bool {
        self.spans.is_empty()
    }

    /// Room held, in spans: what a peak left.
    pub(crate) fn capacity(&self) -> usize {
        self.spans.capacity()
    }

    fn text(&mut self, s: &str) -> Text {
        let start = self.text.len();
        self.text.push_str(s);
        Text { start, end: self.text.len() }
    }

    fn attrs(&mut self, attrs: &Attrs) -> Run {
        let start = self.attrs.len();
        for (name, value) in attrs {
            let value = match value {
                AttrValue::Str(s) => Value::Str(self.text(s)),
                AttrValue::Bool(b) => Value::Bool(*b),
                AttrValue::Int(i) => Value::Int(*i),
                AttrValue::Float(f) => Value::Float(*f),
            };
            self.attrs.push((name, value));
        }
        Run { start, end: self.attrs.len() }
    }

    /// Copies a closed span in; it counts `bytes` in the queue.
    pub(crate) fn push(&mut self, span: &SpanData, bytes: usize) {
        let trace_state = self.text(&span.trace_state);
        let attrs = self.attrs(&span.attrs);
        let first_event = self.events.len();
        for event in &span.events {
            let attrs = self.attrs(&event.attrs);
            self.events.push(ClosedEvent { time: event.time, meta: event.meta, attrs });
        }
        let events = Run { start: first_event, end: self.events.len() };
        let first_link = self.links.len();
        for (trace_id, span_id, state) in &span.links {
            let trace_state = self.text(state);
            self.links.push(ClosedLink { trace_id: *trace_id, span_id: *span_id, trace_state });
        }
        let links = Run { start: first_link, end: self.links.len() };
        let error = span.error.as_deref().map(|e| self.text(e));
        let panic = span.panic.as_deref().map(|p| self.text(p));
        self.spans.push(ClosedSpan {
            trace_id: span.trace_id,
            span_id: span.span_id,
            parent: span.parent,
            remote_parent: span.remote_parent,
            trace_state,
            meta: span.meta,
            start: span.start,
            end: span.end,
            attrs,
            events,
            links,
            error,
            panic,
            event_bytes: span.event_bytes,
            dropped_events: span.dropped_events,
            bytes,
        });
    }

    fn string(&self, t: Text) -> String {
        self.text[t.start..t.end].to_owned()
    }

    fn unpack_attrs(&self, run: Run) -> Attrs {
        self.attrs[run.start..run.end]
            .iter()
            .map(|&(name, value)| {
                let value = match value {
                    Value::Str(t) => AttrValue::Str(self.string(t)),
                    Value::Bool(b) => AttrValue::Bool(b),
                    Value::Int(i) => AttrValue::Int(i),
                    Value::Float(f) => AttrValue::Float(f),
                };
                (name, value)
            })
            .collect()
    }

    fn unpack(&self, span: &ClosedSpan) -> SpanData {
        let events = self.events[span.events.start..span.events.end]
            .iter()
            .map(|e| EventData { time: e.time, meta: e.meta, attrs: self.unpack_attrs(e.attrs) })
            .collect();
        let links = self.links[span.links.start..span.links.end]
            .iter()
            .map(|l| (l.trace_id, l.span_id, self.string(l.trace_state)))
            .collect();
        SpanData {
            trace_id: span.trace_id,
            span_id: span.span_id,
            parent: span.parent,
            local_parent: None,
            remote_parent: span.remote_parent,
            sampled: true,
            trace_state: self.string(span.trace_state),
            meta: span.meta,
            start: span.start,
            end: span.end,
            attrs: self.unpack_attrs(span.attrs),
            events,
            links,
            error: span.error.map(|t| self.string(t)),
            panic: span.panic.map(|t| self.string(t)),
            event_bytes: span.event_bytes,
            dropped_events: span.dropped_events,
        }
    }

    /// Gives back room beyond `spans` spans, and the same share of the
    /// room of the other buffers.
    pub(crate) fn shrink_to(&mut self, spans: usize) {
        let held = self.spans.capacity().max(1);
        let share = |capacity: usize| (capacity as u128 * spans as u128 / held as u128) as usize;
        let (attrs, events, links, text) =
            (share(self.attrs.capacity()), share(self.events.capacity()), share(self.links.capacity()), share(self.text.capacity()));
        self.spans.shrink_to(spans);
        self.attrs.shrink_to(attrs);
        self.events.shrink_to(events);
        self.links.shrink_to(links);
        self.text.shrink_to(text);
    }

    /// For the export thread: appends every span, in this thread's own
    /// memory, with what it counts in the queue; leaves the buffers empty,
    /// their room kept.
    pub(crate) fn unpack_into(&mut self, into: &mut Vec<(SpanData, usize)>) {
        into.extend(self.spans.iter().map(|s| (self.unpack(s), s.bytes)));
        self.spans.clear();
        self.attrs.clear();
        self.events.clear();
        self.links.clear();
        self.text.clear();
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::data::tests::span_named;
    use vantel::{Kind, Level};

    #[test]
    fn spans_come_out_as_they_went_in() {
        let mut full = span_named("full");
        full.parent = Some([3; 8]);
        full.remote_parent = true;
        full.trace_state = "k=v".into();
        full.attrs = vec![
            ("s", AttrValue::Str("text".into())),
            ("b", AttrValue::Bool(true)),
            ("i", AttrValue::Int(-4)),
            ("f", AttrValue::Float(0.5)),
            ("empty", AttrValue::Str(String::new())),
        ];
        let meta = Metadata::new("event src/db.rs:14", "app::db", Level::WARN, Kind::EVENT, &[]);
        full.events = vec![
            EventData { time: 15, meta, attrs: vec![("message", AttrValue::Str("retrying".into()))] },
            EventData { time: 16, meta, attrs: vec![] },
            EventData { time: 17, meta, attrs: vec![("error", AttrValue::Str("é✓".into())), ("n", AttrValue::Int(2))] },
        ];
        full.links = vec![([9; 16], [8; 8], "a=b".into()), ([7; 16], [6; 8], String::new())];
        full.error = Some("timeout".into());
        full.panic = Some(String::new());
        full.event_bytes = 300;
        full.dropped_events = 2;
        let spans = [span_named("bare"), full, span_named("after")];
        let mut closed = Closed::default();
        for (i, span) in spans.iter().enumerate() {
            closed.push(span, 100 + i);
        }
        assert_eq!(closed.len(), 3);
        let mut out = Vec::new();
        closed.unpack_into(&mut out);
        assert!(closed.is_empty() && closed.text.is_empty() && closed.attrs.is_empty());
        assert_eq!(out.len(), 3);
        for (i, (span, (back, bytes))) in spans.iter().zip(&out).enumerate() {
            assert_eq!(format!("{back:?}"), format!("{span:?}"));
            assert_eq!(*bytes, 100 + i);
        }
        // Emptied buffers take spans again; shrunk ones too.
        for _ in 0..100 {
            closed.push(&spans[1], 7);
        }
        let text = closed.text.capacity();
        out.clear();
        closed.unpack_into(&mut out);
        closed.shrink_to(10);
        assert!(closed.capacity() < 100 && closed.text.capacity() < text / 2, "{closed:?}");
        closed.push(&spans[1], 7);
        out.clear();
        closed.unpack_into(&mut out);
        assert_eq!(format!("{:?}", out[0].0), format!("{:?}", spans[1]));
    }
}
