//! vantel: spans, events and the `#[instrument]` attribute.
//!
//! A small instrumentation library. A [`Span`] is a named period of time
//! with fields; while it is entered it is the *current span* of its thread,
//! and spans and events created meanwhile belong to it. An event is a
//! moment with fields. Both go to the [`Subscriber`] in effect: the global
//! one ([`set_global_default`], or [`fmt::init`] for console output) or one
//! put in effect for a closure on the current thread ([`with_default`], or
//! [`capture::run`] in tests).
//!
//! ```
//! use vantel::{info, info_span, Level};
//!
//! let (_, captured) = vantel::capture::run(|| {
//!     let span = info_span!("load", file = "a.txt");
//!     let _guard = span.enter();
//!     info!(bytes = 12, "loaded");
//! });
//! let load = captured.span("load");
//! assert_eq!(load.field("file"), Some("a.txt"));
//! let event = &captured.events_in(load)[0];
//! assert_eq!(event.level, Level::INFO);
//! assert_eq!(event.field("message"), Some("loaded"));
//! ```
//!
//! # The `#[instrument]` attribute
//!
//! [`macro@instrument`] on a function makes every call run inside a span
//! named after it, with the arguments as fields; its page documents every
//! argument. A crate on edition 2015 needs `extern crate vantel;` at its
//! root, since the generated code names this crate as `::vantel`.
//!
//! ```
//! #[vantel::instrument(ret)]
//! fn double(x: u32) -> u32 {
//!     x * 2
//! }
//!
//! let (_, captured) = vantel::capture::run(|| double(21));
//! assert_eq!(captured.span("double").field("x"), Some("21"));
//! assert_eq!(captured.events[0].field("return"), Some("42"));
//! ```
//!
//! # Field syntax
//!
//! [`span!`], [`event!`] and their shorthands take fields separated by
//! commas; a trailing comma is allowed, and every value is borrowed, never
//! moved.
//!
//! | form | field | value recorded |
//! |---|---|---|
//! | `a = expr` | `a` | `expr`, which implements [`field::Value`] |
//! | `a.b.c = expr` | `a.b.c` | `expr` |
//! | `a = %expr` | `a` | `expr` through `Display` ([`field::display`]) |
//! | `a = ?expr` | `a` | `expr` through `Debug` ([`field::debug`]) |
//! | `a` | `a` | the local `a` |
//! | `%a`, `?a` | `a` | the local `a` through `Display` / `Debug` |
//! | `a = ::vantel::field::Empty` | `a` | nothing yet: see [`Span::record`] |
//!
//! Field names may be keywords: `self = ?self`, `type = 1`, `return = ?x`.
//!
//! # Outputs and the environment
//!
//! [`fmt::init`] installs the outputs a program usually wants, configured
//! from the environment (the same options exist in code on
//! [`fmt::Builder`]):
//!
//! | variable | meaning | default |
//! |---|---|---|
//! | `VANTEL_LOG` | filter directives: `warn,app=debug,app::db=trace,hyper=off,[load]=debug` ([`filter`]) | `info` |
//! | `VANTEL_FORMAT` | `text` (one readable line per event) or `json` (one JSON object per line, [`fmt`]) | `text` |
//! | `VANTEL_SPAN_EVENTS` | `close`: also a line when a span closes, with its busy and idle time | none |
//! | `NO_COLOR` | set and not empty: no colour on a terminal | colour on a terminal |
//! | `VANTEL_TRACE_FILE` | also write a trace file there, for Perfetto ([`chrome`]) | none |
//!
//! A bad value is reported once on standard error, naming it and what was
//! expected, and the rest still applies. Several outputs run at once through
//! a [`subscriber::Fanout`], each behind its own [`filter::Filtered`];
//! [`writer::non_blocking`] moves the writing to a background thread.
//!
//! # Features
//!
//! - `log`: with no vantel subscriber in effect, events are handed to the
//!   `log` crate, and [`if_log_enabled!`] asks it; `log_capture` turns the
//!   records of dependencies that use `log` into vantel events.
#![warn(missing_docs)]

