//! Subscribers: what receives spans and events, and how one is put in effect.
//!
//! A [`Subscriber`] is put in effect either for the whole process with
//! [`set_global_default`] (once), or for the current thread while a closure
//! runs with [`with_default`]. A default set with `with_default` takes
//! precedence over the global one on its thread; when none is in effect,
//! spans are disabled and events are dropped (or, with the `log` feature,
//! handed to the `log` crate).
//!
//! ```
//! use vantel::subscriber::{with_default, Attributes, Event, Subscriber};
//! use vantel::Id;
//!
//! struct Print;
//! impl Subscriber for Print {
//!     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(1) }
//!     fn event(&self, e: &Event<'_>) { println!("{:?}", e.values()); }
//! }
//! with_default(Print, || vantel::info!(answer = 42));
//! ```

pub use crate::outputs::fanout::Fanout;
pub use crate::core::trace_ids::{set_trace_ids, TraceIds};

use crate::core::dispatch::{self, Dispatch};
use crate::field::ValueSet;
use crate::core::span::Id;
use crate::{Level, Metadata};
use core::cell::Cell;
use core::marker::PhantomData;
use core::fmt;
use std::sync::Arc;

/// Receives spans and events.
///
/// The macros ask [`max_level`](Subscriber::max_level) (once, when the
/// subscriber is put in effect) and [`interest`](Subscriber::interest) (once
/// per span or event site whose level passes, and again at every call only
/// when it answered [`Interest::EachCall`]) before they evaluate any field
/// value. Implementations must be thread-safe: the same subscriber may be
/// called from many threads at once.
///
/// While [`new_span`](Subscriber::new_span), [`record`](Subscriber::record),
/// [`event`](Subscriber::event) or [`close`](Subscriber::close) runs, spans
/// and events made on the same thread (by a value's `Debug`, or a writer)
/// are not recorded, so a subscriber is never entered again from its own
/// formatting; it should still hold no lock while it formats values, since
/// that code may wait for other threads that log.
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
    /// Called only for levels up to [`max_level`](Subscriber::max_level); by
    /// the default [`interest`](Subscriber::interest), once per site, so the
    /// answer must not change for the same site.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Record, Subscriber};
    /// # use vantel::{Id, Level, Metadata};
    /// # use std::sync::{Arc, Mutex};
    /// #[derive(Default)]
    /// struct Log(Mutex<Vec<String>>);
    /// impl Log { fn push(&self, s: String) { self.0.lock().unwrap().push(s) } }
    /// impl Subscriber for Log {
    ///     fn enabled(&self, m: &Metadata) -> bool { m.target() != "noisy" }
    ///     fn new_span(&self, a: &Attributes<'_>) -> Id { self.push(a.metadata().name().into()); Id::from_u64(1) }
    ///     fn event(&self, e: &Event<'_>) { self.push(e.metadata().target().into()) }
    /// }
    /// let log = Arc::new(Log::default());
    /// vantel::with_default(log.clone(), || {
    ///     let _s = vantel::info_span!(target: "noisy", "skipped");
    ///     vantel::info!(target: "noisy", "skipped");
    ///     vantel::info!(target: "quiet", "kept");
    /// });
    /// assert_eq!(*log.0.lock().unwrap(), ["quiet"]);
    /// ```
    fn enabled(&self, metadata: &Metadata) -> bool {
        let _ = metadata;
        true
    }

    /// What this subscriber wants from one span or event site, asked the first
    /// time the site runs with its level enabled while this subscriber is in
    /// effect. The answer is kept at the site until another subscriber is in
    /// effect there. By default [`Interest::Always`] or [`Interest::Never`],
    /// from [`enabled`](Subscriber::enabled); a subscriber whose answer
    /// depends on more than the metadata returns [`Interest::EachCall`].
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Interest, Subscriber};
    /// # use vantel::{Id, Metadata};
    /// # use std::sync::atomic::{AtomicBool, AtomicUsize, Ordering};
    /// # use std::sync::Arc;
    /// #[derive(Default)]
    /// struct Switch { on: AtomicBool, events: AtomicUsize }
    /// impl Subscriber for Switch {
    ///     fn interest(&self, _: &Metadata) -> Interest { Interest::EachCall }
    ///     fn enabled(&self, _: &Metadata) -> bool { self.on.load(Ordering::Relaxed) }
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(1) }
    ///     fn event(&self, _: &Event<'_>) { self.events.fetch_add(1, Ordering::Relaxed); }
    /// }
    /// let switch = Arc::new(Switch::default());
    /// vantel::with_default(switch.clone(), || {
    ///     for on in [false, true, false, true] {
    ///         switch.on.store(on, Ordering::Relaxed);
    ///         vantel::info!("tick");
    ///     }
    /// });
    /// assert_eq!(switch.events.load(Ordering::Relaxed), 2);
    /// ```
    fn interest(&self, metadata: &Metadata) -> Interest {
        if self.enabled(metadata) {
            Interest::Always
        } else {
            Interest::Never
        }
    }

    /// The most verbose level this subscriber may accept; `None` accepts
    /// nothing. Read once, when the subscriber is put in effect.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Record, Subscriber};
    /// # use vantel::{Id, Level, Metadata};
    /// # use std::sync::{Arc, Mutex};
    /// #[derive(Default)]
    /// struct Log(Mutex<Vec<String>>);
    /// impl Log { fn push(&self, s: String) { self.0.lock().unwrap().push(s) } }
    /// impl Subscriber for Log {
    ///     fn max_level(&self) -> Option<Level> { Some(Level::WARN) }
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(1) }
    ///     fn event(&self, e: &Event<'_>) { self.push(e.metadata().level().to_string()) }
    /// }
    /// let log = Arc::new(Log::default());
    /// vantel::with_default(log.clone(), || {
    ///     assert!(!vantel::level_enabled!(Level::INFO));
    ///     vantel::info!("skipped");
    ///     vantel::error!("kept");
    /// });
    /// assert_eq!(*log.0.lock().unwrap(), ["ERROR"]);
    /// ```
    fn max_level(&self) -> Option<Level> {
        Some(Level::TRACE)
    }

    /// A new span was created; returns the id under which the subscriber
    /// will know it. Ids only need to be unique among open spans of this
    /// subscriber.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Record, Subscriber};
    /// # use vantel::{Id, Level, Metadata};
    /// # use std::sync::{Arc, Mutex};
    /// #[derive(Default)]
    /// struct Log(Mutex<Vec<String>>);
    /// impl Log { fn push(&self, s: String) { self.0.lock().unwrap().push(s) } }
    /// impl Subscriber for Log {
    ///     fn new_span(&self, a: &Attributes<'_>) -> Id {
    ///         self.push(format!("{} {:?}", a.metadata().name(), a.values()));
    ///         Id::from_u64(1)
    ///     }
    ///     fn event(&self, _: &Event<'_>) {}
    /// }
    /// let log = Arc::new(Log::default());
    /// vantel::with_default(log.clone(), || { let _s = vantel::info_span!("job", n = 2); });
    /// assert_eq!(*log.0.lock().unwrap(), ["job {\"n\": 2}"]);
    /// ```
    fn new_span(&self, attributes: &Attributes<'_>) -> Id;

    /// Values were recorded for fields of an open span.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Record, Subscriber};
    /// # use vantel::{Id, Level, Metadata};
    /// # use std::sync::{Arc, Mutex};
    /// #[derive(Default)]
    /// struct Log(Mutex<Vec<String>>);
    /// impl Log { fn push(&self, s: String) { self.0.lock().unwrap().push(s) } }
    /// impl Subscriber for Log {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(3) }
    ///     fn record(&self, id: &Id, r: &Record<'_>) { self.push(format!("{} {:?}", id.into_u64(), r.values())) }
    ///     fn event(&self, _: &Event<'_>) {}
    /// }
    /// let log = Arc::new(Log::default());
    /// vantel::with_default(log.clone(), || {
    ///     vantel::info_span!("job", n = vantel::field::Empty).record("n", 5);
    /// });
    /// assert_eq!(*log.0.lock().unwrap(), ["3 {\"n\": 5}"]);
    /// ```
    fn record(&self, span: &Id, values: &Record<'_>) {
        let _ = (span, values);
    }

    /// `span` follows from `follows`: it was caused by it, without being its
    /// child.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Record, Subscriber};
    /// # use vantel::{Id, Level, Metadata};
    /// # use std::sync::{Arc, Mutex};
    /// #[derive(Default)]
    /// struct Log(Mutex<Vec<String>>);
    /// impl Log { fn push(&self, s: String) { self.0.lock().unwrap().push(s) } }
    /// impl Subscriber for Log {
    ///     fn new_span(&self, a: &Attributes<'_>) -> Id { Id::from_u64(if a.metadata().name() == "a" { 1 } else { 2 }) }
    ///     fn record_follows_from(&self, s: &Id, f: &Id) { self.push(format!("{} after {}", s.into_u64(), f.into_u64())) }
    ///     fn event(&self, _: &Event<'_>) {}
    /// }
    /// let log = Arc::new(Log::default());
    /// vantel::with_default(log.clone(), || {
    ///     let a = vantel::info_span!("a");
    ///     vantel::info_span!("b").follows_from(&a);
    /// });
    /// assert_eq!(*log.0.lock().unwrap(), ["2 after 1"]);
    /// ```
    fn record_follows_from(&self, span: &Id, follows: &Id) {
        let _ = (span, follows);
    }

    /// An event happened.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Record, Subscriber};
    /// # use vantel::{Id, Level, Metadata};
    /// # use std::sync::{Arc, Mutex};
    /// #[derive(Default)]
    /// struct Log(Mutex<Vec<String>>);
    /// impl Log { fn push(&self, s: String) { self.0.lock().unwrap().push(s) } }
    /// impl Subscriber for Log {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(1) }
    ///     fn event(&self, e: &Event<'_>) { self.push(format!("{:?}", e.values())) }
    /// }
    /// let log = Arc::new(Log::default());
    /// vantel::with_default(log.clone(), || vantel::info!(code = 7, "hello"));
    /// assert_eq!(*log.0.lock().unwrap(), ["{\"code\": 7, \"message\": hello}"]);
    /// ```
    fn event(&self, event: &Event<'_>);

    /// A span was entered on the current thread.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Record, Subscriber};
    /// # use vantel::{Id, Level, Metadata};
    /// # use std::sync::{Arc, Mutex};
    /// #[derive(Default)]
    /// struct Log(Mutex<Vec<String>>);
    /// impl Log { fn push(&self, s: String) { self.0.lock().unwrap().push(s) } }
    /// impl Subscriber for Log {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(4) }
    ///     fn event(&self, _: &Event<'_>) {}
    ///     fn enter(&self, id: &Id) { self.push(format!("enter {}", id.into_u64())) }
    ///     fn exit(&self, id: &Id) { self.push(format!("exit {}", id.into_u64())) }
    /// }
    /// let log = Arc::new(Log::default());
    /// vantel::with_default(log.clone(), || vantel::info_span!("s").in_scope(|| {}));
    /// assert_eq!(*log.0.lock().unwrap(), ["enter 4", "exit 4"]);
    /// ```
    fn enter(&self, span: &Id) {
        let _ = span;
    }

    /// A span was exited on the current thread.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Record, Subscriber};
    /// # use vantel::{Id, Level, Metadata};
    /// # use std::sync::{Arc, Mutex};
    /// #[derive(Default)]
    /// struct Log(Mutex<Vec<String>>);
    /// impl Log { fn push(&self, s: String) { self.0.lock().unwrap().push(s) } }
    /// impl Subscriber for Log {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(4) }
    ///     fn event(&self, _: &Event<'_>) {}
    ///     fn exit(&self, id: &Id) { self.push(format!("exit {}", id.into_u64())) }
    /// }
    /// let log = Arc::new(Log::default());
    /// vantel::with_default(log.clone(), || {
    ///     let s = vantel::info_span!("s");
    ///     let g = s.enter();
    ///     drop(g);
    ///     drop(s);
    /// });
    /// assert_eq!(*log.0.lock().unwrap(), ["exit 4"]);
    /// ```
    fn exit(&self, span: &Id) {
        let _ = span;
    }

    /// The last handle to a span was dropped: the span is closed and its id
    /// may be reused. The runtime calls [`close_with`](Subscriber::close_with),
    /// which by default calls this.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Record, Subscriber};
    /// # use vantel::{Id, Level, Metadata};
    /// # use std::sync::{Arc, Mutex};
    /// #[derive(Default)]
    /// struct Log(Mutex<Vec<String>>);
    /// impl Log { fn push(&self, s: String) { self.0.lock().unwrap().push(s) } }
    /// impl Subscriber for Log {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(5) }
    ///     fn event(&self, _: &Event<'_>) {}
    ///     fn close(&self, id: Id) { self.push(format!("close {}", id.into_u64())) }
    /// }
    /// let log = Arc::new(Log::default());
    /// vantel::with_default(log.clone(), || {
    ///     let s = vantel::info_span!("s");
    ///     let s2 = s.clone();
    ///     drop(s);
    ///     assert!(log.0.lock().unwrap().is_empty());
    ///     drop(s2);
    /// });
    /// assert_eq!(*log.0.lock().unwrap(), ["close 5"]);
    /// ```
    fn close(&self, span: Id) {
        let _ = span;
    }

    /// The last handle to a span was dropped, and `how` says how the span
    /// ended: the runtime calls this, never [`close`](Subscriber::close)
    /// directly. By default it calls `close`; a subscriber that shows spans
    /// ended by a panic implements this instead, and a subscriber that wraps
    /// others passes `how` on to their `close_with`.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Closing, Event, Subscriber};
    /// # use vantel::Id;
    /// # use std::sync::{Arc, Mutex};
    /// #[derive(Default)]
    /// struct Log(Mutex<Vec<String>>);
    /// impl Subscriber for Log {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(5) }
    ///     fn event(&self, _: &Event<'_>) {}
    ///     fn close_with(&self, _: Id, how: &Closing<'_>) {
    ///         self.0.lock().unwrap().push(format!("{} {:?}", how.panicked(), how.panic_message()));
    ///     }
    /// }
    /// let log = Arc::new(Log::default());
    /// vantel::fmt::install_panic_hook();
    /// vantel::with_default(log.clone(), || {
    ///     drop(vantel::info_span!("fine"));
    ///     let _ = std::panic::catch_unwind(|| {
    ///         let _s = vantel::info_span!("failing").entered();
    ///         panic!("out of {}", "paper");
    ///     });
    /// });
    /// assert_eq!(*log.0.lock().unwrap(), ["false None", "true Some(\"out of paper\")"]);
    /// ```
    fn close_with(&self, span: Id, how: &Closing<'_>) {
        let _ = how;
        self.close(span)
    }
}

/// How a span ended, as [`Subscriber::close_with`] learns it: normally, or
/// dropped while its thread was unwinding from a panic, with the panic's
/// message when the hook of [`fmt::install_panic_hook`](crate::fmt::install_panic_hook)
/// (which [`fmt::init`](crate::fmt::init) installs) saw it. Read it during
/// the call, on the closing thread (a reference to it cannot be sent to
/// another one): keep what it says, not it.
///
/// ```
/// use vantel::subscriber::Closing;
/// assert!(!Closing::normal().panicked());
/// let failed = Closing::by_panic(Some("disk full"));
/// assert!(failed.panicked());
/// assert_eq!(failed.panic_message(), Some("disk full"));
/// assert_eq!(Closing::by_panic(None).panic_message(), None);
/// ```
pub struct Closing<'a> {
    /// `None` for a normal end, else the panic's message if known.
    panic: Option<Option<&'a str>>,
    /// Not `Sync`: it is read on the closing thread only.
    _not_sync: PhantomData<Cell<()>>,
}

