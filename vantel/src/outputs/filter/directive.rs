//! One directive and its text: `level`, `target`, `target=level`,
//! `target[span{field=value,...}]=level`, and the errors that say what was
//! expected where.

use super::LevelSetting;
use crate::fmt::{parse_level, shown};
use crate::outputs::json::OwnedValue;
use crate::{Level, Metadata};
use core::fmt;
use core::str::FromStr;

/// One directive: an optional target, an optional span selector and a
/// level.
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Directive {
    pub(super) target: Option<String>,
    pub(super) span: Option<SpanSelector>,
    pub(super) level: LevelSetting,
}

/// The `[name{field=value,...}]` part of a directive.
#[derive(Clone, Debug, PartialEq, Eq)]
pub(super) struct SpanSelector {
    name: Option<String>,
    fields: Vec<FieldMatch>,
}

/// `field=value` (the recorded text must be `value`) or `field` (the field
/// must have a value).
#[derive(Clone, Debug, PartialEq, Eq)]
struct FieldMatch {
    name: String,
    value: Option<String>,
    /// `value` as `Debug` writes a string, which is the text of a string
    /// recorded with `?`.
    debug_quoted: Option<String>,
}

impl FieldMatch {
    fn matches(&self, recorded: &[(&'static str, OwnedValue)]) -> bool {
        recorded.iter().any(|(name, recorded)| {
            *name == self.name
                && match &self.value {
                    None => true,
                    Some(value) => self.matches_value(value, recorded),
                }
        })
    }

    /// Whether the text the outputs show for `recorded` is `value`; a
    /// string recorded through `Debug` may also show with its quotes.
    fn matches_value(&self, value: &str, recorded: &OwnedValue) -> bool {
        let mut text = String::new();
        let shown = match recorded {
            OwnedValue::Str(s) => s,
            OwnedValue::Text(s) => {
                if self.debug_quoted.as_ref() == Some(s) {
                    return true;
                }
                s
            }
            OwnedValue::Bool(b) => display(&mut text, b),
            OwnedValue::I64(n) => display(&mut text, n),
            OwnedValue::U64(n) => display(&mut text, n),
            OwnedValue::I128(n) => display(&mut text, n),
            OwnedValue::U128(n) => display(&mut text, n),
            OwnedValue::F64(x) => display(&mut text, x),
            OwnedValue::F32(x) => display(&mut text, x),
        };
        shown == value
    }
}

fn display<'a>(buf: &'a mut String, value: &dyn fmt::Display) -> &'a str {
    let _ = fmt::Write::write_fmt(buf, format_args!("{value}"));
    buf
}

impl Directive {
    /// The target the directive covers (with the targets below it); `None`
    /// for a bare level.
    ///
    /// ```
    /// let d: vantel::filter::Directive = "app::db=trace".parse().unwrap();
    /// assert_eq!(d.target(), Some("app::db"));
    /// ```
    pub fn target(&self) -> Option<&str> {
        self.target.as_deref()
    }

    /// The span name the directive covers, if it names one.
    ///
    /// ```
    /// let d: vantel::filter::Directive = "[load]=debug".parse().unwrap();
    /// assert_eq!(d.span(), Some("load"));
    /// ```
    pub fn span(&self) -> Option<&str> {
        self.span.as_ref()?.name.as_deref()
    }

    /// The fields the spans must have, with the text each value must have
    /// (`None`: any value).
    ///
    /// ```
    /// let d: vantel::filter::Directive = r#"[handle{method=PUT,path="/a b",user}]=debug"#.parse().unwrap();
    /// let fields: Vec<_> = d.fields().collect();
    /// assert_eq!(fields, [("method", Some("PUT")), ("path", Some("/a b")), ("user", None)]);
    /// ```
    pub fn fields(&self) -> impl Iterator<Item = (&str, Option<&str>)> {
        self.span.iter().flat_map(|s| s.fields.iter()).map(|f| (f.name.as_str(), f.value.as_deref()))
    }

