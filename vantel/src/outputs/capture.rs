//! A subscriber that keeps everything, for tests.
//!
//! [`run`] runs a closure on the current thread with a collecting subscriber
//! in effect and every level enabled, and returns what the closure returned
//! together with the [`Captured`] spans and events, in creation order;
//! [`run_async`] does the same for a future (an async test). Work
//! the closure hands to other threads is captured inside the spans it makes
//! there, or through [`spawn`] and [`carry`] (see [`Capture::run`]); a span
//! ended by a panic says so ([`CapturedSpan::panicked`]).
//!
//! Field values are kept as text: integers, floats and booleans as
//! `Display` prints them, strings as themselves, debug values (`?`,
//! [`field::debug`](crate::field::debug)) through `{:?}` and display values
//! (`%`, [`field::display`](crate::field::display)) through `{}`. A span's
//! field declared with [`Empty`](crate::field::Empty) is `None` until
//! recorded.
//!
//! ```
//! use vantel::{capture, info, info_span, Level};
//!
//! let (answer, c) = capture::run(|| {
//!     let s = info_span!("compute", input = 6, ratio = 0.5f32, label = "x");
//!     s.in_scope(|| info!(ok = true, "done"));
//!     42
//! });
//! assert_eq!(answer, 42);
//! let s = c.span("compute");
//! assert_eq!(s.fields, [
//!     ("input".to_string(), Some("6".to_string())),
//!     ("ratio".to_string(), Some("0.5".to_string())),
//!     ("label".to_string(), Some("x".to_string())),
//! ]);
//! assert!(s.closed);
//! assert_eq!(c.events_in(s)[0].field("ok"), Some("true"));
//! ```

use crate::field::{Field, Visit};
use crate::subscriber::{Attributes, Closing, Event, Record, Subscriber};
use crate::{Id, Level, Metadata};
use crate::core::dispatch::Dispatch;
use core::fmt::{self, Write as _};
use core::future::Future;
use core::pin::Pin;
use core::task::{Context, Poll};
use crate::core::lock;
use std::sync::{Arc, Mutex};

/// Runs `f` with every level enabled and returns its result with what it
/// captured. The same as `Capture::new().run(f)`.
///
/// ```
/// let ((), c) = vantel::capture::run(|| vantel::trace!("fine detail"));
/// assert_eq!(c.events.len(), 1);
/// ```
pub fn run<R>(f: impl FnOnce() -> R) -> (R, Captured) {
    Capture::new().run(f)
}

/// The scoped subscriber in effect on this thread (a capture), if any: what
/// [`spawn`] and [`carry`] take along.
fn scoped_in_effect() -> Option<Dispatch> {
    crate::core::dispatch::current().filter(|d| !d.is_global())
}

/// Starts a thread, as [`std::thread::spawn`] does, that runs `f` with the
/// subscriber in effect here (the capture, inside [`run`]) in effect: what
/// `f` does is captured even outside any span. A plain
/// `std::thread::spawn` inside the closure is captured only inside spans
/// made in it (see [`Capture::run`]).
///
/// ```
/// let ((), c) = vantel::capture::run(|| {
///     vantel::capture::spawn(|| vantel::info!("from a thread")).join().unwrap();
/// });
/// assert_eq!(c.events[0].field("message"), Some("from a thread"));
/// ```
pub fn spawn<F, T>(f: F) -> std::thread::JoinHandle<T>
where
    F: FnOnce() -> T + Send + 'static,
    T: Send + 'static,
{
    let here = scoped_in_effect();
    std::thread::spawn(move || {
        let _in_effect = here.map(crate::core::dispatch::push_scoped);
        f()
    })
}