impl<'a> Closing<'a> {
    /// A span that ended normally.
    pub const fn normal() -> Closing<'static> {
        Closing { panic: None, _not_sync: PhantomData }
    }

    /// A span that ended by a panic, with its message if known.
    pub const fn by_panic(message: Option<&'a str>) -> Closing<'a> {
        Closing { panic: Some(message), _not_sync: PhantomData }
    }

    /// Whether the span was dropped while its thread unwound from a panic.
    pub fn panicked(&self) -> bool {
        self.panic.is_some()
    }

    /// The message of the panic that ended the span: its text when the
    /// panic hook saw a string payload, `None` otherwise.
    pub fn panic_message(&self) -> Option<&str> {
        self.panic.flatten()
    }
}

impl fmt::Debug for Closing<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Closing").field("panicked", &self.panicked()).field("panic_message", &self.panic_message()).finish()
    }
}

/// A subscriber behind a pointer that owns it is a subscriber: every call
/// goes through, `close_with` included.
macro_rules! forward_subscriber {
    ($(#[$doc:meta])* $pointer:ident) => {
        $(#[$doc])*
        impl<S: Subscriber + ?Sized> Subscriber for $pointer<S> {
            fn enabled(&self, metadata: &Metadata) -> bool {
                (**self).enabled(metadata)
            }
            fn interest(&self, metadata: &Metadata) -> Interest {
                (**self).interest(metadata)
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
            fn close_with(&self, span: Id, how: &Closing<'_>) {
                (**self).close_with(span, how)
            }
        }
    };
}

forward_subscriber!(
    /// A shared subscriber is a subscriber; this lets a test keep a handle to
    /// the subscriber it puts in effect.
    Arc
);

forward_subscriber!(
    /// A boxed subscriber is a subscriber, so that one chosen at run time
    /// can be put in effect.
    ///
    /// ```
    /// use vantel::Subscriber;
    /// let chosen: Box<dyn Subscriber> = if std::env::var_os("JSON").is_some() {
    ///     Box::new(vantel::fmt::builder().with_format(vantel::fmt::Format::Json).build())
    /// } else {
    ///     Box::new(vantel::fmt::builder().build())
    /// };
    /// vantel::with_default(chosen, || vantel::info!("to standard error"));
    /// ```
    Box
);

/// What a subscriber wants from one span or event site: the answer of
/// [`Subscriber::interest`].
///
/// ```
/// use vantel::subscriber::Interest;
/// assert_ne!(Interest::Always, Interest::EachCall);
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub enum Interest {
    /// Nothing from this site is recorded; [`Subscriber::enabled`] is not
    /// asked again.
    Never,
    /// Everything from this site whose level passes is recorded;
    /// [`Subscriber::enabled`] is not asked again.
    Always,
    /// [`Subscriber::enabled`] is asked at every call.
    EachCall,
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
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Subscriber};
    /// # use vantel::Id;
    /// struct Check;
    /// impl Subscriber for Check {
    ///     fn new_span(&self, a: &Attributes<'_>) -> Id {
    ///         assert!(a.metadata().kind().is_span());
    ///         Id::from_u64(a.metadata().name().len() as u64)
    ///     }
    ///     fn event(&self, _: &Event<'_>) {}
    /// }
    /// vantel::with_default(Check, || {
    ///     let outer = vantel::info_span!("outer");
    ///     let _g = outer.enter();
    ///     let _child = vantel::info_span!("child", x = 1);
    ///     let _root = vantel::info_span!(parent: None, "root");
    /// });
    /// ```
    pub fn metadata(&self) -> &'a Metadata {
        self.metadata
    }

    /// The values given when the span was created.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Subscriber};
    /// # use vantel::Id;
    /// struct Check;
    /// impl Subscriber for Check {
    ///     fn new_span(&self, a: &Attributes<'_>) -> Id {
    ///         assert_eq!(a.values().len(), if a.metadata().name() == "child" { 1 } else { 0 });
    ///         Id::from_u64(a.metadata().name().len() as u64)
    ///     }
    ///     fn event(&self, _: &Event<'_>) {}
    /// }
    /// vantel::with_default(Check, || {
    ///     let outer = vantel::info_span!("outer");
    ///     let _g = outer.enter();
    ///     let _child = vantel::info_span!("child", x = 1);
    ///     let _root = vantel::info_span!(parent: None, "root");
    /// });
    /// ```
    pub fn values(&self) -> &ValueSet<'a> {
        &self.values
    }

    /// The parent span: the one named with `parent:`, or else the span that
    /// was current on this thread for the same subscriber.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Subscriber};
    /// # use vantel::Id;
    /// struct Check;
    /// impl Subscriber for Check {
    ///     fn new_span(&self, a: &Attributes<'_>) -> Id {
    ///         let want = if a.metadata().name() == "child" { Some(Id::from_u64(5)) } else { None };
    ///         assert_eq!(a.parent().copied(), want);
    ///         Id::from_u64(a.metadata().name().len() as u64)
    ///     }
    ///     fn event(&self, _: &Event<'_>) {}
    /// }
    /// vantel::with_default(Check, || {
    ///     let outer = vantel::info_span!("outer");
    ///     let _g = outer.enter();
    ///     let _child = vantel::info_span!("child", x = 1);
    ///     let _root = vantel::info_span!(parent: None, "root");
    /// });
    /// ```
    pub fn parent(&self) -> Option<&Id> {
        self.parent.as_ref()
    }

    /// Whether the parent was taken from the current span rather than given
    /// with `parent:`.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Subscriber};
    /// # use vantel::Id;
    /// struct Check;
    /// impl Subscriber for Check {
    ///     fn new_span(&self, a: &Attributes<'_>) -> Id {
    ///         assert_eq!(a.is_contextual(), a.metadata().name() != "root");
    ///         Id::from_u64(a.metadata().name().len() as u64)
    ///     }
    ///     fn event(&self, _: &Event<'_>) {}
    /// }
    /// vantel::with_default(Check, || {
    ///     let outer = vantel::info_span!("outer");
    ///     let _g = outer.enter();
    ///     let _child = vantel::info_span!("child", x = 1);
    ///     let _root = vantel::info_span!(parent: None, "root");
    /// });
    /// ```
    pub fn is_contextual(&self) -> bool {
        self.contextual
    }

    /// Whether the span has no parent.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Subscriber};
    /// # use vantel::Id;
    /// struct Check;
    /// impl Subscriber for Check {
    ///     fn new_span(&self, a: &Attributes<'_>) -> Id {
    ///         assert_eq!(a.is_root(), a.metadata().name() != "child");
    ///         Id::from_u64(a.metadata().name().len() as u64)
    ///     }
    ///     fn event(&self, _: &Event<'_>) {}
    /// }
    /// vantel::with_default(Check, || {
    ///     let outer = vantel::info_span!("outer");
    ///     let _g = outer.enter();
    ///     let _child = vantel::info_span!("child", x = 1);
    ///     let _root = vantel::info_span!(parent: None, "root");
    /// });
    /// ```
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
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Record, Subscriber};
    /// # use vantel::Id;
    /// struct Check;
    /// impl Subscriber for Check {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(1) }
    ///     fn record(&self, _: &Id, r: &Record<'_>) { assert_eq!(format!("{:?}", r.values()), "{\"a\": true}"); }
    ///     fn event(&self, _: &Event<'_>) {}
    /// }
    /// vantel::with_default(Check, || { vantel::info_span!("s", a = vantel::field::Empty).record("a", true); });
    /// ```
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
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Subscriber};
    /// # use vantel::Id;
    /// struct Check;
    /// impl Subscriber for Check {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(9) }
    ///     fn event(&self, e: &Event<'_>) {
    ///         assert!(e.metadata().kind().is_event() && e.metadata().name().starts_with("event "));
    ///     }
    /// }
    /// vantel::with_default(Check, || {
    ///     vantel::info_span!("s").in_scope(|| vantel::info!(n = 1, "in"));
    ///     vantel::info!(parent: None, "root");
    /// });
    /// ```
    pub fn metadata(&self) -> &'a Metadata {
        self.metadata
    }

    /// The event's values; a format string is the field `message`.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Subscriber};
    /// # use vantel::Id;
    /// struct Check;
    /// impl Subscriber for Check {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(9) }
    ///     fn event(&self, e: &Event<'_>) {
    ///         assert!(e.values().iter().any(|(f, _)| f.name() == "message"));
    ///     }
    /// }
    /// vantel::with_default(Check, || {
    ///     vantel::info_span!("s").in_scope(|| vantel::info!(n = 1, "in"));
    ///     vantel::info!(parent: None, "root");
    /// });
    /// ```
    pub fn values(&self) -> &ValueSet<'a> {
        &self.values
    }

    /// The span the event belongs to: the one named with `parent:`, or else
    /// the span that was current on this thread for the same subscriber.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Subscriber};
    /// # use vantel::Id;
    /// struct Check;
    /// impl Subscriber for Check {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(9) }
    ///     fn event(&self, e: &Event<'_>) {
    ///         assert_eq!(e.parent().is_some(), e.values().len() == 2);
    ///     }
    /// }
    /// vantel::with_default(Check, || {
    ///     vantel::info_span!("s").in_scope(|| vantel::info!(n = 1, "in"));
    ///     vantel::info!(parent: None, "root");
    /// });
    /// ```
    pub fn parent(&self) -> Option<&Id> {
        self.parent.as_ref()
    }

    /// Whether the parent was taken from the current span rather than given
    /// with `parent:`.
    ///
    /// ```
    /// # use vantel::subscriber::{Attributes, Event, Subscriber};
    /// # use vantel::Id;
    /// struct Check;
    /// impl Subscriber for Check {
    ///     fn new_span(&self, _: &Attributes<'_>) -> Id { Id::from_u64(9) }
    ///     fn event(&self, e: &Event<'_>) {
    ///         assert_eq!(e.is_contextual(), e.parent().is_some());
    ///     }
    /// }
    /// vantel::with_default(Check, || {
    ///     vantel::info_span!("s").in_scope(|| vantel::info!(n = 1, "in"));
    ///     vantel::info!(parent: None, "root");
    /// });
    /// ```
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
/// subscriber they were created with, wherever they are used later; and
/// entering one on a thread that has no such default of its own puts its
/// subscriber in effect there until it is exited, so that work handed to
/// another thread inside a span (a task or future carrying it, a thread
/// that enters it) goes where the span goes.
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
