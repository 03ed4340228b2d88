//! What the exporter keeps of a span while it is open: its context, and
//! its attributes, events and their fields in a few buffers per span (the
//! text of every value in one), not a vector per event and a string per
//! value.
//!
//! Values are read (user code runs: `Debug`, `Display`) into a buffer of the
//! thread's own before any lock is taken, then copied into the span under
//! the store's lock. A span's buffers are emptied when it closes and kept
//! for a later span (see `store.rs`), so that a span allocates nothing in
//! the steady state.

use crate::data::AttrValue;
use crate::limits::Limits;
use std::cell::RefCell;
use std::fmt::{self, Write as _};
use vantel::field::{Field, ValueSet, Visit};
use vantel::{Id, Metadata};

/// A piece of a text buffer.
#[derive(Clone, Copy, Debug, PartialEq)]
pub(crate) struct Text {
    pub(crate) start: usize,
    pub(crate) end: usize,
}

impl Text {
    fn len(self) -> usize {
        self.end - self.start
    }

    /// Appends `s` to `text`: the piece it now is there.
    pub(crate) fn append(text: &mut String, s: &str) -> Text {
        let start = text.len();
        text.push_str(s);
        Text { start, end: text.len() }
    }
}

impl Value {
    /// Bytes of its text.
    fn text_len(self) -> usize {
        match self {
            Value::Str(t) => t.len(),
            _ => 0,
        }
    }
}

/// What an attribute counts in its span's limit.
fn attr_bytes(value: Value) -> usize {
    std::mem::size_of::<Attr>() + value.text_len()
}

/// A typed value, its text in a text buffer.
#[derive(Clone, Copy, Debug, PartialEq)]
pub(crate) enum Value {
    Str(Text),
    Bool(bool),
    Int(i64),
    Float(f64),
}

