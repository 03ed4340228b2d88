//! Field values kept past the call that recorded them, and their JSON text.
//!
//! The console, JSON-lines and trace-file outputs all keep span fields
//! until the span closes; they keep them as [`OwnedValue`]s, which remember
//! the type each value was recorded with.

use crate::field::{Field, ValueSet, Visit};
use core::fmt::{self, Write as _};

/// A recorded value, with the type it was recorded as.
#[derive(Clone, Debug, PartialEq)]
pub(crate) enum OwnedValue {
    Bool(bool),
    I64(i64),
    U64(u64),
    I128(i128),
    U128(u128),
    F64(f64),
    F32(f32),
    /// A string value.
    Str(String),
    /// The `Debug` or `Display` text of any other value.
    Text(String),
}

/// The fields of a span or an event, in the order they were recorded.
pub(crate) type Fields = Vec<(&'static str, OwnedValue)>;

/// Collects values into [`Fields`]; a later value of a field replaces the
/// earlier one.
pub(crate) struct Collect<'a>(pub(crate) &'a mut Fields);

impl Collect<'_> {
    fn put(&mut self, field: &Field, value: OwnedValue) {
        set(self.0, field.name(), value);
    }
}

/// Sets a field: a value replaces the field's earlier one, or comes last as
/// a new field.
fn set(fields: &mut Fields, name: &'static str, value: OwnedValue) {
    match fields.iter_mut().find(|(n, _)| *n == name) {
        Some(slot) => slot.1 = value,
        None => fields.push((name, value)),
    }
}

/// Sets every field of `more` in `fields`, as recording them there would.
pub(crate) fn merge(fields: &mut Fields, more: Fields) {
    for (name, value) in more {
        set(fields, name, value);
    }
}

impl Visit for Collect<'_> {
    fn record_debug(&mut self, field: &Field, value: &dyn fmt::Debug) {
        let mut text = String::new();
        // A formatting error leaves what was written so far.
        let _ = write!(text, "{value:?}");
        self.put(field, OwnedValue::Text(text));
    }
    fn record_bool(&mut self, field: &Field, value: bool) {
        self.put(field, OwnedValue::Bool(value));
    }
    fn record_i64(&mut self, field: &Field, value: i64) {
        self.put(field, OwnedValue::I64(value));
    }
    fn record_u64(&mut self, field: &Field, value: u64) {
        self.put(field, OwnedValue::U64(value));
    }
    fn record_i128(&mut self, field: &Field, value: i128) {
        self.put(field, OwnedValue::I128(value));
    }
    fn record_u128(&mut self, field: &Field, value: u128) {
        self.put(field, OwnedValue::U128(value));
    }
    fn record_f64(&mut self, field: &Field, value: f64) {
        self.put(field, OwnedValue::F64(value));
    }
    fn record_f32(&mut self, field: &Field, value: f32) {
        self.put(field, OwnedValue::F32(value));
    }
    fn record_str(&mut self, field: &Field, value: &str) {
        self.put(field, OwnedValue::Str(value.to_owned()));
    }
}

/// The values of a value set as [`Fields`].
pub(crate) fn collect(values: &ValueSet<'_>) -> Fields {
    let mut fields = Fields::new();
    add(&mut fields, values);
    fields
}

/// Adds (or replaces) the values of a value set.
pub(crate) fn add(fields: &mut Fields, values: &ValueSet<'_>) {
    values.record(&mut Collect(fields));
}

/// Appends `s` as a JSON string, quotes included. Control characters are
/// escaped, everything else is kept as it is (a Rust string is valid UTF-8).
pub(crate) fn write_str(out: &mut String, s: &str) {
    out.push('"');
    write_str_body(out, s);
    out.push('"');
}

/// Appends `s` escaped as the inside of a JSON string.
fn write_str_body(out: &mut String, s: &str) {
    for c in s.chars() {
        push_escaped(out, c);
    }
}

/// Escapes text written through it into a JSON string's body.
struct Escaper<'a>(&'a mut String);

impl fmt::Write for Escaper<'_> {
    fn write_str(&mut self, s: &str) -> fmt::Result {
        for c in s.chars() {
            push_escaped(self.0, c);
        }
        Ok(())
    }
}

