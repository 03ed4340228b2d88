//! Subscribers: what receives spans and events, and how one is put in effect.
//!
//! A [`Subscriber`] is put in effect either for the whole process with
//! [`set_global_default`] (once), or for the current thread while a closure
//! runs with [`with_default`]. A default set with `with_default` takes
//! precedence over the global one on its thread; when none is in effect,
//! spans are disabled and events are dropped (or, with the `log` feature,
//! handed to the `log` crate).

use crate::dispatch::{self, Dispatch};
use crate::field::ValueSet;
use crate::span::Id;
use crate::{Level, Metadata};
use core::fmt;
use std::sync::Arc;

/// Receives spans and events.
///
/// The macros ask [`max_level`](Subscriber::max_level) (once, when the
/// subscriber is put in effect) and [`enabled`](Subscriber::enabled) (for
/// every span and event whose level passes) before they evaluate any field
/// value. Implementations must be thread-safe: the same subscriber may be
/// called from many threads at once.
///
/// ```
/// use std::sync::atomic::{AtomicU64, Ordering};
/// use vantel::subscriber::{Attributes, Event, Subscriber};
/// use vantel::{Id, Level, Metadata};
///
/// #[derive(Default)]
/// struct Counter { spans: AtomicU64, events: AtomicU64 }
///
/// impl Subscriber for Counter {
///     fn enabled(&self, meta: &Metadata) -> bool { meta.level() <= Level::INFO }
///     fn max_level(&self) -> Option<Level> { Some(Level::INFO) }
///     fn new_span(&self, _: &Attributes<'_>) -> Id {
///         Id::from_u64(self.spans.fetch_add(1, Ordering::Relaxed) + 1)
///     }
///     fn event(&self, _: &Event<'_>) { self.events.fetch_add(1, Ordering::Relaxed); }
/// }
///
/// let counter = std::sync::Arc::new(Counter::default());
/// vantel::with_default(counter.clone(), || {
///     let _s = vantel::info_span!("a").entered();
///     vantel::info!("kept");
///     vantel::debug!("too verbose");
/// });
/// assert_eq!(counter.spans.load(Ordering::Relaxed), 1);
/// assert_eq!(counter.events.load(Ordering::Relaxed), 1);
/// ```
pub trait Subscriber: Send + Sync + 'static {
    /// Whether a span or an event with this metadata would be recorded.
    /// Called only for levels up to [`max_level`](Subscriber::max_level).
    fn enabled(&self, metadata: &Metadata) -> bool {
        let _ = metadata;
        true
    }

    /// The most verbose level this subscriber may accept; `None` accepts
    /// nothing. Read once, when the subscriber is put in effect.
    fn max_level(&self) -> Option<Level> {
        Some(Level::TRACE)
    }

    /// A new span was created; returns the id under which the subscriber
    /// will know it. Ids only need to be unique among open spans of this
    /// subscriber.
    fn new_span(&self, attributes: &Attributes<'_>) -> Id;

    /// Values were recorded for fields of an open span.
    fn record(&self, span: &Id, values: &Record<'_>) {
        let _ = (span, values);
    }

    /// `span` follows from `follows`: it was caused by it, without being its
    /// child.
    fn record_follows_from(&self, span: &Id, follows: &Id) {
        let _ = (span, follows);
    }

    /// An event happened.
    fn event(&self, event: &Event<'_>);

    /// A span was entered on the current thread.
    fn enter(&self, span: &Id) {
        let _ = span;
    }

    /// A span was exited on the current thread.
    fn exit(&self, span: &Id) {
        let _ = span;
    }

    /// The last handle to a span was dropped: the span is closed and its id
    /// may be reused.
    fn close(&self, span: Id) {
        let _ = span;
    }
}

/// A shared subscriber is a subscriber; this lets a test keep a handle to
/// the subscriber it puts in effect.
impl<S: Subscriber + ?Sized> Subscriber for Arc<S> {
    fn enabled(&self, metadata: &Metadata) -> bool {
        (**self).enabled(metadata)
    }
    fn max_level(&self) -> Option<Level> {
        (**self).max_level()
    }
    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        (**self).new_span(attributes)
    }
    fn record(&self, span: &Id, values: &Record<'_>) {
        (**self).record(span, values)
    }
    fn record_follows_from(&self, span: &Id, follows: &Id) {
        (**self).record_follows_from(span, follows)
    }
    fn event(&self, event: &Event<'_>) {
        (**self).event(event)
    }
    fn enter(&self, span: &Id) {
        (**self).enter(span)
    }
    fn exit(&self, span: &Id) {
        (**self).exit(span)
    }
    fn close(&self, span: Id) {
        (**self).close(span)
    }
}

/// What a subscriber learns about a new span.
///
/// ```
/// use vantel::subscriber::{Attributes, Event, Subscriber};
/// use vantel::Id;
///
/// struct Roots;
/// impl Subscriber for Roots {
///     fn new_span(&self, attrs: &Attributes<'_>) -> Id {
///         assert_eq!(attrs.metadata().name(), "top");
///         assert!(attrs.is_root() && attrs.is_contextual());
///         assert_eq!(attrs.values().len(), 1);
///         Id::from_u64(1)
///     }
///     fn event(&self, _: &Event<'_>) {}
/// }
/// vantel::with_default(Roots, || { let _s = vantel::info_span!("top", n = 1); });
/// ```
#[derive(Debug)]
pub struct Attributes<'a> {
    pub(crate) metadata: &'a Metadata,
    pub(crate) values: ValueSet<'a>,
    pub(crate) parent: Option<Id>,
    pub(crate) contextual: bool,
}

