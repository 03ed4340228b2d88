//! Field values of spans and events, and the visitor that reads them.
//!
//! Every field of a span or an event is a name and a value. A value is
//! anything that implements [`Value`]: the primitive numbers, booleans and
//! strings are recorded as themselves, and any other type can be recorded
//! through its `Debug` or `Display` formatting with [`debug`] or [`display`].
//! [`Empty`] declares a field without a value, to be filled in later with
//! [`Span::record`](crate::Span::record).
//!
//! A subscriber reads values through a [`Visit`] implementation, which gets
//! each value with its type: booleans, signed and unsigned integers, floats,
//! strings, or anything else as `&dyn Debug`.
//!
//! ```
//! use vantel::field::{debug, display, Empty};
//!
//! let (_, captured) = vantel::capture::run(|| {
//!     let path = std::path::Path::new("/tmp/x");
//!     let span = vantel::info_span!("open", path = display(path.display()), flags = debug(&[1, 2]), fd = Empty);
//!     span.record("fd", 3);
//! });
//! let span = captured.span("open");
//! assert_eq!(span.field("path"), Some("/tmp/x"));
//! assert_eq!(span.field("flags"), Some("[1, 2]"));
//! assert_eq!(span.field("fd"), Some("3"));
//! ```

use core::fmt;
use core::num;

/// The name of a field, as a visitor receives it.
///
/// ```
/// use vantel::field::{Field, Visit};
///
/// struct Names(Vec<&'static str>);
/// impl Visit for Names {
///     fn record_debug(&mut self, field: &Field, _value: &dyn std::fmt::Debug) {
///         self.0.push(field.name());
///     }
/// }
///
/// let mut names = Names(Vec::new());
/// vantel::field::Value::record(&5u8, &Field::new("count", 0), &mut names);
/// assert_eq!(names.0, ["count"]);
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct Field {
    name: &'static str,
    index: usize,
}

impl Field {
    /// A field with the given name, at position `index` among the fields
    /// that its span or event declares.
    ///
    /// ```
    /// let f = vantel::field::Field::new("user.id", 2);
    /// assert_eq!((f.name(), f.index()), ("user.id", 2));
    /// ```
    pub const fn new(name: &'static str, index: usize) -> Field {
        Field { name, index }
    }

    /// The field's name, with dots for dotted names (`"user.id"`).
    ///
    /// ```
    /// assert_eq!(vantel::field::Field::new("a.b", 0).name(), "a.b");
    /// ```
    pub const fn name(&self) -> &'static str {
        self.name
    }

    /// The field's position among the fields that its span or event
    /// declares (the order in which the macro named them).
    ///
    /// ```
    /// assert_eq!(vantel::field::Field::new("a", 1).index(), 1);
    /// ```
    pub const fn index(&self) -> usize {
        self.index
    }
}

impl fmt::Display for Field {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.name)
    }
}

/// Receives field values with their types.
///
/// Only [`record_debug`](Visit::record_debug) must be written; every other
/// method falls back to it (`record_f32` through `record_f64`).
///
/// ```
/// use std::fmt::Debug;
/// use vantel::field::{Field, Value, Visit};
///
/// #[derive(Default)]
/// struct Kinds(Vec<String>);
/// impl Visit for Kinds {
///     fn record_u64(&mut self, f: &Field, v: u64) { self.0.push(format!("{f}: u64 {v}")); }
///     fn record_str(&mut self, f: &Field, v: &str) { self.0.push(format!("{f}: str {v}")); }
///     fn record_debug(&mut self, f: &Field, v: &dyn Debug) { self.0.push(format!("{f}: debug {v:?}")); }
/// }
///
/// let mut k = Kinds::default();
/// 7u16.record(&Field::new("n", 0), &mut k);
/// "hi".record(&Field::new("s", 1), &mut k);
/// vantel::field::debug('c').record(&Field::new("c", 2), &mut k);
/// true.record(&Field::new("b", 3), &mut k);
/// assert_eq!(k.0, ["n: u64 7", "s: str hi", "c: debug 'c'", "b: debug true"]);
/// ```
pub trait Visit {
    /// Records a value through its `Debug` formatting. Display values
    /// ([`display`], `%` in the macros) arrive here too, as a value whose
    /// `Debug` formatting prints the `Display` text.
    ///
    /// ```
    /// use vantel::field::{Field, Value, Visit};
    /// struct Seen(Vec<String>);
    /// impl Visit for Seen {
    ///     fn record_debug(&mut self, _: &Field, value: &dyn std::fmt::Debug) { self.0.push(format!("{value:?}")); }
    /// }
    /// let mut seen = Seen(Vec::new());
    /// vantel::field::debug('x').record(&Field::new("f", 0), &mut seen);
    /// assert_eq!(seen.0, ["'x'"]);
    /// ```
    fn record_debug(&mut self, field: &Field, value: &dyn fmt::Debug);

