//! Instrumented futures: the span is entered for every poll and while the
//! future is dropped.

use std::future::Future;
use std::pin::Pin;
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};
use vantel::{capture, info, info_span, Instrument, Span};

struct NoWake;
impl Wake for NoWake {
    fn wake(self: Arc<Self>) {}
}

fn poll_once<F: Future + Unpin>(f: &mut F) -> Poll<F::Output> {
    let waker = Waker::from(Arc::new(NoWake));
    Pin::new(f).poll(&mut Context::from_waker(&waker))
}

fn block_on<F: Future>(f: F) -> F::Output {
    let mut f = Box::pin(f);
    loop {
        if let Poll::Ready(v) = poll_once(&mut f) {
            return v;
        }
    }
}

/// Pending `n` times, logging each poll, then ready with `n`.
struct Countdown {
    left: u32,
    total: u32,
}

impl Future for Countdown {
    type Output = u32;
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<u32> {
        info!(left = self.left, current = Span::current().id().is_some());
        if self.left == 0 {
            Poll::Ready(self.total)
        } else {
            self.left -= 1;
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    }
}

#[test]
fn every_poll_runs_inside_the_span_and_exits_after() {
    let ((), c) = capture::run(|| {
        let mut fut = Countdown { left: 3, total: 3 }.instrument(info_span!("task"));
        for _ in 0..3 {
            assert!(poll_once(&mut fut).is_pending());
            // Between polls the span is not current.
            assert!(Span::current().is_disabled());
            info!("between");
        }
        assert_eq!(poll_once(&mut fut), Poll::Ready(3));
        drop(fut);
    });
    let task = c.span("task");
    // Four polls and the drop.
    assert_eq!(task.entered, 5);
    assert!(task.closed);
    let in_task: Vec<_> = c.events_in(task).iter().map(|e| e.field("left").unwrap()).collect();
    assert_eq!(in_task, ["3", "2", "1", "0"]);
    assert!(c.events_in(task).iter().all(|e| e.field("current") == Some("true")));
    assert!(c.events.iter().filter(|e| e.field("message") == Some("between")).all(|e| e.span.is_none()));
}

/// Logs when it is dropped.
struct Noisy;
impl Drop for Noisy {
    fn drop(&mut self) {
        info!("dropped");
    }
}

#[test]
fn the_inner_future_is_dropped_inside_the_span() {
    let ((), c) = capture::run(|| {
        let guard = Noisy;
        let fut = async move {
            let _keep = &guard;
            std::future::pending::<()>().await;
        }
        .instrument(info_span!("pending"));
        let mut fut = Box::pin(fut);
        assert!(poll_once(&mut fut).is_pending());
        drop(fut);
    });
    let span = c.span("pending");
    let dropped = c.events.iter().find(|e| e.field("message") == Some("dropped")).unwrap();
    assert_eq!(dropped.span, Some(span.index));
    assert_eq!(span.entered, 2);
}

#[test]
fn async_blocks_nest_spans_across_awaits() {
    let (out, c) = capture::run(|| {
        let inner = async {
            Countdown { left: 1, total: 10 }.await + 1
        }
        .instrument(info_span!("inner"));
        let outer = async move {
            info!("start");
            let n = inner.await;
            info!(n);
            n
        };
        block_on(outer.instrument(info_span!("outer")))
    });
    assert_eq!(out, 11);
    let outer = c.span("outer").index;
    let inner = c.span("inner");
    // `inner` was created outside `outer`, so it is a root span, yet its
    // events belong to it while it runs inside `outer`.
    assert_eq!(inner.parent, None);
    let spans: Vec<_> = c.events.iter().map(|e| e.span).collect();
    assert_eq!(spans, [Some(outer), Some(inner.index), Some(inner.index), Some(outer)]);
}

#[test]
fn in_current_span_and_generated_async_template() {
    let ((), c) = capture::run(|| {
        let s = info_span!("current");
        let fut = s.in_scope(|| async { info!("in") }.in_current_span());
        drop(s);
        block_on(fut);

        // The shape of an instrumented `async fn` body.
        let first_cause = info_span!("cause");
        let r = block_on(async {
            let __vantel_attr_span = ::vantel::span!(target: module_path!(), ::vantel::Level::INFO, "f", a = 1,);
            let __vantel_instrument_future = async move { info!("body"); 5 };
            if !__vantel_attr_span.is_disabled() {
                for cause in [&first_cause, &Span::none()] {
                    __vantel_attr_span.follows_from(cause);
                }
                ::vantel::Instrument::instrument(__vantel_instrument_future, __vantel_attr_span).await
            } else {
                __vantel_instrument_future.await
            }
        });
        assert_eq!(r, 5);
    });
    assert_eq!(c.events[0].span, Some(c.span("current").index));
    assert_eq!(c.events[1].span, Some(c.span("f").index));
    assert!(c.span("current").closed && c.span("f").closed);
    assert_eq!(c.span("f").follows_from, [c.span("cause").index]);
}

#[test]
fn instrumented_futures_are_send_when_their_future_is() {
    fn assert_send<T: Send>(_: &T) {}
    let fut = async {}.instrument(Span::none());
    assert_send(&fut);
    let ((), c) = capture::run(|| {
        let fut = Countdown { left: 2, total: 2 }.instrument(info_span!("moved"));
        // Polled to completion on another thread.
        assert_eq!(std::thread::spawn(move || block_on(fut)).join().unwrap(), 2);
    });
    assert_eq!(c.span("moved").entered, 4);
    assert!(c.span("moved").closed);
}