/// Wraps `future` so that it is polled and dropped with the subscriber in
/// effect here (the capture, inside [`run`]) in effect, on whatever thread
/// polls it: a task spawned on a multi-threaded runtime is captured even
/// outside any span, `tokio::spawn(capture::carry(fetch(id)))`.
///
/// ```
/// # fn block_on<F: std::future::Future>(f: F) -> F::Output {
/// #     struct NoWake;
/// #     impl std::task::Wake for NoWake { fn wake(self: std::sync::Arc<Self>) {} }
/// #     let waker = std::task::Waker::from(std::sync::Arc::new(NoWake));
/// #     let mut cx = std::task::Context::from_waker(&waker);
/// #     let mut f = std::pin::pin!(f);
/// #     loop { if let std::task::Poll::Ready(v) = f.as_mut().poll(&mut cx) { return v; } }
/// # }
/// let ((), c) = vantel::capture::run(|| {
///     let task = vantel::capture::carry(async { vantel::info!("polled on another thread") });
///     std::thread::spawn(move || block_on(task)).join().unwrap();
/// });
/// assert_eq!(c.events.len(), 1);
/// ```
pub fn carry<F: Future>(future: F) -> Carried<F> {
    Carried { future: Some(Box::pin(future)), here: scoped_in_effect() }
}

/// A future polled with the subscriber in effect where it was made; see
/// [`carry`].
pub struct Carried<F> {
    future: Option<Pin<Box<F>>>,
    here: Option<Dispatch>,
}

impl<F> fmt::Debug for Carried<F> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Carried").field("carries_a_subscriber", &self.here.is_some()).finish_non_exhaustive()
    }
}

impl<F> Carried<F> {
    fn in_effect(&self) -> Option<crate::core::dispatch::Restore> {
        self.here.clone().map(crate::core::dispatch::push_scoped)
    }
}

impl<F: Future> Future for Carried<F> {
    type Output = F::Output;

    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<F::Output> {
        let _in_effect = self.in_effect();
        match self.future.as_mut() {
            Some(future) => future.as_mut().poll(cx),
            None => Poll::Pending,
        }
    }
}

impl<F> Drop for Carried<F> {
    fn drop(&mut self) {
        let _in_effect = self.in_effect();
        drop(self.future.take());
    }
}

/// Polls `future` with every level captured, wherever it runs; the same as
/// `Capture::new().run_async(future)` (see [`Capture::run_async`]).
pub async fn run_async<F: Future>(future: F) -> (F::Output, Captured) {
    Capture::new().run_async(future).await
}

/// A configured capture: see [`Capture::max_level`] and [`Capture::run`].
///
/// ```
/// use vantel::{capture::Capture, Level};
/// let ((), c) = Capture::new().max_level(Level::WARN).run(|| {
///     vantel::warn!("kept");
///     vantel::info!("dropped");
///     let _s = vantel::info_span!("dropped too");
/// });
/// assert_eq!(c.events.len(), 1);
/// assert!(c.spans.is_empty());
/// ```
#[derive(Clone, Debug)]
pub struct Capture {
    max_level: Option<Level>,
}

impl Default for Capture {
    fn default() -> Capture {
        Capture::new()
    }
}

impl Capture {
    /// A capture with every level enabled.
    ///
    /// ```
    /// let ((), c) = vantel::capture::Capture::new().run(|| vantel::trace!("x"));
    /// assert_eq!(c.events.len(), 1);
    /// ```
    pub fn new() -> Capture {
        Capture { max_level: Some(Level::TRACE) }
    }

    /// Enables only levels up to `level` (`None`: nothing).
    ///
    /// ```
    /// let ((), c) = vantel::capture::Capture::new().max_level(None).run(|| vantel::error!("x"));
    /// assert!(c.events.is_empty());
    /// ```
    pub fn max_level(mut self, level: impl Into<Option<Level>>) -> Capture {
        self.max_level = level.into();
        self
    }