    /// The level; `None` is `off`.
    ///
    /// ```
    /// let d: vantel::filter::Directive = "hyper=off".parse().unwrap();
    /// assert_eq!(d.level(), None);
    /// ```
    pub fn level(&self) -> Option<Level> {
        self.level
    }

    /// Whether the directive names spans (by name, by field values, or
    /// both).
    pub(super) fn selects_spans(&self) -> bool {
        self.span.is_some()
    }

    /// Whether the directive needs the values of a span's fields.
    pub(super) fn selects_values(&self) -> bool {
        self.span.as_ref().is_some_and(|s| !s.fields.is_empty())
    }

    pub(super) fn field_names(&self) -> impl Iterator<Item = &str> {
        self.fields().map(|(name, _)| name)
    }

    /// Whether the directive covers a span or an event from its metadata
    /// alone: a directive on field values covers nothing here.
    pub(super) fn covers(&self, metadata: &Metadata) -> bool {
        !self.selects_values() && self.covers_metadata(metadata)
    }

    /// Whether the directive selects by values and may cover a span with
    /// this metadata, depending on its values.
    pub(super) fn may_cover_by_values(&self, metadata: &Metadata) -> bool {
        self.selects_values() && self.covers_metadata(metadata)
    }

    /// Whether the directive covers a span with these recorded values.
    pub(super) fn covers_with(&self, metadata: &Metadata, recorded: &[(&'static str, OwnedValue)]) -> bool {
        self.covers_metadata(metadata) && self.span.as_ref().map_or(true, |s| s.fields.iter().all(|f| f.matches(recorded)))
    }

    /// Whether the span name and the target cover this metadata, whatever
    /// the values.
    fn covers_metadata(&self, metadata: &Metadata) -> bool {
        if let Some(span) = &self.span {
            if !metadata.kind().is_span() || span.name.as_ref().is_some_and(|n| metadata.name() != n) {
                return false;
            }
        }
        self.target.as_ref().map_or(true, |t| target_within(metadata.target(), t))
    }

    /// Longer targets first; then a span selector, then more fields.
    pub(super) fn specificity(&self) -> (usize, bool, usize) {
        let fields = self.span.as_ref().map_or(0, |s| s.fields.len());
        (self.target.as_ref().map_or(0, String::len), self.span.is_some(), fields)
    }

    /// What two directives must share for one to shadow the other.
    pub(super) fn selector(&self) -> (&Option<String>, &Option<SpanSelector>) {
        (&self.target, &self.span)
    }
}

/// Whether `target` is `prefix` or a module path below it.
pub(super) fn target_within(target: &str, prefix: &str) -> bool {
    match target.strip_prefix(prefix) {
        Some(rest) => rest.is_empty() || rest.starts_with("::") || prefix.ends_with("::"),
        None => false,
    }
}

/// A directive that could not be read: the directive's text, where it went
/// wrong and what was expected there.
///
/// ```
/// let err = "app=loud".parse::<vantel::filter::Directive>().unwrap_err();
/// assert_eq!(err.directive(), "app=loud");
/// assert_eq!(err.position(), 5);
/// assert_eq!(
///     err.to_string(),
///     r#"bad directive "app=loud" at character 5: expected a level (trace, debug, info, warn, error, off)"#
/// );
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct DirectiveError {
    directive: String,
    position: usize,
    expected: String,
}

impl DirectiveError {
    /// The directive as written.
    ///
    /// ```
    /// let err = "=info".parse::<vantel::filter::Directive>().unwrap_err();
    /// assert_eq!(err.directive(), "=info");
    /// ```
    pub fn directive(&self) -> &str {
        &self.directive
    }

    /// Where in the directive it went wrong: the number of the character,
    /// the first being 1 (one past the last at the end).
    ///
    /// ```
    /// let err = "[load".parse::<vantel::filter::Directive>().unwrap_err();
    /// assert_eq!(err.position(), 6);
    /// ```
    pub fn position(&self) -> usize {
        self.position
    }

    /// What was expected there.
    ///
    /// ```
    /// let err = "=info".parse::<vantel::filter::Directive>().unwrap_err();
    /// assert_eq!(err.expected(), "expected a target or a span `[name]` before `=`");
    /// ```
    pub fn expected(&self) -> &str {
        &self.expected
    }
}

impl fmt::Display for DirectiveError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "bad directive \"{}\" at character {}: {}", shown(&self.directive), self.position, self.expected)
    }
}

