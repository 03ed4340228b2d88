//! Which spans and events an output keeps: levels per target, from
//! directives like `warn,app=debug,app::db=trace,[load]=debug`.
//!
//! A [`Filter`] is a list of comma-separated directives:
//!
//! | directive | means |
//! |---|---|
//! | `info` | the level for every target that no other directive names |
//! | `app::db=trace` | the level for target `app::db` and the targets below it (`app::db::pool`) |
//! | `app::store` | a target alone: every level for it (the same as `app::store=trace`) |
//! | `hyper=off` | nothing from `hyper` and below |
//! | `[load]=debug` | the level for spans named `load` and for the events inside them |
//! | `app[load]=debug` | the same, for spans named `load` whose target is `app` or below |
//! | `[handle{method=PUT}]=debug` | the level for the events inside spans named `handle` whose field `method` shows as `PUT` |
//! | `[{user=ann,id=7}]=trace` | the same for spans of any name whose fields `user` and `id` show as `ann` and `7` (every field listed must match) |
//! | `[handle{user}]=debug` | the same for spans named `handle` that have a value for `user` |
//!
//! A level is `trace`, `debug`, `info`, `warn`, `error` or `off`, in any
//! case. A target names a module path: `app` covers `app` and `app::db`,
//! but not `application`. When several directives cover a span or an
//! event, the one with the longest target wins, and of two with the same
//! target the one naming a span (and of those the one with more fields).
//! An event inside spans takes its level
//! from the innermost of them that a span directive covers, if any. Spans
//! inside such a span keep their own level, and a span that its directive
//! turns off is not seen, so the events in it follow their own target. Without a bare level, targets
//! that no directive names get [`DEFAULT_LEVEL`](crate::fmt::DEFAULT_LEVEL).
//!
//! # Field values
//!
//! A field's value matches when the text the outputs show for it is the
//! directive's value: `method=PUT` matches a string `"PUT"` (recorded as
//! `method = "PUT"`, or through `Debug`, which shows `"PUT"` with its
//! quotes), a value whose `Debug` or `Display` text is `PUT`, and
//! `status=404` the integer 404. Values given when the span is made and
//! recorded later with [`Span::record`](crate::Span::record) both count. A
//! value is a word (no spaces, commas, quotes or brackets), or quoted:
//! `path="/a b"`, with `\"` and `\\` inside. A span's own level is decided
//! before its values are known, so a directive on values sets the level of
//! the events inside the spans it matches, not of the spans themselves;
//! and only outputs that keep span values apply it: the console, JSON
//! lines, and anything behind a [`Filtered`]. A [`Filtered`] formats and
//! keeps only the values of the fields named by the directives that may
//! cover the span (by its name and target), and none when no directive
//! names a field: a filter without field values costs what it did.
//!
//! A directive that cannot be read is refused with what was expected at
//! which character:
//!
//! ```
//! let err = "app=loud".parse::<vantel::filter::Filter>().unwrap_err();
//! assert_eq!(
//!     err.to_string(),
//!     r#"bad directive "app=loud" at character 5: expected a level (trace, debug, info, warn, error, off)"#
//! );
//! ```
//!
//! ```
//! use vantel::filter::Filter;
//! use vantel::{Kind, Level, Metadata};
//!
//! let filter: Filter = "warn,app=debug,app::db=trace,hyper=off".parse().unwrap();
//! let at = |target, level| filter.enabled(&Metadata::new("e", target, level, Kind::EVENT, &[]));
//! assert!(at("app::db::pool", Level::TRACE));
//! assert!(at("app::web", Level::DEBUG) && !at("app::web", Level::TRACE));
//! assert!(at("other", Level::WARN) && !at("other", Level::INFO));
//! assert!(!at("hyper", Level::ERROR));
//! assert_eq!(filter.max_level(), Some(Level::TRACE));
//! ```
//!
//! [`Filter::parse_lossy`] keeps the good directives of a list that has bad
//! ones and returns the errors, which is what
//! [`fmt::init`](crate::fmt::init) does with `VANTEL_LOG`. A filter is put
//! in front of any subscriber with [`Filtered`] (or
//! [`SubscriberExt::with_filter`]), for example for one output of a
//! [`Fanout`](crate::subscriber::Fanout).