pub use vantel_macros::instrument;

mod dispatch;
pub mod capture;
pub mod chrome;
mod fanout;
pub mod field;
pub mod filter;
pub mod fmt;
mod instrument;
mod json;
mod level;
#[cfg(feature = "log")]
mod log_bridge;
#[cfg(feature = "log")]
pub mod log_capture;
mod macros;
mod metadata;
mod pool;
mod site;
mod span;
pub mod subscriber;
pub mod writer;

pub use instrument::{Instrument, Instrumented};
pub use level::{Level, ParseLevelError};
pub use metadata::{Kind, Metadata};
pub use span::{Entered, EnteredSpan, Id, Span};
pub use subscriber::{set_global_default, with_default, Subscriber};

/// Locks `m`, going on when a thread panicked while holding it: what the
/// locks of this crate guard stays consistent between their uses.
fn lock<T>(m: &std::sync::Mutex<T>) -> std::sync::MutexGuard<'_, T> {
    m.lock().unwrap_or_else(|poisoned| poisoned.into_inner())
}

/// What the macros expand to call. Not a public interface.
#[doc(hidden)]
pub mod __private {
    use crate::dispatch::Callsite;
    pub use crate::span::Parent;
    use crate::field::{Value, ValueSet};
    use crate::subscriber::Event;
    use crate::{dispatch, Level, Metadata, Span};
    use core::panic::Location;

    /// The process-wide level filter alone: one relaxed load and a compare.
    #[inline(always)]
    pub fn max_level_allows(level: Level) -> bool {
        dispatch::max_level_allows(level)
    }

    /// The `level_enabled!` check.
    #[inline(always)]
    pub fn level_enabled(level: Level) -> bool {
        dispatch::max_level_allows(level) && dispatch::current_allows(level)
    }

    /// Whether an event at `level` could go anywhere: to a subscriber, or
    /// with the `log` feature to the `log` crate.
    #[inline(always)]
    pub fn event_enabled(level: Level) -> bool {
        level_enabled(level) || log_fallback_enabled(level)
    }

    #[cfg(feature = "log")]
    #[inline(always)]
    fn log_fallback_enabled(level: Level) -> bool {
        crate::log_bridge::level_passes(level)
    }

    #[cfg(not(feature = "log"))]
    #[inline(always)]
    fn log_fallback_enabled(_level: Level) -> bool {
        false
    }