impl std::error::Error for DirectiveError {}

const LEVELS: &str = "trace, debug, info, warn, error, off";

/// Characters that end a target, a span name or a field name.
fn ends_name(c: char) -> bool {
    c.is_whitespace() || "=[]{},\"".contains(c)
}

/// Reads a directive left to right, knowing where it is.
struct Reader<'a> {
    text: &'a str,
    at: usize,
}

type Expected = (usize, String);

impl<'a> Reader<'a> {
    fn peek(&self) -> Option<char> {
        self.text[self.at..].chars().next()
    }

    fn skip_spaces(&mut self) {
        let rest = &self.text[self.at..];
        self.at += rest.len() - rest.trim_start().len();
    }

    fn eat(&mut self, c: char) -> bool {
        let found = self.peek() == Some(c);
        if found {
            self.at += c.len_utf8();
        }
        found
    }

    /// A name: a run of characters that [`ends_name`] accepts; may be empty.
    fn name(&mut self) -> &'a str {
        let rest = &self.text[self.at..];
        let len = rest.find(ends_name).unwrap_or(rest.len());
        self.at += len;
        &rest[..len]
    }

    /// An error at the reader's place.
    fn expected(&self, what: impl Into<String>) -> Expected {
        (self.at, what.into())
    }

    /// `[name{fields}]`, after the `[`.
    fn span_selector(&mut self) -> Result<SpanSelector, Expected> {
        let name = self.name();
        let fields = if self.eat('{') { self.fields()? } else { Vec::new() };
        if !self.eat(']') {
            let what = if fields.is_empty() { "expected `{field=value}` or `]` closing the span" } else { "expected `]`" };
            return Err(self.expected(what));
        }
        if name.is_empty() && fields.is_empty() {
            return Err((self.at - 1, "expected a span name or `{field=value}` inside `[...]`".to_owned()));
        }
        Ok(SpanSelector { name: (!name.is_empty()).then(|| name.to_owned()), fields })
    }

    /// `field=value, field, ...}` after the `{`.
    fn fields(&mut self) -> Result<Vec<FieldMatch>, Expected> {
        let mut fields = Vec::new();
        loop {
            self.skip_spaces();
            let name = self.name();
            if name.is_empty() {
                return Err(self.expected("expected a field name"));
            }
            self.skip_spaces();
            let value = if self.eat('=') { Some(self.value()?) } else { None };
            let debug_quoted = value.as_ref().map(|v| format!("{v:?}"));
            fields.push(FieldMatch { name: name.to_owned(), value, debug_quoted });
            self.skip_spaces();
            if self.eat('}') {
                return Ok(fields);
            }
            if !self.eat(',') {
                return Err(self.expected("expected `,` or `}` after a field"));
            }
        }
    }

    /// A value: a word (up to a space, `,`, `}` or `]`), or `"text"` with
    /// `\"` and `\\` for any other text.
    fn value(&mut self) -> Result<String, Expected> {
        self.skip_spaces();
        if !self.eat('"') {
            let word = self.name();
            if word.is_empty() {
                return Err(self.expected("expected a value (`\"...\"` for one with spaces, commas or brackets)"));
            }
            return Ok(word.to_owned());
        }
        let mut value = String::new();
        let mut chars = self.text[self.at..].char_indices();
        while let Some((i, c)) = chars.next() {
            match c {
                '"' => {
                    self.at += i + 1;
                    return Ok(value);
                }
                '\\' => match chars.next() {
                    Some((_, c @ ('"' | '\\'))) => value.push(c),
                    _ => return Err((self.at + i, "expected `\\\"` or `\\\\` after `\\`".to_owned())),
                },
                c => value.push(c),
            }
        }
        Err((self.text.len(), "expected `\"` closing the value".to_owned()))
    }
}