mod directive;

pub use directive::{Directive, DirectiveError};

use crate::outputs::json::{self, Fields, OwnedValue, SpanMap};
use crate::field::{Field, ValueSet};
use crate::subscriber::{Attributes, Closing, Event, Record, Subscriber};
use crate::{Id, Level, Metadata};
use core::fmt;
use core::str::FromStr;
use crate::core::lock;
use std::sync::Mutex;

/// A level setting: `None` is `off`.
type LevelSetting = Option<Level>;

/// Levels per target; see the [module documentation](self).
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct Filter {
    /// Most specific first, so that the first one that covers a span or an
    /// event decides.
    directives: Vec<Directive>,
    default: LevelSetting,
    max: LevelSetting,
    /// Whether a directive names a span: events then depend on the spans
    /// they are in.
    by_span: bool,
    /// Whether a directive selects spans by field values: those values are
    /// then kept per span.
    by_values: bool,
}

impl Default for Filter {
    /// Everything at [`DEFAULT_LEVEL`](crate::fmt::DEFAULT_LEVEL).
    fn default() -> Filter {
        Filter::from_level(crate::fmt::DEFAULT_LEVEL)
    }
}

impl Filter {
    /// Everything at `level` (`None`: nothing).
    ///
    /// ```
    /// use vantel::{filter::Filter, Level};
    /// assert_eq!(Filter::from_level(Level::WARN).max_level(), Some(Level::WARN));
    /// assert_eq!(Filter::from_level(None).max_level(), None);
    /// ```
    pub fn from_level(level: impl Into<Option<Level>>) -> Filter {
        Filter::from_directives(level.into(), Vec::new())
    }

    /// A filter from directives in the order they were given: of two with
    /// the same selector, the later one wins, and the last bare level is the
    /// default.
    fn from_directives(default: LevelSetting, mut given: Vec<Directive>) -> Filter {
        given.reverse();
        Filter::from_winners_first(default, given)
    }

    /// A filter from directives listed winners first among equals.
    fn from_winners_first(mut default: LevelSetting, mut directives: Vec<Directive>) -> Filter {
        if let Some(bare) = directives.iter().find(|d| d.target.is_none() && !d.selects_spans()) {
            default = bare.level;
        }
        directives.retain(|d| d.target.is_some() || d.selects_spans());
        // A directive shadowed by a winner with the same selector never
        // decides anything; dropping it keeps the maximum level honest.
        let mut kept: Vec<Directive> = Vec::with_capacity(directives.len());
        for d in directives {
            if !kept.iter().any(|k| k.selector() == d.selector()) {
                kept.push(d);
            }
        }
        let mut directives = kept;
        // Stable: equals keep their order, so the winner stays first.
        directives.sort_by_key(|d| core::cmp::Reverse(d.specificity()));
        let max = directives.iter().map(|d| d.level).max().unwrap_or(None).max(default);
        let by_span = directives.iter().any(Directive::selects_spans);
        let by_values = directives.iter().any(Directive::selects_values);
        Filter { directives, default, max, by_span, by_values }
    }

    /// Reads a comma-separated list of directives, keeping the good ones:
    /// returns the filter and an error for each bad directive. Empty
    /// entries are ignored; a comma inside `[...]` belongs to the span
    /// selector.
    ///
    /// ```
    /// use vantel::{filter::Filter, Level};
    /// let (filter, errors) = Filter::parse_lossy("debug,app=loud,,db=trace");
    /// assert_eq!(errors.len(), 1);
    /// assert_eq!(errors[0].directive(), "app=loud");
    /// assert_eq!(filter, "debug,db=trace".parse().unwrap());
    /// ```
    pub fn parse_lossy(text: &str) -> (Filter, Vec<DirectiveError>) {
        let mut directives = Vec::new();
        let mut errors = Vec::new();
        for part in directive::split_list(text).filter(|p| !p.trim().is_empty()) {
            match part.parse::<Directive>() {
                Ok(d) => directives.push(d),
                Err(e) => errors.push(e),
            }
        }
        (Filter::from_directives(Some(crate::fmt::DEFAULT_LEVEL), directives), errors)
    }

