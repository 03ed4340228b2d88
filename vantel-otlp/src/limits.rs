//! What the exporter keeps is bounded in bytes: the queue of closed spans,
//! and the events kept per open span. These estimate what a span and an
//! event hold (their own size and the text they own).

use crate::data::{AttrValue, Attrs, EventData, SpanData};
use std::mem::size_of;

/// The limits of one exporter.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) struct Limits {
    /// Bytes of the closed spans waiting or being sent.
    pub(crate) queue_bytes: usize,
    /// Events kept per open span.
    pub(crate) events_per_span: usize,
    /// Bytes of the events kept per open span.
    pub(crate) event_bytes_per_span: usize,
}

impl Default for Limits {
    fn default() -> Limits {
        Limits { queue_bytes: 64 << 20, events_per_span: 128, event_bytes_per_span: 1 << 20 }
    }
}

fn attr_bytes(attrs: &Attrs) -> usize {
    let text: usize = attrs
        .iter()
        .map(|(_, v)| match v {
            AttrValue::Str(s) => s.capacity(),
            _ => 0,
        })
        .sum();
    attrs.capacity() * size_of::<(&str, AttrValue)>() + text
}

pub(crate) fn event_bytes(event: &EventData) -> usize {
    size_of::<EventData>() + attr_bytes(&event.attrs)
}

/// What a closed span holds, its kept events included.
pub(crate) fn span_bytes(span: &SpanData) -> usize {
    let links: usize = span.links.iter().map(|l| size_of_val(l) + l.2.capacity()).sum();
    size_of::<SpanData>()
        + attr_bytes(&span.attrs)
        + span.event_bytes
        + span.events.capacity().saturating_sub(span.events.len()) * size_of::<EventData>()
        + links
        + span.trace_state.capacity()
        + span.error.as_ref().map_or(0, String::capacity)
        + span.panic.as_ref().map_or(0, String::capacity)
}

impl Limits {
    /// Keeps `event` in `span` if both limits allow it; otherwise counts it
    /// in the span as dropped and gives it back (to be freed by the caller).
    pub(crate) fn keep_event(&self, span: &mut SpanData, event: EventData, bytes: usize) -> Option<EventData> {
        let fits = span.events.len() < self.events_per_span
            && span.event_bytes.saturating_add(bytes) <= self.event_bytes_per_span;
        if !fits {
            span.dropped_events = span.dropped_events.saturating_add(1);
            return Some(event);
        }
        span.event_bytes += bytes;
        span.events.push(event);
        None
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::data::tests::span_named;
    use vantel::{Kind, Level, Metadata};

    fn event(text: &str) -> EventData {
        let meta = Metadata::new("e", "t", Level::INFO, Kind::EVENT, &[]);
        EventData { time: 1, meta, attrs: vec![("message", AttrValue::Str(text.to_owned()))] }
    }

    #[test]
    fn events_kept_per_span_are_bounded_in_count_and_in_bytes() {
        let by_count = Limits { events_per_span: 3, ..Limits::default() };
        let big = "x".repeat(1000);
        let by_bytes = Limits { event_bytes_per_span: event_bytes(&event(&big)) * 2, ..Limits::default() };
        for (limits, text, kept) in [(by_count, "small", 3), (by_bytes, big.as_str(), 2)] {
            let mut span = span_named("s");
            for _ in 0..10 {
                let e = event(text);
                let bytes = event_bytes(&e);
                let _ = limits.keep_event(&mut span, e, bytes);
            }
            assert_eq!((span.events.len(), span.dropped_events), (kept, 10 - kept as u32), "{limits:?}");
            assert!(span_bytes(&span) >= span.events.len() * text.len());
        }
    }
}
