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

use crate::data::{Attrs, EventData, SpanData};
use crate::open::{attr_value, copy_attrs, Attr, OpenSpan, Run, Text};
use vantel::Metadata;

#[derive(Debug)]
pub(crate) struct ClosedEvent {
    time: u64,
    meta: Metadata,
    attrs: Run,
}

#[derive(Debug)]
pub(crate) struct ClosedLink {
    trace_id: [u8; 16],
    span_id: [u8; 8],
    trace_state: Text,
}

#[derive(Debug)]
pub(crate) struct ClosedSpan {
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
    dropped_events: u32,
    dropped_attrs: u32,
    /// What the span counts for in the queue's byte limit.
    bytes: usize,
}

/// Closed spans, their attributes, events, links and text each in one
/// buffer.
#[derive(Debug, Default)]
pub(crate) struct Closed {
    spans: Vec<ClosedSpan>,
    /// The attributes of the spans and of their events.
    attrs: Vec<Attr>,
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
        Text::append(&mut self.text, s)
    }

    /// Copies a closed span in; it counts `bytes` in the queue.
    pub(crate) fn push(&mut self, span: &OpenSpan, bytes: usize) {
        let trace_state = self.text(&span.trace_state);
        let fields = &span.fields;
        let attrs = copy_attrs(&fields.attrs, &fields.text, &mut self.attrs, &mut self.text);
        let first_event = self.events.len();
        for event in &fields.events {
            let run = &fields.event_attrs[event.attrs.start..event.attrs.end];
            let attrs = copy_attrs(run, &fields.text, &mut self.attrs, &mut self.text);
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
            dropped_events: span.dropped_events,
            dropped_attrs: span.dropped_attrs,
            bytes,
        });
    }

    fn string(&self, t: Text) -> String {
        self.text[t.start..t.end].to_owned()
    }

    fn unpack_attrs(&self, run: Run) -> Attrs {
        self.attrs[run.start..run.end].iter().map(|&(name, value)| (name, attr_value(value, &self.text))).collect()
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
            remote_parent: span.remote_parent,
            trace_state: self.string(span.trace_state),
            meta: span.meta,
            start: span.start,
            end: span.end,
            attrs: self.unpack_attrs(span.attrs),
            events,
            links,
            error: span.error.map(|t| self.string(t)),
            panic: span.panic.map(|t| self.string(t)),
            dropped_events: span.dropped_events,
            dropped_attrs: span.dropped_attrs,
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
    use crate::data::AttrValue;
    use crate::open::tests::open_span;
    use crate::open::Values;
    use vantel::field::{Field, Visit};
    use vantel::{Kind, Level};

    fn values(attrs: &Attrs) -> Values {
        let mut v = Values::default();
        for (name, value) in attrs {
            let f = Field::new(name, 0);
            match value {
                AttrValue::Str(s) => v.record_str(&f, s),
                AttrValue::Bool(b) => v.record_bool(&f, *b),
                AttrValue::Int(i) => v.record_i64(&f, *i),
                AttrValue::Float(x) => v.record_f64(&f, *x),
            }
        }
        v
    }

    /// The open span that `span` was, recorded through the exporter's
    /// buffers.
    fn opened(span: &SpanData) -> OpenSpan {
        let mut open = open_span(span.meta.name());
        open.meta = span.meta;
        open.parent = span.parent;
        open.remote_parent = span.remote_parent;
        open.trace_state = span.trace_state.clone();
        open.fields.set_attrs(&values(&span.attrs), &crate::limits::Limits::default());
        for e in &span.events {
            open.fields.push_event(e.time, e.meta, &values(&e.attrs));
        }
        open.links = span.links.clone();
        open.error = span.error.clone();
        open.panic = span.panic.clone();
        open.dropped_events = span.dropped_events;
        open.dropped_attrs = span.dropped_attrs;
        open
    }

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
        full.dropped_events = 2;
        full.dropped_attrs = 3;
        let spans = [span_named("bare"), full, span_named("after")];
        let mut closed = Closed::default();
        for (i, span) in spans.iter().enumerate() {
            closed.push(&opened(span), 100 + i);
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
            closed.push(&opened(&spans[1]), 7);
        }
        let text = closed.text.capacity();
        out.clear();
        closed.unpack_into(&mut out);
        closed.shrink_to(10);
        assert!(closed.capacity() < 100 && closed.text.capacity() < text / 2, "{closed:?}");
        closed.push(&opened(&spans[1]), 7);
        out.clear();
        closed.unpack_into(&mut out);
        assert_eq!(format!("{:?}", out[0].0), format!("{:?}", spans[1]));
    }
}
