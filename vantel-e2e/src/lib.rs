//! Programs and diagnostics that exercise `#[instrument]` through the compiler;
//! the tests live in `tests/`. This library holds what they share: a minimal
//! executor, so that no executor crate is needed, and checks of captured spans.

use std::future::Future;
use std::pin::{pin, Pin};
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};

use vantel::capture::{Captured, CapturedSpan};

struct NoopWaker;

impl Wake for NoopWaker {
    fn wake(self: Arc<Self>) {}
}

/// A waker that does nothing: [`block_on`] polls again at once anyway.
pub fn noop_waker() -> Waker {
    Waker::from(Arc::new(NoopWaker))
}

/// Polls `future` to completion on this thread; returns its output and the
/// number of polls it took.
pub fn block_on<F: Future>(future: F) -> (F::Output, usize) {
    let waker = noop_waker();
    let mut cx = Context::from_waker(&waker);
    let mut future = pin!(future);
    let mut polls = 0;
    loop {
        polls += 1;
        if let Poll::Ready(out) = future.as_mut().poll(&mut cx) {
            return (out, polls);
        }
        assert!(polls < 10_000, "future never finished");
    }
}

/// Pending on the first poll, ready on the second: the code after it runs in
/// a later poll than the code before it.
pub struct YieldNow(bool);

impl Future for YieldNow {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 {
            Poll::Ready(())
        } else {
            self.0 = true;
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    }
}

/// A future that yields once.
pub fn yield_now() -> YieldNow {
    YieldNow(false)
}

/// The `message` fields of the events recorded inside `span`.
pub fn messages(c: &Captured, span: &CapturedSpan) -> Vec<String> {
    c.events_in(span)
        .iter()
        .filter_map(|e| e.field("message").map(str::to_string))
        .collect()
}

/// A root span of a future whose body yields once, polled `polls` times by
/// [`block_on`]: entered for each poll and for the drop of the body's future.
pub fn assert_entered_while_running(span: &CapturedSpan, polls: usize) {
    assert_eq!(polls, 2, "the body yields once");
    assert_eq!(span.entered, polls + 1, "span `{}`", span.name);
    assert!(span.closed);
    assert_eq!(span.parent, None);
}