    /// Runs `f` on this thread with the capture in effect.
    ///
    /// Other threads: a span keeps the subscriber it was made under, and
    /// entering it on a thread with no scoped default of its own puts that
    /// subscriber in effect there until it is exited. So the capture sees
    /// what happens on the thread of `f`, and on any other thread inside a
    /// span made in the capture:
    ///
    /// - threads started inside `f` that enter such a span
    ///   (`std::thread::spawn(move || span.in_scope(work))`), and every
    ///   thread started with [`spawn`];
    /// - futures carrying such a span wherever they are polled, such as
    ///   tokio tasks on a multi-threaded runtime:
    ///   `tokio::spawn(work.instrument(span))`, or
    ///   `tokio::spawn(work.in_current_span())` while a span is entered. The
    ///   span of an `#[instrument]` async function is made when the future
    ///   is first polled, on whatever thread polls it: spawn it as
    ///   `tokio::spawn(fetch(id).in_current_span())`;
    /// - futures wrapped with [`carry`], wherever they are polled, even
    ///   outside any span: `tokio::spawn(capture::carry(fetch(id)))`.
    ///
    /// What runs on another thread outside such a span is not captured: it
    /// goes to the global subscriber if there is one, never to this capture
    /// or to another test's. (Nothing tells which test a thread belongs to
    /// when it starts: guessing from the time would mix up the captures of
    /// tests that run in parallel.)
    ///
    /// ```
    /// let ((), c) = vantel::capture::run(|| {
    ///     let span = vantel::info_span!("job");
    ///     std::thread::spawn(move || span.in_scope(|| vantel::info!("on a worker")))
    ///         .join()
    ///         .unwrap();
    ///     std::thread::spawn(|| vantel::info!("outside any span: not captured")).join().unwrap();
    /// });
    /// assert_eq!(c.events.len(), 1);
    /// assert_eq!(c.events[0].span, Some(c.span("job").index));
    /// ```
    ///
    /// ```
    /// let (n, c) = vantel::capture::Capture::new().run(|| { vantel::info!("x"); 3 });
    /// assert_eq!((n, c.events.len()), (3, 1));
    /// ```
    pub fn run<R>(self, f: impl FnOnce() -> R) -> (R, Captured) {
        let (dispatch, state) = self.start();
        let out = {
            let _in_effect = crate::core::dispatch::push_scoped(dispatch);
            f()
        };
        (out, state.take())
    }

    /// Runs `future` with the capture in effect whenever it is polled, on
    /// whatever thread polls it, and returns its output with what it
    /// captured: [`run`](Capture::run) for an async test, such as a
    /// multi-threaded tokio test. Work it hands to other threads is captured
    /// as in `run`; the capture counts as running from the first poll until
    /// the future is done.
    ///
    /// ```
    /// # fn block_on<F: std::future::Future>(f: F) -> F::Output {
    /// #     struct NoWake;
    /// #     impl std::task::Wake for NoWake { fn wake(self: std::sync::Arc<Self>) {} }
    /// #     let waker = std::task::Waker::from(std::sync::Arc::new(NoWake));
    /// #     let mut cx = std::task::Context::from_waker(&waker);
    /// #     let mut f = std::pin::pin!(f);
    /// #     loop { if let std::task::Poll::Ready(v) = f.as_mut().poll(&mut cx) { return v; } }
    /// # }
    /// // In an async test: `let (n, c) = Capture::new().run_async(async { ... }).await;`
    /// let (n, c) = block_on(vantel::capture::Capture::new().run_async(async {
    ///     vantel::info!("inside");
    ///     5
    /// }));
    /// assert_eq!((n, c.events.len()), (5, 1));
    /// ```
    pub async fn run_async<F: Future>(self, future: F) -> (F::Output, Captured) {
        let (dispatch, state) = self.start();
        let _running = crate::core::dispatch::Live::new(&dispatch);
        let out = Carried { future: Some(Box::pin(future)), here: Some(dispatch) }.await;
        (out, state.take())
    }

    /// The collecting subscriber of a capture that starts, and where it
    /// keeps what it sees.
    fn start(self) -> (Dispatch, Kept) {
        crate::fmt::install_panic_hook();
        let state = Arc::new(Mutex::new(Captured::default()));
        let collector = Collector { max_level: self.max_level, state: state.clone() };
        (Dispatch::scoped(Arc::new(collector)), Kept(state))
    }
}