pub(crate) type Attr = (&'static str, Value);

/// A run of entries of a vector.
#[derive(Clone, Copy, Debug)]
pub(crate) struct Run {
    pub(crate) start: usize,
    pub(crate) end: usize,
}

/// Appends `value`'s text from `from` to `text`; the value as it is there.
fn copy_value(value: Value, from: &str, text: &mut String) -> Value {
    match value {
        Value::Str(t) => Value::Str(Text::append(text, &from[t.start..t.end])),
        other => other,
    }
}

/// The value as the export thread's spans hold it.
pub(crate) fn attr_value(value: Value, text: &str) -> AttrValue {
    match value {
        Value::Str(t) => AttrValue::Str(text[t.start..t.end].to_owned()),
        Value::Bool(b) => AttrValue::Bool(b),
        Value::Int(i) => AttrValue::Int(i),
        Value::Float(f) => AttrValue::Float(f),
    }
}

/// Copies `attrs` (text in `from`) to the end of `into` and `text`.
pub(crate) fn copy_attrs(attrs: &[Attr], from: &str, into: &mut Vec<Attr>, text: &mut String) -> Run {
    let start = into.len();
    into.extend(attrs.iter().map(|&(name, value)| (name, copy_value(value, from, text))));
    Run { start, end: into.len() }
}

/// The values of one value set: a value recorded again for the same field
/// (also a field named twice) replaces the earlier one, in the place of the
/// first.
#[derive(Debug, Default)]
pub(crate) struct Values {
    pub(crate) attrs: Vec<Attr>,
    pub(crate) text: String,
}

/// What a thread's buffer for values keeps between two value sets.
const KEPT_VALUES_TEXT: usize = 16 << 10;

thread_local! {
    static VALUES: RefCell<Values> = RefCell::new(Values::default());
}

impl Values {
    fn put(&mut self, name: &'static str, value: Value) {
        match self.attrs.iter_mut().find(|(k, _)| *k == name) {
            Some(slot) => slot.1 = value,
            None => self.attrs.push((name, value)),
        }
    }

    fn put_text(&mut self, name: &'static str, write: impl FnOnce(&mut String)) {
        let start = self.text.len();
        write(&mut self.text);
        let end = self.text.len();
        self.put(name, Value::Str(Text { start, end }));
    }

    fn clear(&mut self) {
        self.attrs.clear();
        self.text.clear();
        if self.text.capacity() > KEPT_VALUES_TEXT {
            self.text = String::new();
        }
    }

    /// Reads `values` in the thread's buffer (a fresh one when the thread
    /// is already reading: a value's `Debug` that logs), then runs `f`.
    pub(crate) fn read<R>(values: &ValueSet<'_>, f: impl FnOnce(&Values) -> R) -> R {
        let mut f = Some(f);
        let mut run = |v: &mut Values| {
            v.clear();
            values.record(v);
            f.take().map(|f| f(v))
        };
        let done = VALUES.try_with(|cell| cell.try_borrow_mut().ok().and_then(|mut v| run(&mut v))).ok().flatten();
        match done {
            Some(r) => r,
            None => run(&mut Values::default()).expect("`f` runs once, here when not above"),
        }
    }

    /// The text of `value`, or the digits or words of a number or a bool.
    pub(crate) fn display(&self, value: Value) -> String {
        attr_value(value, &self.text).as_text()
    }
}

/// The protocol's integers are signed 64-bit; larger ones keep their digits
/// as text.
fn int_or_text<T: TryInto<i64> + fmt::Display + Copy>(v: &mut Values, name: &'static str, value: T) {
    match value.try_into() {
        Ok(i) => v.put(name, Value::Int(i)),
        Err(_) => v.put_text(name, |s| {
            let _ = write!(s, "{value}");
        }),
    }
}

impl Visit for Values {
    fn record_debug(&mut self, field: &Field, value: &dyn fmt::Debug) {
        self.put_text(field.name(), |s| {
            let _ = write!(s, "{value:?}");
        });
    }
    fn record_bool(&mut self, field: &Field, value: bool) {
        self.put(field.name(), Value::Bool(value));
    }
    fn record_i64(&mut self, field: &Field, value: i64) {
        self.put(field.name(), Value::Int(value));
    }
    fn record_u64(&mut self, field: &Field, value: u64) {
        int_or_text(self, field.name(), value);
    }
    fn record_i128(&mut self, field: &Field, value: i128) {
        int_or_text(self, field.name(), value);
    }
    fn record_u128(&mut self, field: &Field, value: u128) {
        int_or_text(self, field.name(), value);
    }
    fn record_f64(&mut self, field: &Field, value: f64) {
        self.put(field.name(), Value::Float(value));
    }
    fn record_str(&mut self, field: &Field, value: &str) {
        self.put_text(field.name(), |s| s.push_str(value));
    }
}

/// An event kept in an open span.
#[derive(Clone, Copy, Debug)]
pub(crate) struct Event {
    pub(crate) time: u64,
    pub(crate) meta: Metadata,
    /// Its fields, in [`Fields::event_attrs`].
    pub(crate) attrs: Run,
}

/// An open span's attributes and kept events.
#[derive(Debug, Default)]
pub(crate) struct Fields {
    pub(crate) attrs: Vec<Attr>,
    pub(crate) events: Vec<Event>,
    pub(crate) event_attrs: Vec<Attr>,
    /// The text of every value above.
    pub(crate) text: String,
    /// Bytes of `text` that no value refers to any more (values recorded
    /// again).
    stale: usize,
    /// What the attributes count in the span's limit.
    attr_bytes: usize,
}

impl Fields {
    /// Sets the span's attributes to `values`, by the rule of [`Values`],
    /// as far as the limits allow; returns how many values were dropped
    /// (a new attribute past the count or the bytes, or a value that would
    /// take an attribute past the bytes: the attribute keeps its earlier
    /// value).
    pub(crate) fn set_attrs(&mut self, values: &Values, limits: &Limits) -> u32 {
        let mut dropped = 0;
        for &(name, value) in &values.attrs {
            let slot = self.attrs.iter().position(|(k, _)| *k == name);
            let freed = slot.map_or(0, |i| attr_bytes(self.attrs[i].1));
            let fits = (slot.is_some() || self.attrs.len() < limits.attributes_per_span)
                && self.attr_bytes - freed + attr_bytes(value) <= limits.attribute_bytes_per_span;
            if !fits {
                dropped += 1;
                continue;
            }
            self.attr_bytes = self.attr_bytes - freed + attr_bytes(value);
            let value = copy_value(value, &values.text, &mut self.text);
            match slot {
                Some(i) => {
                    self.stale += self.attrs[i].1.text_len();
                    self.attrs[i].1 = value;
                }
                None => self.attrs.push((name, value)),
            }
        }
        // Text recorded again and again stays at most about twice what is
        // live.
        if self.stale > 4096 && self.stale > self.text.len() / 2 {
            self.compact();
        }
        dropped
    }

    fn compact(&mut self) {
        let mut text = String::with_capacity(self.text.len() - self.stale);
        for (_, value) in self.attrs.iter_mut().chain(self.event_attrs.iter_mut()) {
            *value = copy_value(*value, &self.text, &mut text);
        }
        self.text = text;
        self.stale = 0;
    }

    /// Keeps an event with these values.
    pub(crate) fn push_event(&mut self, time: u64, meta: Metadata, values: &Values) {
        let attrs = copy_attrs(&values.attrs, &values.text, &mut self.event_attrs, &mut self.text);
        self.events.push(Event { time, meta, attrs });
    }

    /// Empties the buffers, keeping their room.
    pub(crate) fn clear(&mut self) {
        self.attrs.clear();
        self.events.clear();
        self.event_attrs.clear();
        self.text.clear();
        self.stale = 0;
        self.attr_bytes = 0;
    }

    /// The room the buffers hold, in bytes.
    pub(crate) fn capacity_bytes(&self) -> usize {
        use std::mem::size_of;
        (self.attrs.capacity() + self.event_attrs.capacity()) * size_of::<Attr>()
            + self.events.capacity() * size_of::<Event>()
            + self.text.capacity()
    }
}

/// An open span, in the store from creation to close.
#[derive(Debug)]
pub(crate) struct OpenSpan {
    pub(crate) trace_id: [u8; 16],
    pub(crate) span_id: [u8; 8],
    pub(crate) parent: Option<[u8; 8]>,
    /// The exporter's id of the parent, when it is a span of this process
    /// (for filter directives that name spans).
    pub(crate) local_parent: Option<Id>,
    pub(crate) remote_parent: bool,
    /// Whether the span is exported; an unsampled one keeps only its
    /// context.
    pub(crate) sampled: bool,
    pub(crate) trace_state: String,
    pub(crate) meta: Metadata,
    pub(crate) start: u64,
    pub(crate) end: u64,
    pub(crate) fields: Fields,
    pub(crate) links: Vec<([u8; 16], [u8; 8], String)>,
    /// The message of the last error event.
    pub(crate) error: Option<String>,
    /// The panic message, when the span ended by a panic ("" when the
    /// payload was not text).
    pub(crate) panic: Option<String>,
    /// Bytes of the events kept (see `limits`).
    pub(crate) event_bytes: usize,
    /// Events not kept: past the limits of an open span.
    pub(crate) dropped_events: u32,
    /// Attribute values not kept: past the limits of an open span.
    pub(crate) dropped_attrs: u32,
}

impl OpenSpan {
    /// A sampled root span that has recorded nothing yet.
    pub(crate) fn new(meta: Metadata, trace_id: [u8; 16], span_id: [u8; 8], start: u64) -> OpenSpan {
        OpenSpan {
            trace_id,
            span_id,
            parent: None,
            local_parent: None,
            remote_parent: false,
            sampled: true,
            trace_state: String::new(),
            meta,
            start,
            end: 0,
            fields: Fields::default(),
            links: Vec::new(),
            error: None,
            panic: None,
            event_bytes: 0,
            dropped_events: 0,
            dropped_attrs: 0,
        }
    }
}

#[cfg(test)]
pub(crate) mod tests {
    use super::*;
    use crate::data::tests::{span_meta, span_named};
    use vantel::{Kind, Level};

    /// The open span that `span_named` closes as.
    pub(crate) fn open_span(name: &'static str) -> OpenSpan {
        let closed = span_named(name);
        OpenSpan { end: closed.end, ..OpenSpan::new(span_meta(name), closed.trace_id, closed.span_id, closed.start) }
    }

    /// The attributes as the export thread sees them.
    pub(crate) fn attrs_of(attrs: &[Attr], text: &str) -> Vec<(&'static str, AttrValue)> {
        attrs.iter().map(|&(k, v)| (k, attr_value(v, text))).collect()
    }

    #[test]
    fn integers_keep_their_type_while_they_fit_and_a_field_again_replaces_its_value() {
        let mut v = Values::default();
        let f = |n| Field::new(n, 0);
        v.record_u64(&f("small"), 7);
        v.record_u64(&f("big"), u64::MAX);
        v.record_i128(&f("neg"), -3);
        v.record_u128(&f("huge"), u128::MAX);
        v.record_f64(&f("f"), 0.5);
        v.record_bool(&f("b"), true);
        v.record_debug(&f("d"), &Some(1));
        v.record_str(&f("small"), "again");
        assert_eq!(
            attrs_of(&v.attrs, &v.text),
            [
                ("small", AttrValue::Str("again".into())),
                ("big", AttrValue::Str(u64::MAX.to_string())),
                ("neg", AttrValue::Int(-3)),
                ("huge", AttrValue::Str(u128::MAX.to_string())),
                ("f", AttrValue::Float(0.5)),
                ("b", AttrValue::Bool(true)),
                ("d", AttrValue::Str("Some(1)".into())),
            ]
        );
    }

    fn values(pairs: &[(&'static str, &str)]) -> Values {
        let mut v = Values::default();
        for &(name, text) in pairs {
            v.record_str(&Field::new(name, 0), text);
        }
        v
    }

    #[test]
    fn attributes_and_events_share_the_text_and_values_recorded_again_do_not_pile_up() {
        let mut fields = Fields::default();
        fields.set_attrs(&values(&[("a", "1"), ("b", "two")]), &Limits::default());
        let meta = Metadata::new("e", "t", Level::INFO, Kind::EVENT, &[]);
        fields.push_event(5, meta, &values(&[("message", "hello"), ("n", "é")]));
        fields.set_attrs(&values(&[("b", "three"), ("c", "")]), &Limits::default());
        let text = |s: &str| AttrValue::Str(s.into());
        assert_eq!(attrs_of(&fields.attrs, &fields.text), [("a", text("1")), ("b", text("three")), ("c", text(""))]);
        let e = fields.events[0];
        assert_eq!(e.time, 5);
        let event_attrs = attrs_of(&fields.event_attrs[e.attrs.start..e.attrs.end], &fields.text);
        assert_eq!(event_attrs, [("message", text("hello")), ("n", text("é"))]);
        // One field recorded a million bytes' worth: the text stays bounded,
        // and the event's text is still right.
        let big = "x".repeat(1000);
        for _ in 0..1000 {
            fields.set_attrs(&values(&[("b", &big)]), &Limits::default());
        }
        assert!(fields.text.len() < 4 * big.len() + 8192, "{}", fields.text.len());
        assert_eq!(attrs_of(&fields.attrs, &fields.text)[1], ("b", text(&big)));
        let e = fields.events[0];
        assert_eq!(attrs_of(&fields.event_attrs[e.attrs.start..e.attrs.end], &fields.text)[0], ("message", text("hello")));
    }

    #[test]
    fn attributes_are_bounded_in_count_and_in_bytes() {
        let size = std::mem::size_of::<Attr>();
        let limits = Limits { attributes_per_span: 2, attribute_bytes_per_span: 2 * size + 10, ..Limits::default() };
        let text = |s: &str| AttrValue::Str(s.into());
        let too_big: &'static str = Box::leak("x".repeat(size + 11).into_boxed_str());
        // (values recorded one set after another, attributes kept, values dropped)
        type Case = (Vec<Vec<(&'static str, &'static str)>>, Vec<(&'static str, AttrValue)>, u32);
        let cases: Vec<Case> = vec![
            (vec![vec![("a", "1"), ("b", "2"), ("c", "3")]], vec![("a", text("1")), ("b", text("2"))], 1),
            // Past the count, an attribute kept still takes a new value.
            (vec![vec![("a", "1"), ("b", "2")], vec![("c", "3"), ("a", "4")]], vec![("a", text("4")), ("b", text("2"))], 1),
            (vec![vec![("a", too_big)]], vec![], 1),
            (vec![vec![("a", "01234"), ("b", "56789"), ("b", "")]], vec![("a", text("01234")), ("b", text(""))], 0),
            // A value too big for the bytes left: the attribute keeps its
            // earlier one.
            (vec![vec![("a", "01234"), ("b", "5")], vec![("b", "567890")]], vec![("a", text("01234")), ("b", text("5"))], 1),
        ];
        for (sets, want, dropped) in cases {
            let mut fields = Fields::default();
            let n: u32 = sets.iter().map(|set| fields.set_attrs(&values(set), &limits)).sum();
            assert_eq!((attrs_of(&fields.attrs, &fields.text), n), (want, dropped), "{sets:?}");
        }
    }
}