/// Reads one directive of the already trimmed `s`.
fn parse(s: &str) -> Result<Directive, Expected> {
    let mut r = Reader { text: s, at: 0 };
    let target = r.name();
    r.skip_spaces();
    let span = if r.eat('[') { Some(r.span_selector()?) } else { None };
    r.skip_spaces();
    let selected = !target.is_empty() || span.is_some();
    if !selected && r.peek() != Some('=') {
        return Err(r.expected(format!("expected a level ({LEVELS}), a target or a span `[name]`")));
    }
    if r.peek().is_none() {
        if span.is_none() {
            if let Ok(level) = parse_level(target) {
                return Ok(Directive { target: None, span: None, level });
            }
        }
        // A target or a span alone: everything it covers.
        let target = (!target.is_empty()).then(|| target.to_owned());
        return Ok(Directive { target, span, level: Some(Level::TRACE) });
    }
    if !r.eat('=') {
        let what = if span.is_some() { "expected `=` and a level" } else { "expected `=` and a level, or `[` and a span" };
        return Err(r.expected(what));
    }
    if !selected {
        return Err((0, "expected a target or a span `[name]` before `=`".to_owned()));
    }
    r.skip_spaces();
    let level = parse_level(&s[r.at..]).map_err(|_| r.expected(format!("expected a level ({LEVELS})")))?;
    Ok(Directive { target: (!target.is_empty()).then(|| target.to_owned()), span, level })
}

impl FromStr for Directive {
    type Err = DirectiveError;

    /// Reads one directive: `level`, `target`, `target=level`,
    /// `[span]=level`, `target[span]=level`, `[span{field=value}]=level` or
    /// `[{field=value}]=level`; a selector without `=level` covers every
    /// level. Spaces around the directive, around `=` and inside `{...}`
    /// are ignored.
    fn from_str(text: &str) -> Result<Directive, DirectiveError> {
        let s = text.trim();
        parse(s).map_err(|(at, expected)| DirectiveError {
            directive: s.to_owned(),
            position: s[..at].chars().count() + 1,
            expected,
        })
    }
}

/// Splits a list of directives at the commas that are not inside `{...}` or
/// a quoted value (a comma cannot be part of a directive elsewhere, so a
/// lone `[` does not take the rest of the list with it).
pub(super) fn split_list(text: &str) -> impl Iterator<Item = &str> {
    let mut depth = 0usize;
    let mut quoted = false;
    let mut escaped = false;
    let mut start = 0;
    let mut parts = Vec::new();
    for (i, c) in text.char_indices() {
        match c {
            _ if escaped => escaped = false,
            '\\' if quoted => escaped = true,
            '"' => quoted = !quoted,
            '{' if !quoted => depth += 1,
            '}' if !quoted => depth = depth.saturating_sub(1),
            ',' if !quoted && depth == 0 => {
                parts.push(&text[start..i]);
                start = i + 1;
            }
            _ => {}
        }
    }
    parts.push(&text[start..]);
    parts.into_iter()
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn targets_cover_their_module_paths() {
        let cases: &[(&str, &str, bool)] = &[
            ("app", "app", true),
            ("app::db", "app", true),
            ("app::db::pool", "app::db", true),
            ("application", "app", false),
            ("ap", "app", false),
            ("other::app", "app", false),
            ("app::db", "app::", true),
        ];
        for &(target, prefix, want) in cases {
            assert_eq!(target_within(target, prefix), want, "{target} within {prefix}");
        }
    }

    #[test]
    fn lists_split_outside_brackets_and_quotes() {
        let parts: Vec<&str> = split_list(r#"info,[h{a=1,b="x,}"}]=debug,[x=trace,app=warn"#).collect();
        assert_eq!(parts, ["info", r#"[h{a=1,b="x,}"}]=debug"#, "[x=trace", "app=warn"]);
    }
}