impl<'a> Attributes<'a> {
    /// The span's metadata.
    pub fn metadata(&self) -> &'a Metadata {
        self.metadata
    }

    /// The values given when the span was created.
    pub fn values(&self) -> &ValueSet<'a> {
        &self.values
    }

    /// The parent span: the one named with `parent:`, or else the span that
    /// was current on this thread for the same subscriber.
    pub fn parent(&self) -> Option<&Id> {
        self.parent.as_ref()
    }

    /// Whether the parent was taken from the current span rather than given
    /// with `parent:`.
    pub fn is_contextual(&self) -> bool {
        self.contextual
    }

    /// Whether the span has no parent.
    pub fn is_root(&self) -> bool {
        self.parent.is_none()
    }
}

/// Values recorded for fields of an existing span.
///
/// ```
/// use vantel::subscriber::{Attributes, Event, Record, Subscriber};
/// use vantel::Id;
///
/// struct Check;
/// impl Subscriber for Check {
///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(1) }
///     fn record(&self, _: &Id, record: &Record<'_>) {
///         let names: Vec<_> = record.values().iter().map(|(f, _)| f.name()).collect();
///         assert_eq!(names, ["later"]);
///     }
///     fn event(&self, _: &Event<'_>) {}
/// }
/// vantel::with_default(Check, || {
///     vantel::info_span!("s", later = vantel::field::Empty).record("later", 5);
/// });
/// ```
#[derive(Debug)]
pub struct Record<'a> {
    pub(crate) values: ValueSet<'a>,
}

impl<'a> Record<'a> {
    /// The recorded values.
    pub fn values(&self) -> &ValueSet<'a> {
        &self.values
    }
}

/// An event, as a subscriber receives it.
///
/// ```
/// use vantel::subscriber::{Attributes, Event, Subscriber};
/// use vantel::Id;
///
/// struct Check;
/// impl Subscriber for Check {
///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(7) }
///     fn event(&self, event: &Event<'_>) {
///         assert_eq!(event.metadata().target(), "net");
///         assert_eq!(event.parent(), Some(&Id::from_u64(7)));
///         assert!(event.is_contextual());
///     }
/// }
/// vantel::with_default(Check, || {
///     let _s = vantel::info_span!("conn").entered();
///     vantel::warn!(target: "net", retries = 3);
/// });
/// ```
#[derive(Debug)]
pub struct Event<'a> {
    pub(crate) metadata: &'a Metadata,
    pub(crate) values: ValueSet<'a>,
    pub(crate) parent: Option<Id>,
    pub(crate) contextual: bool,
}

impl<'a> Event<'a> {
    /// The event's metadata.
    pub fn metadata(&self) -> &'a Metadata {
        self.metadata
    }

    /// The event's values; a format string is the field `message`.
    pub fn values(&self) -> &ValueSet<'a> {
        &self.values
    }

    /// The span the event belongs to: the one named with `parent:`, or else
    /// the span that was current on this thread for the same subscriber.
    pub fn parent(&self) -> Option<&Id> {
        self.parent.as_ref()
    }

    /// Whether the parent was taken from the current span rather than given
    /// with `parent:`.
    pub fn is_contextual(&self) -> bool {
        self.contextual
    }
}

/// The error of a second [`set_global_default`].
///
/// ```
/// struct Nothing;
/// impl vantel::Subscriber for Nothing {
///     fn new_span(&self, _: &vantel::subscriber::Attributes<'_>) -> vantel::Id { vantel::Id::from_u64(1) }
///     fn event(&self, _: &vantel::subscriber::Event<'_>) {}
/// }
/// let _ = vantel::set_global_default(Nothing);
/// let err = vantel::set_global_default(Nothing).unwrap_err();
/// assert_eq!(err.to_string(), "a global default subscriber has already been set");
/// ```
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct SetGlobalDefaultError(());

impl fmt::Display for SetGlobalDefaultError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("a global default subscriber has already been set")
    }
}

impl std::error::Error for SetGlobalDefaultError {}

/// Puts `subscriber` in effect for the whole process, on every thread that
/// has no default of its own (see [`with_default`]).
///
/// Only the first call succeeds; later calls return an error and drop
/// their subscriber.
///
/// ```
/// struct Quiet;
/// impl vantel::Subscriber for Quiet {
///     fn max_level(&self) -> Option<vantel::Level> { None }
///     fn new_span(&self, _: &vantel::subscriber::Attributes<'_>) -> vantel::Id { unreachable!() }
///     fn event(&self, _: &vantel::subscriber::Event<'_>) { unreachable!() }
/// }
/// vantel::set_global_default(Quiet).unwrap();
/// assert!(vantel::set_global_default(Quiet).is_err());
/// assert!(!vantel::level_enabled!(vantel::Level::ERROR));
/// ```
pub fn set_global_default<S: Subscriber>(subscriber: S) -> Result<(), SetGlobalDefaultError> {
    if dispatch::set_global(subscriber) {
        Ok(())
    } else {
        Err(SetGlobalDefaultError(()))
    }
}

/// Runs `f` with `subscriber` in effect on the current thread, and returns
/// what `f` returns.
///
/// Calls nest: the innermost subscriber wins, and the previous one (or
/// none) is back in effect when `f` returns or panics. Spans keep the
/// subscriber they were created with, wherever they are used later.
///
/// ```
/// let ((_, inner), outer) = vantel::capture::run(|| {
///     vantel::info!("outer");
///     let r = vantel::capture::run(|| vantel::info!("inner"));
///     vantel::info!("outer again");
///     r
/// });
/// assert_eq!(inner.events.len(), 1);
/// assert_eq!(outer.events.len(), 2);
/// ```
pub fn with_default<S: Subscriber, R>(subscriber: S, f: impl FnOnce() -> R) -> R {
    let _restore = dispatch::push_scoped(Dispatch::scoped(Arc::new(subscriber)));
    f()
}