    /// Records a boolean.
    ///
    /// ```
    /// use vantel::field::{Field, Value, Visit};
    /// struct Seen(Vec<String>);
    /// impl Visit for Seen {
    ///     fn record_debug(&mut self, _: &Field, _: &dyn std::fmt::Debug) { self.0.push("other".into()); }
    ///     fn record_bool(&mut self, _: &Field, value: bool) { self.0.push(value.to_string()); }
    /// }
    /// let mut seen = Seen(Vec::new());
    /// true.record(&Field::new("f", 0), &mut seen);
    /// assert_eq!(seen.0, ["true"]);
    /// ```
    fn record_bool(&mut self, field: &Field, value: bool) {
        self.record_debug(field, &value)
    }

    /// Records a signed integer of at most 64 bits (and `isize`).
    ///
    /// ```
    /// use vantel::field::{Field, Value, Visit};
    /// struct Seen(Vec<String>);
    /// impl Visit for Seen {
    ///     fn record_debug(&mut self, _: &Field, _: &dyn std::fmt::Debug) { self.0.push("other".into()); }
    ///     fn record_i64(&mut self, _: &Field, value: i64) { self.0.push(value.to_string()); }
    /// }
    /// let mut seen = Seen(Vec::new());
    /// (-5i32).record(&Field::new("f", 0), &mut seen);
    /// assert_eq!(seen.0, ["-5"]);
    /// ```
    fn record_i64(&mut self, field: &Field, value: i64) {
        self.record_debug(field, &value)
    }

    /// Records an unsigned integer of at most 64 bits (and `usize`).
    ///
    /// ```
    /// use vantel::field::{Field, Value, Visit};
    /// struct Seen(Vec<String>);
    /// impl Visit for Seen {
    ///     fn record_debug(&mut self, _: &Field, _: &dyn std::fmt::Debug) { self.0.push("other".into()); }
    ///     fn record_u64(&mut self, _: &Field, value: u64) { self.0.push(value.to_string()); }
    /// }
    /// let mut seen = Seen(Vec::new());
    /// 5usize.record(&Field::new("f", 0), &mut seen);
    /// assert_eq!(seen.0, ["5"]);
    /// ```
    fn record_u64(&mut self, field: &Field, value: u64) {
        self.record_debug(field, &value)
    }

    /// Records an `i128`.
    ///
    /// ```
    /// use vantel::field::{Field, Value, Visit};
    /// struct Seen(Vec<String>);
    /// impl Visit for Seen {
    ///     fn record_debug(&mut self, _: &Field, _: &dyn std::fmt::Debug) { self.0.push("other".into()); }
    ///     fn record_i128(&mut self, _: &Field, value: i128) { self.0.push(value.to_string()); }
    /// }
    /// let mut seen = Seen(Vec::new());
    /// i128::MIN.record(&Field::new("f", 0), &mut seen);
    /// assert_eq!(seen.0, ["-170141183460469231731687303715884105728"]);
    /// ```
    fn record_i128(&mut self, field: &Field, value: i128) {
        self.record_debug(field, &value)
    }

    /// Records a `u128`.
    ///
    /// ```
    /// use vantel::field::{Field, Value, Visit};
    /// struct Seen(Vec<String>);
    /// impl Visit for Seen {
    ///     fn record_debug(&mut self, _: &Field, _: &dyn std::fmt::Debug) { self.0.push("other".into()); }
    ///     fn record_u128(&mut self, _: &Field, value: u128) { self.0.push(value.to_string()); }
    /// }
    /// let mut seen = Seen(Vec::new());
    /// u128::MAX.record(&Field::new("f", 0), &mut seen);
    /// assert_eq!(seen.0, ["340282366920938463463374607431768211455"]);
    /// ```
    fn record_u128(&mut self, field: &Field, value: u128) {
        self.record_debug(field, &value)
    }

    /// Records an `f64`.
    ///
    /// ```
    /// use vantel::field::{Field, Value, Visit};
    /// struct Seen(Vec<String>);
    /// impl Visit for Seen {
    ///     fn record_debug(&mut self, _: &Field, _: &dyn std::fmt::Debug) { self.0.push("other".into()); }
    ///     fn record_f64(&mut self, _: &Field, value: f64) { self.0.push(value.to_string()); }
    /// }
    /// let mut seen = Seen(Vec::new());
    /// 0.25f64.record(&Field::new("f", 0), &mut seen);
    /// assert_eq!(seen.0, ["0.25"]);
    /// ```
    fn record_f64(&mut self, field: &Field, value: f64) {
        self.record_debug(field, &value)
    }