fn push_escaped(out: &mut String, c: char) {
    match c {
        '"' => out.push_str("\\\""),
        '\\' => out.push_str("\\\\"),
        '\n' => out.push_str("\\n"),
        '\r' => out.push_str("\\r"),
        '\t' => out.push_str("\\t"),
        c if (c as u32) < 0x20 || c == '\u{7f}' => {
            let _ = write!(out, "\\u{:04x}", c as u32);
        }
        c => out.push(c),
    }
}

/// Writes the values of a value set straight into a JSON object's body
/// (`"a":1,"b":"x"`), without keeping them.
struct ObjectWriter<'a> {
    out: &'a mut String,
    first: bool,
}

impl ObjectWriter<'_> {
    fn key(&mut self, field: &Field) {
        if !self.first {
            self.out.push(',');
        }
        self.first = false;
        write_str(self.out, field.name());
        self.out.push(':');
    }
    fn value(&mut self, field: &Field, value: OwnedValue) {
        self.key(field);
        write_value(self.out, &value);
    }
}

impl Visit for ObjectWriter<'_> {
    fn record_debug(&mut self, field: &Field, value: &dyn fmt::Debug) {
        self.key(field);
        self.out.push('"');
        let _ = write!(Escaper(self.out), "{value:?}");
        self.out.push('"');
    }
    fn record_bool(&mut self, field: &Field, value: bool) {
        self.value(field, OwnedValue::Bool(value));
    }
    fn record_i64(&mut self, field: &Field, value: i64) {
        self.value(field, OwnedValue::I64(value));
    }
    fn record_u64(&mut self, field: &Field, value: u64) {
        self.value(field, OwnedValue::U64(value));
    }
    fn record_i128(&mut self, field: &Field, value: i128) {
        self.value(field, OwnedValue::I128(value));
    }
    fn record_u128(&mut self, field: &Field, value: u128) {
        self.value(field, OwnedValue::U128(value));
    }
    fn record_f64(&mut self, field: &Field, value: f64) {
        self.value(field, OwnedValue::F64(value));
    }
    fn record_f32(&mut self, field: &Field, value: f32) {
        self.value(field, OwnedValue::F32(value));
    }
    fn record_str(&mut self, field: &Field, value: &str) {
        self.key(field);
        write_str(self.out, value);
    }
}

/// Appends a value as JSON: numbers and booleans as themselves, strings and
/// text as strings. Floats that JSON cannot hold (NaN, infinities) become
/// the strings `"NaN"`, `"inf"` and `"-inf"`.
pub(crate) fn write_value(out: &mut String, value: &OwnedValue) {
    match value {
        OwnedValue::Bool(b) => out.push_str(if *b { "true" } else { "false" }),
        OwnedValue::I64(n) => {
            let _ = write!(out, "{n}");
        }
        OwnedValue::U64(n) => {
            let _ = write!(out, "{n}");
        }
        OwnedValue::I128(n) => {
            let _ = write!(out, "{n}");
        }
        OwnedValue::U128(n) => {
            let _ = write!(out, "{n}");
        }
        OwnedValue::F64(x) if x.is_finite() => {
            // `{:?}` keeps a decimal point or exponent, so the value reads
            // back as a float.
            let _ = write!(out, "{x:?}");
        }
        OwnedValue::F64(x) => write_str(out, &x.to_string()),
        // Its own shortest form: 0.1f32 is 0.1, not 0.10000000149011612.
        OwnedValue::F32(x) if x.is_finite() => {
            let _ = write!(out, "{x:?}");
        }
        OwnedValue::F32(x) => write_str(out, &x.to_string()),
        OwnedValue::Str(s) | OwnedValue::Text(s) => write_str(out, s),
    }
}