/// What a capture saw so far.
struct Kept(Arc<Mutex<Captured>>);

impl Kept {
    /// Everything, leaving nothing: what comes later (from work still
    /// running elsewhere) is not part of the result.
    fn take(&self) -> Captured {
        std::mem::take(&mut *lock(&self.0))
    }
}

/// Everything a capture saw.
///
/// ```
/// let ((), c) = vantel::capture::run(|| {
///     let _a = vantel::info_span!("a");
///     vantel::info!("e");
/// });
/// assert_eq!(c.spans.len(), 1);
/// assert_eq!(c.events.len(), 1);
/// ```
#[derive(Clone, Debug, Default)]
pub struct Captured {
    /// The spans, in creation order; `CapturedSpan::index` is the position.
    pub spans: Vec<CapturedSpan>,
    /// The events, in order.
    pub events: Vec<CapturedEvent>,
}

impl Captured {
    /// The first span named `name`.
    ///
    /// # Panics
    ///
    /// When there is none; the message lists the names of the spans seen.
    ///
    /// ```
    /// let ((), c) = vantel::capture::run(|| { let _s = vantel::info_span!("a"); });
    /// assert_eq!(c.span("a").index, 0);
    /// let err = std::panic::catch_unwind(|| c.span("b").index).unwrap_err();
    /// assert_eq!(err.downcast_ref::<String>().unwrap(), "no span named `b` was captured; spans seen: [\"a\"]");
    /// ```
    #[track_caller]
    pub fn span(&self, name: &str) -> &CapturedSpan {
        match self.spans.iter().find(|s| s.name == name) {
            Some(s) => s,
            None => {
                let names: Vec<&str> = self.spans.iter().map(|s| s.name).collect();
                panic!("no span named `{name}` was captured; spans seen: {names:?}")
            }
        }
    }

    /// Every span named `name`, in creation order.
    ///
    /// ```
    /// let ((), c) = vantel::capture::run(|| for _ in 0..3 { let _s = vantel::info_span!("loop"); });
    /// assert_eq!(c.spans_named("loop").len(), 3);
    /// assert!(c.spans_named("other").is_empty());
    /// ```
    pub fn spans_named(&self, name: &str) -> Vec<&CapturedSpan> {
        self.spans.iter().filter(|s| s.name == name).collect()
    }

    /// The events whose span is `span`, in order.
    ///
    /// ```
    /// let ((), c) = vantel::capture::run(|| {
    ///     vantel::info!("outside");
    ///     vantel::info_span!("s").in_scope(|| vantel::info!("inside"));
    /// });
    /// let inside = c.events_in(c.span("s"));
    /// assert_eq!(inside.len(), 1);
    /// assert_eq!(inside[0].field("message"), Some("inside"));
    /// ```
    pub fn events_in(&self, span: &CapturedSpan) -> Vec<&CapturedEvent> {
        self.events.iter().filter(|e| e.span == Some(span.index)).collect()
    }
}

/// A captured span.
///
/// ```
/// let ((), c) = vantel::capture::run(|| {
///     let a = vantel::info_span!(target: "t", "a", x = 1, y = vantel::field::Empty);
///     let b = vantel::debug_span!(parent: &a, "b");
///     b.follows_from(&a);
///     let _g = b.enter();
/// });
/// let b = c.span("b");
/// assert_eq!((b.index, b.level, b.parent, b.entered), (1, vantel::Level::DEBUG, Some(0), 1));
/// assert_eq!(b.follows_from, [0]);
/// assert!(b.closed);
/// let a = c.span("a");
/// assert_eq!(a.target, "t");
/// assert_eq!(a.field("x"), Some("1"));
/// assert!(a.has_field("y") && a.field("y").is_none());
/// ```
#[derive(Clone, Debug, PartialEq)]
pub struct CapturedSpan {
    /// The position in [`Captured::spans`].
    pub index: usize,
    /// The span's name.
    pub name: &'static str,
    /// The span's target.
    pub target: &'static str,
    /// The span's level.
    pub level: Level,
    /// Every declared field, in order, with its value as text (`None` for an
    /// `Empty` field never recorded). A recorded value replaces the old one.
    pub fields: Vec<(String, Option<String>)>,
    /// The index of the parent span, if any.
    pub parent: Option<usize>,
    /// The indexes of the spans this one follows from, in order.
    pub follows_from: Vec<usize>,
    /// How many times the span was entered.
    pub entered: usize,
    /// Whether the span was closed (its last handle dropped) by the time
    /// the capture ended.
    pub closed: bool,
    /// Whether the span was closed while its thread unwound from a panic.
    pub panicked: bool,
    /// The message of that panic, when the panic hook saw one (the capture
    /// installs it: see [`fmt::install_panic_hook`](crate::fmt::install_panic_hook)).
    pub panic_message: Option<String>,
}