    /// Records an `f32`; by default as the same number widened to `f64`.
    ///
    /// ```
    /// use vantel::field::{Field, Value, Visit};
    /// struct Seen(Vec<String>);
    /// impl Visit for Seen {
    ///     fn record_debug(&mut self, _: &Field, _: &dyn std::fmt::Debug) { self.0.push("other".into()); }
    ///     fn record_f32(&mut self, _: &Field, value: f32) { self.0.push(value.to_string()); }
    /// }
    /// let mut seen = Seen(Vec::new());
    /// 0.1f32.record(&Field::new("f", 0), &mut seen);
    /// assert_eq!(seen.0, ["0.1"]);
    /// ```
    fn record_f32(&mut self, field: &Field, value: f32) {
        self.record_f64(field, f64::from(value))
    }

    /// Records a string.
    ///
    /// ```
    /// use vantel::field::{Field, Value, Visit};
    /// struct Seen(Vec<String>);
    /// impl Visit for Seen {
    ///     fn record_debug(&mut self, _: &Field, _: &dyn std::fmt::Debug) { self.0.push("other".into()); }
    ///     fn record_str(&mut self, _: &Field, value: &str) { self.0.push(value.to_owned()); }
    /// }
    /// let mut seen = Seen(Vec::new());
    /// String::from("hi").record(&Field::new("f", 0), &mut seen);
    /// assert_eq!(seen.0, ["hi"]);
    /// ```
    fn record_str(&mut self, field: &Field, value: &str) {
        self.record_debug(field, &value)
    }
}

/// A value that can be recorded as a field.
///
/// Implemented for `bool`, every integer type, `f32`, `f64`, `str`,
/// `String`, the `NonZero*` integers, `Wrapping<T>`, `Option<T>` (nothing is
/// recorded for `None`), format arguments, references to values, and the
/// wrappers [`DebugValue`], [`DisplayValue`] and [`Empty`].
///
/// ```
/// use vantel::field::{Field, Value, Visit};
///
/// struct Celsius(f64);
/// impl Value for Celsius {
///     fn record(&self, field: &Field, visitor: &mut dyn Visit) {
///         visitor.record_f64(field, self.0)
///     }
/// }
///
/// let (_, captured) = vantel::capture::run(|| vantel::info!(temp = Celsius(21.5)));
/// assert_eq!(captured.events[0].field("temp"), Some("21.5"));
/// ```
pub trait Value {
    /// Hands the value to `visitor` under the name `field`.
    ///
    /// ```
    /// use vantel::field::{Field, Value, Visit};
    /// struct Name(Option<&'static str>);
    /// impl Visit for Name {
    ///     fn record_debug(&mut self, f: &Field, _: &dyn std::fmt::Debug) { self.0 = Some(f.name()); }
    /// }
    /// let mut n = Name(None);
    /// 'c'.to_string().record(&Field::new("letter", 0), &mut n);
    /// assert_eq!(n.0, Some("letter"));
    /// ```
    fn record(&self, field: &Field, visitor: &mut dyn Visit);
}

macro_rules! value_as {
    ($method:ident as $wide:ty: $($t:ty),*) => {$(
        impl Value for $t {
            fn record(&self, field: &Field, visitor: &mut dyn Visit) {
                // Widening integer conversions only: every type listed fits.
                visitor.$method(field, *self as $wide)
            }
        }
    )*};
}

value_as!(record_i64 as i64: i8, i16, i32, i64, isize);
value_as!(record_u64 as u64: u8, u16, u32, u64, usize);
value_as!(record_i128 as i128: i128);
value_as!(record_u128 as u128: u128);
value_as!(record_f64 as f64: f64);
value_as!(record_f32 as f32: f32);

macro_rules! value_nonzero {
    ($($t:ty),*) => {$(
        impl Value for $t {
            fn record(&self, field: &Field, visitor: &mut dyn Visit) {
                self.get().record(field, visitor)
            }
        }
    )*};
}

value_nonzero!(
    num::NonZeroU8,
    num::NonZeroU16,
    num::NonZeroU32,
    num::NonZeroU64,
    num::NonZeroU128,
    num::NonZeroUsize,
    num::NonZeroI8,
    num::NonZeroI16,
    num::NonZeroI32,
    num::NonZeroI64,
    num::NonZeroI128,
    num::NonZeroIsize
);