    /// The metadata of a span for `span!`, when its level is allowed and the
    /// subscriber in effect accepts it. One call with the site's literals:
    /// the macro expands to little that the compiler has to check, and the
    /// level filter stays inline in the caller. The site's cache is found by
    /// its place (see `site.rs`) only once the level passes. `field_list` is
    /// the field names as the macro writes them, one `stringify!` of the
    /// list: names separated by commas.
    #[inline(always)]
    #[track_caller]
    pub fn span_meta(
        level: Level,
        name: &'static str,
        target: &'static str,
        field_list: &'static str,
        module_path: &'static str,
    ) -> Option<&'static Metadata> {
        if max_level_allows(level) {
            span_wanted(level, name, target, field_list, module_path)
        } else {
            None
        }
    }

    /// The metadata of an event for `event!`, when anything may want it (as
    /// [`event_enabled`]) and [`event_wanted`] lets it through.
    #[inline(always)]
    #[track_caller]
    pub fn event_meta(
        level: Level,
        target: &'static str,
        field_list: &'static str,
        module_path: &'static str,
    ) -> Option<&'static Metadata> {
        if event_enabled(level) {
            event_wanted(level, target, field_list, module_path)
        } else {
            None
        }
    }

    /// The metadata of a span, when the subscriber in effect here accepts
    /// it; the answer is cached at the site's cache (found by the caller's
    /// place, see `site.rs`), as is the metadata.
    /// The source file and line are those of the macro call (as `file!()`
    /// and `line!()` give them), known without expanding either.
    #[inline(never)]
    #[track_caller]
    pub fn span_wanted(
        level: Level,
        name: &'static str,
        target: &'static str,
        field_list: &'static str,
        module_path: &'static str,
    ) -> Option<&'static Metadata> {
        let callsite = crate::site::span_site(Location::caller(), level, name, target, field_list, module_path)?;
        let metadata = callsite.metadata();
        match dispatch::cached_for_site(callsite) {
            Some(wanted) => wanted.then_some(metadata),
            None => accepted_now(callsite, metadata),
        }
    }

    /// [`span_wanted`] with no cached answer to use.
    #[cold]
    #[inline(never)]
    fn accepted_now(callsite: &'static Callsite, metadata: &'static Metadata) -> Option<&'static Metadata> {
        dispatch::current_accepts(callsite).then_some(metadata)
    }

    /// The metadata of an event, when anything wants it: the subscriber in
    /// effect here (its answer cached at the site's cache), or with the `log`
    /// feature and no subscriber, the `log` crate. Its name is made from the
    /// place of the macro call, `event FILE:LINE`.
    #[inline(never)]
    #[track_caller]
    pub fn event_wanted(
        level: Level,
        target: &'static str,
        field_list: &'static str,
        module_path: &'static str,
    ) -> Option<&'static Metadata> {
        let callsite = crate::site::event_site(Location::caller(), level, target, field_list, module_path)?;
        let metadata = callsite.metadata();
        let wanted = match dispatch::current_accepts_any(callsite) {
            Some(accepted) => accepted,
            #[cfg(feature = "log")]
            None => crate::log_bridge::accepts(metadata),
            #[cfg(not(feature = "log"))]
            None => false,
        };
        wanted.then_some(metadata)
    }

    /// The span of `span!` for values that were taken whether or not it is
    /// enabled: `metadata` from [`span_meta`], the current span as parent.
    #[inline(always)]
    pub fn span_with(metadata: Option<&'static Metadata>, values: &[&dyn Value]) -> Span {
        match metadata {
            Some(metadata) => Span::__new(metadata, Parent::Contextual, values),
            None => Span::none(),
        }
    }

    /// The event of `event!` for values that were taken whether or not it
    /// is enabled: `metadata` from [`event_meta`], the current span's event.
    #[inline(always)]
    pub fn event_with(metadata: Option<&'static Metadata>, values: &[&dyn Value]) {
        if let Some(metadata) = metadata {
            event(metadata, Parent::Contextual, values)
        }
    }

    /// Hands an event that [`event_wanted`] let through to the subscriber in
    /// effect, or with none, to the `log` crate.
    pub fn event(metadata: &'static Metadata, parent: Parent, values: &[&dyn Value]) {
        let values = ValueSet::new(metadata.fields(), values);
        match dispatch::current() {
            Some(d) => {
                let (parent, contextual) = parent.resolve(&d);
                d.subscriber().event(&Event { metadata, values, parent, contextual });
            }
            #[cfg(feature = "log")]
            None => crate::log_bridge::emit(metadata, values),
            #[cfg(not(feature = "log"))]
            None => {}
        }
    }

    /// Whether the subscriber in effect here accepts this metadata, asked
    /// now: for events that come from no macro site (records of the `log`
    /// crate), which therefore have no cached answer.
    pub fn subscriber_accepts(metadata: &Metadata) -> bool {
        dispatch::current().is_some_and(|d| d.accepts(metadata))
    }

    /// Hands such an event to the subscriber in effect, if any.
    pub fn event_to_subscriber(metadata: &Metadata, parent: Parent, values: &[&dyn Value]) {
        if let Some(d) = dispatch::current() {
            let values = ValueSet::new(metadata.fields(), values);
            let (parent, contextual) = parent.resolve(&d);
            d.subscriber().event(&Event { metadata, values, parent, contextual });
        }
    }

    /// The `if_log_enabled!` check.
    #[inline]
    pub fn log_enabled(level: Level, target: &str) -> bool {
        #[cfg(feature = "log")]
        {
            crate::log_bridge::enabled(level, target)
        }
        #[cfg(not(feature = "log"))]
        {
            let _ = (level, target);
            false
        }
    }
}