    /// Sets the level for targets that no directive names.
    ///
    /// ```
    /// use vantel::{filter::Filter, Level};
    /// let f = Filter::from_level(Level::INFO).with_default(Level::ERROR);
    /// assert_eq!(f.max_level(), Some(Level::ERROR));
    /// ```
    pub fn with_default(self, level: impl Into<Option<Level>>) -> Filter {
        Filter::from_winners_first(level.into(), self.directives)
    }

    /// Adds a directive; it takes precedence over an earlier one with the
    /// same target and span.
    ///
    /// ```
    /// use vantel::{filter::Filter, Level};
    /// let f = Filter::from_level(Level::WARN).with_directive("app=trace".parse().unwrap());
    /// assert_eq!(f.max_level(), Some(Level::TRACE));
    /// ```
    pub fn with_directive(self, directive: Directive) -> Filter {
        let mut directives = vec![directive];
        directives.extend(self.directives);
        Filter::from_winners_first(self.default, directives)
    }

    /// The most verbose level any directive allows; `None` when the filter
    /// allows nothing.
    ///
    /// ```
    /// let f: vantel::filter::Filter = "off,app=debug".parse().unwrap();
    /// assert_eq!(f.max_level(), Some(vantel::Level::DEBUG));
    /// ```
    pub fn max_level(&self) -> Option<Level> {
        self.max
    }

    /// The level that applies to a span or an event with this metadata.
    ///
    /// ```
    /// use vantel::{filter::Filter, Kind, Level, Metadata};
    /// let f: Filter = "app=debug,[load]=trace".parse().unwrap();
    /// let span = Metadata::new("load", "other", Level::TRACE, Kind::SPAN, &[]);
    /// assert_eq!(f.level_for(&span), Some(Level::TRACE));
    /// let event = Metadata::new("event", "other", Level::TRACE, Kind::EVENT, &[]);
    /// assert_eq!(f.level_for(&event), Some(Level::INFO));
    /// ```
    pub fn level_for(&self, metadata: &Metadata) -> Option<Level> {
        self.directives.iter().find(|d| d.covers(metadata)).map_or(self.default, |d| d.level)
    }

    /// Whether a span or an event with this metadata passes. An event
    /// inside a span may pass on account of that span (`[load]=debug`);
    /// when the filter names spans, this says whether an event *may* pass
    /// and [`enabled_in`](Filter::enabled_in) decides.
    ///
    /// ```
    /// use vantel::{filter::Filter, Kind, Level, Metadata};
    /// let f: Filter = "warn".parse().unwrap();
    /// assert!(!f.enabled(&Metadata::new("e", "t", Level::INFO, Kind::EVENT, &[])));
    /// ```
    #[inline]
    pub fn enabled(&self, metadata: &Metadata) -> bool {
        let level = Some(metadata.level());
        if level > self.max {
            return false;
        }
        (self.by_span && metadata.kind().is_event()) || level <= self.level_for(metadata)
    }

    /// Whether the filter names spans, so that events depend on the spans
    /// they are in (see [`enabled_in`](Filter::enabled_in)).
    ///
    /// ```
    /// let f: vantel::filter::Filter = "info,[load]=debug".parse().unwrap();
    /// assert!(f.names_spans());
    /// ```
    pub fn names_spans(&self) -> bool {
        self.by_span
    }

