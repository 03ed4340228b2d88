//! What the exporter keeps is bounded in bytes: the queue of closed spans,
//! and the attributes and the events kept per open span. These estimate what a span and an
//! event hold (their own size and the text they own).

use crate::closed::{ClosedEvent, ClosedLink, ClosedSpan};
use crate::open::{Attr, Event, OpenSpan, Values};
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
    /// Attributes kept per open span.
    pub(crate) attributes_per_span: usize,
    /// Bytes of the attributes kept per open span.
    pub(crate) attribute_bytes_per_span: usize,
}

impl Default for Limits {
    fn default() -> Limits {
        Limits {
            queue_bytes: 64 << 20,
            events_per_span: 128,
            event_bytes_per_span: 1 << 20,
            attributes_per_span: 128,
            attribute_bytes_per_span: 1 << 20,
        }
    }
}

/// What an event with these values adds to its span.
pub(crate) fn event_bytes(values: &Values) -> usize {
    size_of::<Event>() + values.attrs.len() * size_of::<Attr>() + values.text.len()
}

/// What a closed span holds in the queue, its kept events included.
pub(crate) fn span_bytes(span: &OpenSpan) -> usize {
    let f = &span.fields;
    let links: usize = span.links.iter().map(|l| size_of::<ClosedLink>() + l.2.len()).sum();
    size_of::<ClosedSpan>()
        + (f.attrs.len() + f.event_attrs.len()) * size_of::<Attr>()
        + f.events.len() * size_of::<ClosedEvent>()
        + f.text.len()
        + links
        + span.trace_state.len()
        + span.error.as_ref().map_or(0, String::len)
        + span.panic.as_ref().map_or(0, String::len)
}

impl Limits {
    /// Whether `span` may keep one more event of `bytes` bytes, as both
    /// limits allow it (its bytes are then counted); otherwise the event is
    /// counted in the span as dropped.
    pub(crate) fn keep_event(&self, span: &mut OpenSpan, bytes: usize) -> bool {
        let fits = span.fields.events.len() < self.events_per_span
            && span.event_bytes.saturating_add(bytes) <= self.event_bytes_per_span;
        if !fits {
            span.dropped_events = span.dropped_events.saturating_add(1);
            return false;
        }
        span.event_bytes += bytes;
        true
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::open::tests::open_span;
    use vantel::field::{Field, Visit};
    use vantel::{Kind, Level, Metadata};

    fn event(text: &str) -> Values {
        let mut v = Values::default();
        v.record_str(&Field::new("message", 0), text);
        v
    }

    #[test]
    fn events_kept_per_span_are_bounded_in_count_and_in_bytes() {
        let by_count = Limits { events_per_span: 3, ..Limits::default() };
        let big = "x".repeat(1000);
        let by_bytes = Limits { event_bytes_per_span: event_bytes(&event(&big)) * 2, ..Limits::default() };
        let meta = Metadata::new("e", "t", Level::INFO, Kind::EVENT, &[]);
        for (limits, text, kept) in [(by_count, "small", 3), (by_bytes, big.as_str(), 2)] {
            let mut span = open_span("s");
            for _ in 0..10 {
                let e = event(text);
                if limits.keep_event(&mut span, event_bytes(&e)) {
                    span.fields.push_event(1, meta, &e);
                }
            }
            assert_eq!((span.fields.events.len(), span.dropped_events), (kept, 10 - kept as u32), "{limits:?}");
            assert!(span_bytes(&span) >= span.fields.events.len() * text.len());
        }
    }
}