impl CapturedSpan {
    /// The value of the field `name`, if the span declared it and it has a
    /// value.
    ///
    /// ```
    /// let ((), c) = vantel::capture::run(|| { let _s = vantel::info_span!("s", a = "x"); });
    /// assert_eq!(c.spans[0].field("a"), Some("x"));
    /// assert_eq!(c.spans[0].field("b"), None);
    /// ```
    pub fn field(&self, name: &str) -> Option<&str> {
        self.fields.iter().find(|(n, _)| n == name).and_then(|(_, v)| v.as_deref())
    }

    /// Whether the span declared the field `name` (with a value or not).
    ///
    /// ```
    /// let ((), c) = vantel::capture::run(|| { let _s = vantel::info_span!("s", a = vantel::field::Empty); });
    /// assert!(c.spans[0].has_field("a"));
    /// assert!(!c.spans[0].has_field("b"));
    /// ```
    pub fn has_field(&self, name: &str) -> bool {
        self.fields.iter().any(|(n, _)| n == name)
    }
}

/// A captured event.
///
/// ```
/// let ((), c) = vantel::capture::run(|| vantel::warn!(target: "net", code = 7u8, "lost {}", "packet"));
/// let e = &c.events[0];
/// assert_eq!((e.level, e.target, e.span), (vantel::Level::WARN, "net", None));
/// assert_eq!(e.fields, [("code".to_string(), "7".to_string()), ("message".to_string(), "lost packet".to_string())]);
/// ```
#[derive(Clone, Debug, PartialEq)]
pub struct CapturedEvent {
    /// The event's level.
    pub level: Level,
    /// The event's target.
    pub target: &'static str,
    /// The recorded fields, in order, as text; `Empty` fields are left out.
    pub fields: Vec<(String, String)>,
    /// The index of the event's span: the `parent:` given, else the
    /// innermost span current when the event fired.
    pub span: Option<usize>,
}

impl CapturedEvent {
    /// The value of the field `name`, if recorded.
    ///
    /// ```
    /// let ((), c) = vantel::capture::run(|| vantel::info!(a = 1));
    /// assert_eq!(c.events[0].field("a"), Some("1"));
    /// ```
    pub fn field(&self, name: &str) -> Option<&str> {
        self.fields.iter().find(|(n, _)| n == name).map(|(_, v)| v.as_str())
    }
}

/// The collecting subscriber. Span ids are span indexes plus one.
struct Collector {
    max_level: Option<Level>,
    state: Arc<Mutex<Captured>>,
}

impl Collector {
    fn index(&self, captured: &Captured, id: &Id) -> Option<usize> {
        let index = usize::try_from(id.into_u64() - 1).ok()?;
        (index < captured.spans.len()).then_some(index)
    }
}

/// Turns each value into its text, following the rules of this module.
struct Texts(Vec<(Field, String)>);