    /// Whether a span or an event passes, inside the spans `enclosing`
    /// (innermost first). For an event, the innermost enclosing span that a
    /// span directive covers decides its level; without one, the event's own
    /// target does.
    ///
    /// ```
    /// use vantel::{filter::Filter, Kind, Level, Metadata};
    /// let f: Filter = "info,[load]=trace".parse().unwrap();
    /// let load = Metadata::new("load", "app", Level::INFO, Kind::SPAN, &[]);
    /// let event = Metadata::new("e", "app", Level::TRACE, Kind::EVENT, &[]);
    /// assert!(f.enabled_in(&event, [&load]));
    /// assert!(!f.enabled_in(&event, []));
    /// ```
    ///
    /// Directives on field values (`[load{id=7}]=debug`) need the spans'
    /// values, which only a [`Filtered`] keeps: here they cover nothing.
    pub fn enabled_in<'a>(&self, metadata: &Metadata, enclosing: impl IntoIterator<Item = &'a Metadata>) -> bool {
        self.enabled_among(metadata, enclosing.into_iter().map(|m| (m, &[][..])))
    }

    /// [`enabled_in`](Filter::enabled_in) with the recorded values of the
    /// enclosing spans (at least those of the fields that directives
    /// select them by).
    pub(crate) fn enabled_among<'a>(
        &self,
        metadata: &Metadata,
        enclosing: impl IntoIterator<Item = (&'a Metadata, &'a [(&'static str, OwnedValue)])>,
    ) -> bool {
        let level = Some(metadata.level());
        if level > self.max {
            return false;
        }
        if self.by_span && metadata.kind().is_event() {
            for (span, values) in enclosing {
                if let Some(d) = self.directives.iter().find(|d| d.selects_spans() && d.covers_with(span, values)) {
                    return level <= d.level;
                }
            }
        }
        level <= self.level_for(metadata)
    }
}

impl FromStr for Filter {
    type Err = DirectiveError;

    /// Reads a comma-separated list of directives; the first bad one is the
    /// error. See [`Filter::parse_lossy`] to keep the rest.
    fn from_str(text: &str) -> Result<Filter, DirectiveError> {
        let (filter, mut errors) = Filter::parse_lossy(text);
        if errors.is_empty() {
            Ok(filter)
        } else {
            Err(errors.swap_remove(0))
        }
    }
}

/// A subscriber behind a filter: it sees only what both the filter and the
/// subscriber itself enable.
///
/// ```
/// use vantel::filter::{Filter, Filtered};
/// use vantel::Level;
///
/// let quiet = Filtered::new(vantel::fmt::builder().with_max_level(Level::TRACE).build(), "warn".parse::<Filter>().unwrap());
/// assert_eq!(vantel::Subscriber::max_level(&quiet), Some(Level::WARN));
/// ```
pub struct Filtered<S> {
    subscriber: S,
    filter: Filter,
    max: Option<Level>,
    /// The spans passed on, with their parents, when the filter names spans
    /// (events are then decided by the spans they are in).
    spans: Option<Mutex<SpanMap<SeenSpan>>>,
}

/// A span a [`Filtered`] passed on.
struct SeenSpan {
    metadata: Metadata,
    parent: Option<Id>,
    /// The values of the fields that directives select spans by.
    values: Fields,
}

impl<S: fmt::Debug> fmt::Debug for Filtered<S> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Filtered").field("subscriber", &self.subscriber).field("filter", &self.filter).finish()
    }
}

/// How far up the parent chain an event's spans are looked at; a guard
/// against cycles from ids reused after a close.
const MAX_DEPTH: usize = 1024;

impl<S: Subscriber> Filtered<S> {
    /// Puts `filter` in front of `subscriber`.
    ///
    /// ```
    /// let f = vantel::filter::Filtered::new(vantel::fmt::builder().build(), Default::default());
    /// # let _ = f;
    /// ```
    pub fn new(subscriber: S, filter: Filter) -> Filtered<S> {
        let max = subscriber.max_level().min(filter.max_level());
        let spans = filter.names_spans().then(|| Mutex::new(SpanMap::default()));
        Filtered { subscriber, filter, max, spans }
    }

    /// The subscriber behind the filter.
    ///
    /// ```
    /// let f = vantel::filter::Filtered::new(vantel::fmt::builder().build(), Default::default());
    /// let _console: &vantel::fmt::FmtSubscriber = f.inner();
    /// ```
    pub fn inner(&self) -> &S {
        &self.subscriber
    }

