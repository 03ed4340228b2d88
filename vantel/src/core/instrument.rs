//! Attaching a span to a future.

use crate::Span;
use core::future::Future;
use core::mem::ManuallyDrop;
use core::pin::Pin;
use core::task::{Context, Poll};

/// Attaches a span to a value, typically a future: see [`Instrumented`].
///
/// Implemented for every sized type.
///
/// ```
/// use vantel::Instrument;
///
/// let rt = tokio::runtime::Builder::new_current_thread().build().unwrap();
/// let (out, c) = vantel::capture::run(|| {
///     let fut = async { vantel::info!("inside"); 7 };
///     rt.block_on(fut.instrument(vantel::info_span!("task")))
/// });
/// assert_eq!(out, 7);
/// assert_eq!(c.events[0].span, Some(c.span("task").index));
/// ```
pub trait Instrument: Sized {
    /// Wraps `self` so that `span` is entered whenever it is polled, and
    /// while it is dropped.
    ///
    /// ```
    /// use vantel::Instrument;
    /// let ((), c) = vantel::capture::run(|| {
    ///     let fut = async {}.instrument(vantel::info_span!("s"));
    ///     drop(fut); // never polled: entered once, to drop it
    /// });
    /// assert_eq!(c.spans[0].entered, 1);
    /// ```
    fn instrument(self, span: Span) -> Instrumented<Self> {
        Instrumented { inner: ManuallyDrop::new(self), span }
    }

    /// Like [`instrument`](Instrument::instrument) with the span that is
    /// current now ([`Span::current`]).
    ///
    /// ```
    /// use vantel::Instrument;
    /// let (_, c) = vantel::capture::run(|| {
    ///     let s = vantel::info_span!("s");
    ///     let fut = s.in_scope(|| async {}.in_current_span());
    ///     assert_eq!(fut.span().id(), s.id());
    /// });
    /// ```
    fn in_current_span(self) -> Instrumented<Self> {
        self.instrument(Span::current())
    }
}

impl<T: Sized> Instrument for T {}

/// A value with a span attached. When the value is a future, polling it
/// enters the span for the length of each poll; dropping it drops the inner
/// value with the span entered.
///
/// ```
/// use vantel::Instrument;
/// let (_, c) = vantel::capture::run(|| {
///     let wrapped = vec![1, 2].instrument(vantel::info_span!("s"));
///     assert_eq!(wrapped.inner(), &[1, 2]);
///     assert_eq!(wrapped.into_inner(), [1, 2]);
/// });
/// assert!(c.spans[0].closed);
/// ```
#[derive(Debug)]
pub struct Instrumented<T> {
    // Dropped by hand, inside the span, in `Drop`.
    inner: ManuallyDrop<T>,
    span: Span,
}

impl<T> Instrumented<T> {
    /// The attached span.
    ///
    /// ```
    /// use vantel::Instrument;
    /// assert!(async {}.instrument(vantel::Span::none()).span().is_disabled());
    /// ```
    pub fn span(&self) -> &Span {
        &self.span
    }

    /// The wrapped value.
    ///
    /// ```
    /// use vantel::Instrument;
    /// assert_eq!(*5.instrument(vantel::Span::none()).inner(), 5);
    /// ```
    pub fn inner(&self) -> &T {
        &self.inner
    }

    /// The wrapped value, pinned.
    ///
    /// ```
    /// use vantel::Instrument;
    /// let mut fut = std::pin::pin!(std::future::ready(3).instrument(vantel::Span::none()));
    /// let inner: std::pin::Pin<&mut std::future::Ready<i32>> = fut.as_mut().inner_pin_mut();
    /// # let _ = inner;
    /// ```
    pub fn inner_pin_mut(self: Pin<&mut Self>) -> Pin<&mut T> {
        // SAFETY: `inner` is structurally pinned: it is never moved out
        // while pinned (only `into_inner`, which takes `self` by value and so
        // needs an unpinned or `Unpin` wrapper, moves it), and `Drop` drops it
        // in place.
        unsafe { self.map_unchecked_mut(|s| &mut *s.inner) }
    }

    /// Gives back the wrapped value, detaching the span.
    ///
    /// ```
    /// use vantel::Instrument;
    /// let ((), c) = vantel::capture::run(|| {
    ///     let v = vec![1].instrument(vantel::info_span!("s")).into_inner();
    ///     assert_eq!(v, [1]);
    /// });
    /// assert!(c.spans[0].closed);
    /// assert_eq!(c.spans[0].entered, 0, "the value was not dropped inside the span");
    /// ```
    pub fn into_inner(self) -> T {
        let mut this = ManuallyDrop::new(self);
        // SAFETY: `this` is never used again and its `Drop` never runs, so
        // each field is moved out exactly once.
        let inner = unsafe { ManuallyDrop::take(&mut this.inner) };
        let span = unsafe { core::ptr::read(&this.span) };
        drop(span);
        inner
    }
}

impl<F: Future> Future for Instrumented<F> {
    type Output = F::Output;

    fn poll(self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<F::Output> {
        // SAFETY: the span is never pinned; the inner future is projected as
        // pinned and is not moved (see `inner_pin_mut`).
        let this = unsafe { self.get_unchecked_mut() };
        let _entered = this.span.enter();
        let inner = unsafe { Pin::new_unchecked(&mut *this.inner) };
        inner.poll(cx)
    }
}

impl<T> Drop for Instrumented<T> {
    fn drop(&mut self) {
        let _entered = self.span.enter();
        // SAFETY: this is the only place where `inner` is dropped, and it is
        // not used afterwards.
        unsafe { ManuallyDrop::drop(&mut self.inner) }
    }
}
