//! Programs and diagnostics that exercise `#[instrument]` through the compiler;
//! the tests live in `tests/`. This library holds what they share: a minimal
//! executor, so that no executor crate is needed.

use std::future::Future;
use std::pin::{pin, Pin};
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};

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