impl Visit for Texts {
    fn record_debug(&mut self, field: &Field, value: &dyn fmt::Debug) {
        let mut s = String::new();
        let _ = write!(s, "{value:?}");
        self.0.push((*field, s));
    }
    fn record_bool(&mut self, field: &Field, value: bool) {
        self.0.push((*field, value.to_string()));
    }
    fn record_i64(&mut self, field: &Field, value: i64) {
        self.0.push((*field, value.to_string()));
    }
    fn record_u64(&mut self, field: &Field, value: u64) {
        self.0.push((*field, value.to_string()));
    }
    fn record_i128(&mut self, field: &Field, value: i128) {
        self.0.push((*field, value.to_string()));
    }
    fn record_u128(&mut self, field: &Field, value: u128) {
        self.0.push((*field, value.to_string()));
    }
    fn record_f64(&mut self, field: &Field, value: f64) {
        self.0.push((*field, value.to_string()));
    }
    fn record_f32(&mut self, field: &Field, value: f32) {
        self.0.push((*field, value.to_string()));
    }
    fn record_str(&mut self, field: &Field, value: &str) {
        self.0.push((*field, value.to_owned()));
    }
}

fn texts(values: &crate::field::ValueSet<'_>) -> Vec<(Field, String)> {
    let mut t = Texts(Vec::new());
    values.record(&mut t);
    t.0
}

impl Subscriber for Collector {
    fn enabled(&self, metadata: &Metadata) -> bool {
        Some(metadata.level()) <= self.max_level
    }

    fn max_level(&self) -> Option<Level> {
        self.max_level
    }

    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        // Format outside the lock: a value's formatting may record events.
        let values = texts(attributes.values());
        let meta = attributes.metadata();
        let mut fields: Vec<(String, Option<String>)> =
            meta.fields().iter().map(|n| ((*n).to_owned(), None)).collect();
        for (field, text) in values {
            if let Some(slot) = fields.get_mut(field.index()) {
                slot.1 = Some(text);
            }
        }
        let mut captured = lock(&self.state);
        let parent = attributes.parent().and_then(|p| self.index(&captured, p));
        let index = captured.spans.len();
        captured.spans.push(CapturedSpan {
            index,
            name: meta.name(),
            target: meta.target(),
            level: meta.level(),
            fields,
            parent,
            follows_from: Vec::new(),
            entered: 0,
            closed: false,
            panicked: false,
            panic_message: None,
        });
        Id::from_u64(index as u64 + 1)
    }

    fn record(&self, span: &Id, values: &Record<'_>) {
        let values = texts(values.values());
        let mut captured = lock(&self.state);
        if let Some(i) = self.index(&captured, span) {
            let fields = &mut captured.spans[i].fields;
            for (field, text) in values {
                if let Some(slot) = fields.get_mut(field.index()) {
                    slot.1 = Some(text);
                }
            }
        }
    }

    fn record_follows_from(&self, span: &Id, follows: &Id) {
        let mut captured = lock(&self.state);
        if let (Some(i), Some(cause)) = (self.index(&captured, span), self.index(&captured, follows)) {
            captured.spans[i].follows_from.push(cause);
        }
    }

    fn event(&self, event: &Event<'_>) {
        let fields = texts(event.values()).into_iter().map(|(f, t)| (f.name().to_owned(), t)).collect();
        let mut captured = lock(&self.state);
        let span = event.parent().and_then(|p| self.index(&captured, p));
        let meta = event.metadata();
        captured.events.push(CapturedEvent { level: meta.level(), target: meta.target(), fields, span });
    }

    fn enter(&self, span: &Id) {
        let mut captured = lock(&self.state);
        if let Some(i) = self.index(&captured, span) {
            captured.spans[i].entered += 1;
        }
    }

    fn close(&self, span: Id) {
        self.close_with(span, &Closing::normal())
    }

    fn close_with(&self, span: Id, how: &Closing<'_>) {
        let (panicked, message) = (how.panicked(), how.panic_message().map(str::to_owned));
        let mut captured = lock(&self.state);
        if let Some(i) = self.index(&captured, &span) {
            let span = &mut captured.spans[i];
            span.closed = true;
            span.panicked = panicked;
            span.panic_message = message;
        }
    }
}