impl Value for bool {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        visitor.record_bool(field, *self)
    }
}

impl Value for str {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        visitor.record_str(field, self)
    }
}

impl Value for String {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        visitor.record_str(field, self)
    }
}

impl<T: Value> Value for num::Wrapping<T> {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        self.0.record(field, visitor)
    }
}

impl<T: Value> Value for Option<T> {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        if let Some(v) = self {
            v.record(field, visitor)
        }
    }
}

impl<T: Value + ?Sized> Value for &T {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        (**self).record(field, visitor)
    }
}

impl<T: Value + ?Sized> Value for &mut T {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        (**self).record(field, visitor)
    }
}

impl<T: Value + ?Sized> Value for Box<T> {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        (**self).record(field, visitor)
    }
}

impl Value for fmt::Arguments<'_> {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        // The `Debug` formatting of format arguments is the formatted text.
        visitor.record_debug(field, self)
    }
}

/// Declares a field without recording a value; the value can be recorded
/// later with [`Span::record`](crate::Span::record).
///
/// ```
/// let (_, captured) = vantel::capture::run(|| {
///     let span = vantel::info_span!("req", status = vantel::field::Empty, other = vantel::field::Empty);
///     span.record("status", 200u16);
/// });
/// let span = captured.span("req");
/// assert_eq!(span.field("other"), None);
/// assert!(span.has_field("status"));
/// assert_eq!(span.field("status"), Some("200"));
/// ```
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct Empty;

impl Value for Empty {
    fn record(&self, _field: &Field, _visitor: &mut dyn Visit) {}
}

/// A value recorded through its `Debug` formatting; made by [`debug`].
///
/// ```
/// let v = vantel::field::debug(vec![1, 2]);
/// assert_eq!(format!("{v:?}"), "[1, 2]");
/// ```
///
/// It keeps the `Debug` formatting of `T` that [`debug`] found, so that it
/// is a [`Value`] whatever `T` is: a value without `Debug` fails only the
/// bound of [`debug`], with one error that says so.
#[derive(Clone, Copy)]
pub struct DebugValue<T> {
    value: T,
    fmt: fn(&T, &mut fmt::Formatter<'_>) -> fmt::Result,
}

/// What [`debug`] asks of a value: `Debug` formatting. Every `Debug` type
/// has it; a trait of its own so that a value without it, such as a
/// parameter that `#[instrument]` records, gets an error that says how to
/// skip it or make it recordable.
#[diagnostic::on_unimplemented(
    message = "`{Self}` cannot be recorded as a field: it does not implement `Debug`",
    label = "recorded through its `Debug` formatting",
    note = "to leave a parameter out of the span, list it in `#[instrument(skip(...))]`; to record it, add `#[derive(Debug)]` to its type"
)]
pub trait DebugField: fmt::Debug {}

impl<T: ?Sized + fmt::Debug> DebugField for T {}

/// A value recorded through its `Display` formatting; made by [`display`].
///
/// ```
/// let v = vantel::field::display(std::net::Ipv4Addr::LOCALHOST);
/// assert_eq!(v.to_string(), "127.0.0.1");
/// ```
#[derive(Clone, Copy)]
pub struct DisplayValue<T>(T);

/// Wraps `value` so that it is recorded through its `Debug` formatting.
///
/// The macros' `?` marker (`a = ?expr`, `?a`) is shorthand for
/// `debug(&expr)`.
///
/// ```
/// #[derive(Debug)]
/// struct Point { x: i32 }
/// let p = Point { x: 1 };
/// let (_, captured) = vantel::capture::run(|| vantel::info!(p = vantel::field::debug(&p), q = ?p));
/// assert_eq!(captured.events[0].field("p"), Some("Point { x: 1 }"));
/// assert_eq!(captured.events[0].field("q"), Some("Point { x: 1 }"));
/// ```
pub fn debug<T: DebugField>(value: T) -> DebugValue<T> {
    DebugValue { value, fmt: <T as fmt::Debug>::fmt }
}

/// Wraps `value` so that it is recorded through its `Display` formatting.
///
/// The macros' `%` marker (`a = %expr`, `%a`) is shorthand for
/// `display(&expr)`.
///
/// ```
/// let addr = std::net::Ipv4Addr::new(10, 0, 0, 1);
/// let (_, captured) = vantel::capture::run(|| vantel::info!(a = vantel::field::display(addr), b = %addr));
/// assert_eq!(captured.events[0].field("a"), Some("10.0.0.1"));
/// assert_eq!(captured.events[0].field("b"), Some("10.0.0.1"));
/// ```
pub fn display<T: fmt::Display>(value: T) -> DisplayValue<T> {
    DisplayValue(value)
}