    /// The filter.
    ///
    /// ```
    /// let f = vantel::filter::Filtered::new(vantel::fmt::builder().build(), "debug".parse().unwrap());
    /// assert_eq!(f.filter().max_level(), Some(vantel::Level::DEBUG));
    /// ```
    pub fn filter(&self) -> &Filter {
        &self.filter
    }

    /// The values a span's directives on values need: only the fields that
    /// the directives which may cover this span (by name and target) name
    /// are formatted.
    fn selected_values(&self, metadata: &Metadata, values: &ValueSet<'_>) -> Fields {
        let mut fields = Fields::new();
        if !self.filter.by_values {
            return fields;
        }
        let covering: Vec<&Directive> = self.filter.directives.iter().filter(|d| d.may_cover_by_values(metadata)).collect();
        let wanted = |field: &Field| covering.iter().any(|d| d.field_names().any(|n| n == field.name()));
        for (field, value) in values.iter().filter(|(field, _)| wanted(field)) {
            value.record(&field, &mut json::Collect(&mut fields));
        }
        fields
    }
}

impl<S: Subscriber> Subscriber for Filtered<S> {
    fn enabled(&self, metadata: &Metadata) -> bool {
        self.filter.enabled(metadata) && self.subscriber.enabled(metadata)
    }
    fn max_level(&self) -> Option<Level> {
        self.max
    }
    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        let id = self.subscriber.new_span(attributes);
        if let Some(spans) = &self.spans {
            // User formatting runs before the lock is taken: it may log.
            let values = self.selected_values(attributes.metadata(), attributes.values());
            let seen = SeenSpan { metadata: *attributes.metadata(), parent: attributes.parent().copied(), values };
            lock(spans).insert(id.into_u64(), seen);
        }
        id
    }
    fn record(&self, span: &Id, values: &Record<'_>) {
        if let Some(spans) = &self.spans {
            let metadata = lock(spans).get(&span.into_u64()).map(|seen| seen.metadata);
            if let Some(metadata) = metadata {
                let more = self.selected_values(&metadata, values.values());
                if !more.is_empty() {
                    if let Some(seen) = lock(spans).get_mut(&span.into_u64()) {
                        json::merge(&mut seen.values, more);
                    }
                }
            }
        }
        self.subscriber.record(span, values)
    }
    fn record_follows_from(&self, span: &Id, follows: &Id) {
        self.subscriber.record_follows_from(span, follows)
    }
    fn event(&self, event: &Event<'_>) {
        if let Some(spans) = &self.spans {
            let spans = lock(spans);
            let mut enclosing = Vec::new();
            let mut next = event.parent().copied();
            while let Some(seen) = next.and_then(|id| spans.get(&id.into_u64())) {
                if enclosing.len() >= MAX_DEPTH {
                    break;
                }
                enclosing.push((&seen.metadata, &seen.values[..]));
                next = seen.parent;
            }
            if !self.filter.enabled_among(event.metadata(), enclosing) {
                return;
            }
        }
        self.subscriber.event(event)
    }
    fn enter(&self, span: &Id) {
        self.subscriber.enter(span)
    }
    fn exit(&self, span: &Id) {
        self.subscriber.exit(span)
    }
    fn close(&self, span: Id) {
        self.close_with(span, &Closing::normal())
    }
    fn close_with(&self, span: Id, how: &Closing<'_>) {
        if let Some(spans) = &self.spans {
            lock(spans).remove(&span.into_u64());
        }
        self.subscriber.close_with(span, how)
    }
}

/// `.with_filter(...)` for every subscriber.
///
/// ```
/// use vantel::filter::SubscriberExt as _;
/// let console = vantel::fmt::builder().build().with_filter("app=debug".parse().unwrap());
/// assert_eq!(vantel::Subscriber::max_level(&console), Some(vantel::Level::INFO));
/// ```
pub trait SubscriberExt: Subscriber + Sized {
    /// Puts `filter` in front of this subscriber; see [`Filtered`].
    fn with_filter(self, filter: Filter) -> Filtered<Self> {
        Filtered::new(self, filter)
    }
}

impl<S: Subscriber> SubscriberExt for S {}