/// Appends fields as a JSON object.
pub(crate) fn write_object(out: &mut String, fields: &[(&'static str, OwnedValue)]) {
    write_object_with(out, fields, &[]);
}

/// Appends `fields` and then `own`, the keys the output writes itself, as
/// one JSON object with one key per name: an own key that a field already
/// has is written as `vantel.<name>` (and left out if a field has that name
/// too). `fields` holds each name once, as [`Collect`] keeps them.
pub(crate) fn write_object_with(out: &mut String, fields: &[(&'static str, OwnedValue)], own: &[(&'static str, OwnedValue)]) {
    out.push('{');
    let taken = |name: &str| fields.iter().any(|(n, _)| *n == name);
    let mut first = true;
    let mut key = |out: &mut String, prefix: &str, name: &str| {
        if !first {
            out.push(',');
        }
        first = false;
        out.push('"');
        out.push_str(prefix);
        write_str_body(out, name);
        out.push_str("\":");
    };
    for (name, value) in fields {
        key(out, "", name);
        write_value(out, value);
    }
    for (name, value) in own {
        if !taken(name) {
            key(out, "", name);
        } else if !fields.iter().any(|(n, _)| n.strip_prefix("vantel.") == Some(name)) {
            key(out, "vantel.", name);
        } else {
            continue;
        }
        write_value(out, value);
    }
    out.push('}');
}

/// Whether a field name comes more than once in `values` (a handful of
/// names: comparing each with those before it is cheapest).
fn repeats_a_name(values: &ValueSet<'_>) -> bool {
    values.iter().enumerate().any(|(i, (a, _))| values.iter().take(i).any(|(b, _)| a.name() == b.name()))
}

/// Appends the values of a value set as a JSON object with one key per
/// name: a repeated field keeps its first place and its last value. Values
/// are written straight into `out` unless a name repeats.
pub(crate) fn write_values(out: &mut String, values: &ValueSet<'_>) {
    if repeats_a_name(values) {
        write_object(out, &collect(values));
    } else {
        out.push('{');
        values.record(&mut ObjectWriter { out, first: true });
        out.push('}');
    }
}

/// The hasher of the outputs' span tables: their keys are ids counted up
/// from 1, which need spreading, not protection from chosen collisions.
#[derive(Default)]
pub(crate) struct IdHasher(u64);

impl std::hash::Hasher for IdHasher {
    fn finish(&self) -> u64 {
        self.0
    }
    fn write(&mut self, bytes: &[u8]) {
        for &b in bytes {
            self.0 = (self.0.rotate_left(8) ^ u64::from(b)).wrapping_mul(0x9e37_79b9_7f4a_7c15);
        }
    }
    fn write_u64(&mut self, n: u64) {
        self.0 = n.wrapping_mul(0x9e37_79b9_7f4a_7c15);
    }
}

/// A table of open spans by id.
pub(crate) type SpanMap<V> = std::collections::HashMap<u64, V, std::hash::BuildHasherDefault<IdHasher>>;

/// A small number per thread, given out in the order threads first ask:
/// the thread id that the outputs print.
pub(crate) fn thread_number() -> u64 {
    use std::sync::atomic::{AtomicU64, Ordering};
    static NEXT: AtomicU64 = AtomicU64::new(1);
    thread_local! {
        static NUMBER: u64 = NEXT.fetch_add(1, Ordering::Relaxed);
    }
    NUMBER.try_with(|n| *n).unwrap_or(0)
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn strings_are_escaped() {
        let cases: &[(&str, &str)] = &[
            ("plain", r#""plain""#),
            ("a\"b", r#""a\"b""#),
            ("back\\slash", r#""back\\slash""#),
            ("line\nfeed\ttab\r", r#""line\nfeed\ttab\r""#),
            ("\u{0}\u{1f}\u{7f}", r#""\u0000\u001f\u007f""#),
            ("é ✓ 😀", "\"é ✓ 😀\""),
        ];
        for &(input, want) in cases {
            let mut out = String::new();
            write_str(&mut out, input);
            assert_eq!(out, want, "{input:?}");
        }
    }

    #[test]
    fn values_keep_their_type() {
        let cases: &[(OwnedValue, &str)] = &[
            (OwnedValue::Bool(true), "true"),
            (OwnedValue::I64(-3), "-3"),
            (OwnedValue::U64(u64::MAX), "18446744073709551615"),
            (OwnedValue::I128(i128::MIN), "-170141183460469231731687303715884105728"),
            (OwnedValue::F64(1.0), "1.0"),
            (OwnedValue::F64(2.5e-8), "2.5e-8"),
            (OwnedValue::F64(f64::NAN), r#""NaN""#),
            (OwnedValue::F32(0.1), "0.1"),
            (OwnedValue::F32(f32::INFINITY), r#""inf""#),
            (OwnedValue::F64(f64::NEG_INFINITY), r#""-inf""#),
            (OwnedValue::Str("7".into()), r#""7""#),
            (OwnedValue::Text("[1, 2]".into()), r#""[1, 2]""#),
        ];
        for (value, want) in cases {
            let mut out = String::new();
            write_value(&mut out, value);
            assert_eq!(out, *want, "{value:?}");
        }
    }
}