impl<T> Value for DebugValue<T> {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        visitor.record_debug(field, self)
    }
}

impl<T: fmt::Display> Value for DisplayValue<T> {
    fn record(&self, field: &Field, visitor: &mut dyn Visit) {
        visitor.record_debug(field, self)
    }
}

impl<T> fmt::Debug for DebugValue<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        (self.fmt)(&self.value, f)
    }
}

impl<T: fmt::Display> fmt::Debug for DisplayValue<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        self.0.fmt(f)
    }
}

impl<T: fmt::Display> fmt::Display for DisplayValue<T> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        self.0.fmt(f)
    }
}

/// The values of one span, event or record, beside the names of their
/// fields.
///
/// ```
/// use vantel::field::{Field, ValueSet, Value, Visit};
///
/// struct Text(String);
/// impl Visit for Text {
///     fn record_debug(&mut self, f: &Field, v: &dyn std::fmt::Debug) {
///         self.0 += &format!("{f}={v:?};");
///     }
/// }
///
/// let values: [&dyn Value; 2] = [&1u8, &vantel::field::Empty];
/// let set = ValueSet::new(&["a", "b"], &values);
/// let mut text = Text(String::new());
/// set.record(&mut text);
/// assert_eq!(text.0, "a=1;");
/// assert_eq!(set.len(), 2);
/// ```
#[derive(Clone, Copy)]
pub struct ValueSet<'a> {
    names: &'static [&'static str],
    values: &'a [&'a dyn Value],
    first_index: usize,
}

impl<'a> ValueSet<'a> {
    /// Pairs `names` with `values`, position by position; extra entries of
    /// the longer list are ignored.
    ///
    /// ```
    /// let set = vantel::field::ValueSet::new(&["x"], &[&1u8]);
    /// assert!(!set.is_empty());
    /// ```
    pub fn new(names: &'static [&'static str], values: &'a [&'a dyn Value]) -> ValueSet<'a> {
        ValueSet { names, values, first_index: 0 }
    }

    /// A set of one value for the field at position `index` of `names`.
    pub(crate) fn single(names: &'static [&'static str], index: usize, value: &'a [&'a dyn Value]) -> ValueSet<'a> {
        ValueSet { names: &names[index..=index], values: value, first_index: index }
    }

    /// How many fields the set holds.
    ///
    /// ```
    /// assert_eq!(vantel::field::ValueSet::new(&["a", "b"], &[&1u8, &2u8]).len(), 2);
    /// ```
    pub fn len(&self) -> usize {
        self.names.len().min(self.values.len())
    }

    /// Whether the set holds no field.
    ///
    /// ```
    /// assert!(vantel::field::ValueSet::new(&[], &[]).is_empty());
    /// ```
    pub fn is_empty(&self) -> bool {
        self.len() == 0
    }

    /// The fields and their values, in order.
    ///
    /// ```
    /// let set = vantel::field::ValueSet::new(&["a", "b"], &[&1u8, &true]);
    /// let names: Vec<_> = set.iter().map(|(f, _)| f.name()).collect();
    /// assert_eq!(names, ["a", "b"]);
    /// ```
    pub fn iter(&self) -> impl Iterator<Item = (Field, &'a dyn Value)> + 'a {
        let first = self.first_index;
        self.names
            .iter()
            .zip(self.values.iter())
            .enumerate()
            .map(move |(i, (name, value))| (Field::new(name, first + i), *value))
    }

    /// Hands every value to `visitor`, in order. Fields declared
    /// [`Empty`] are skipped.
    ///
    /// ```
    /// # use vantel::field::*;
    /// struct Count(usize);
    /// impl Visit for Count {
    ///     fn record_debug(&mut self, _: &Field, _: &dyn std::fmt::Debug) { self.0 += 1; }
    /// }
    /// let mut c = Count(0);
    /// ValueSet::new(&["a", "b"], &[&1u8, &Empty]).record(&mut c);
    /// assert_eq!(c.0, 1);
    /// ```
    pub fn record(&self, visitor: &mut dyn Visit) {
        for (field, value) in self.iter() {
            value.record(&field, visitor);
        }
    }
}

impl fmt::Debug for ValueSet<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        struct Collect<'f, 'g> {
            map: fmt::DebugMap<'f, 'g>,
        }
        impl Visit for Collect<'_, '_> {
            fn record_debug(&mut self, field: &Field, value: &dyn fmt::Debug) {
                self.map.entry(&field.name(), value);
            }
        }
        let mut c = Collect { map: f.debug_map() };
        self.record(&mut c);
        c.map.finish()
    }
}
