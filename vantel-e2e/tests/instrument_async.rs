//! `#[instrument]` on `async fn`s: the span is attached to the body's future,
//! entered on every poll, and the events of the body, `err` and `ret` fire
//! inside it.

use std::future::Future;
use std::pin::Pin;
use std::task::{Context, Poll};

use vantel::capture::{self, Capture, Captured};
use vantel::{instrument, Level, Span};
use vantel_e2e::{block_on, noop_waker};

/// Pending `n` times, then ready; logs each poll in the current span.
struct YieldTimes(u32);

impl Future for YieldTimes {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        vantel::trace!(left = self.0, "poll");
        if self.0 == 0 {
            return Poll::Ready(());
        }
        self.0 -= 1;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

#[instrument]
async fn pauses(times: u32, label: &str) -> usize {
    vantel::info!("start");
    YieldTimes(times).await;
    vantel::info!("end");
    label.len()
}

#[test]
fn span_is_entered_on_every_poll_and_events_fire_inside() {
    let ((n, polls), c) = capture::run(|| block_on(pauses(3, "four")));
    assert_eq!((n, polls), (4, 4));
    assert_eq!(c.spans.len(), 1);
    let s = &c.spans[0];
    assert_eq!(s.name, "pauses");
    assert_eq!(s.level, Level::INFO);
    assert_eq!(s.field("times"), Some("3"));
    assert_eq!(s.field("label"), Some("four"));
    // Once per poll, and once more to drop the finished body inside the span.
    assert_eq!(s.entered, 4 + 1);
    assert!(s.closed);
    // Every event of the body, across all polls, is inside the span.
    assert_eq!(c.events.len(), 2 + 4);
    assert!(c.events.iter().all(|e| e.span == Some(s.index)), "{:?}", c.events);
}

#[test]
fn span_is_made_on_the_first_poll() {
    let ((), c) = capture::run(|| {
        // The body of an `async fn`, span creation included, runs only when polled.
        drop(pauses(0, "never polled"));
        let mut future = Box::pin(pauses(1, "once"));
        let waker = noop_waker();
        assert!(future.as_mut().poll(&mut Context::from_waker(&waker)).is_pending());
        vantel::info!("between polls");
        drop(future);
    });
    assert_eq!(c.spans.len(), 1);
    let s = &c.spans[0];
    assert_eq!(s.field("label"), Some("once"));
    assert!(s.closed);
    let between = c.events.iter().find(|e| e.field("message") == Some("between polls")).unwrap();
    assert_eq!(between.span, None);
}

#[derive(Debug, PartialEq)]
struct Failure(&'static str);

impl std::fmt::Display for Failure {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "failed: {}", self.0)
    }
}

fn check(ok: bool) -> Result<(), Failure> {
    if ok {
        Ok(())
    } else {
        Err(Failure("check"))
    }
}

#[instrument(err)]
async fn async_err(ok: bool, early: bool) -> Result<u8, Failure> {
    YieldTimes(1).await;
    if early {
        return Err(Failure("early"));
    }
    check(ok)?;
    Ok(1)
}

#[instrument(ret(Display), level = "debug")]
async fn async_ret(n: u8) -> u8 {
    YieldTimes(2).await;
    if n == 0 {
        return 100;
    }
    n
}

#[instrument(err(Debug), ret)]
async fn async_both(ok: bool) -> Result<&'static str, Failure> {
    YieldTimes(1).await;
    check(ok)?;
    Ok("fine")
}

fn outcome_events(c: &Captured, name: &str) -> Vec<(Level, String, String)> {
    c.spans_named(name)
        .into_iter()
        .flat_map(|s| c.events_in(s))
        .filter(|e| e.field("message") != Some("poll"))
        .map(|e| {
            let (k, v) = e.fields.iter().find(|(k, _)| k == "error" || k == "return").cloned().unwrap_or_default();
            (e.level, k, v)
        })
        .collect()
}

#[test]
fn error_and_return_events_fire_inside_the_future_span() {
    let ((), c) = Capture::new().max_level(Level::DEBUG).run(|| {
        assert_eq!(block_on(async_err(true, false)).0, Ok(1));
        assert_eq!(block_on(async_err(false, false)).0, Err(Failure("check")));
        assert_eq!(block_on(async_err(true, true)).0, Err(Failure("early")));
        assert_eq!(block_on(async_ret(0)).0, 100);
        assert_eq!(block_on(async_ret(5)).0, 5);
        assert_eq!(block_on(async_both(true)).0, Ok("fine"));
        assert_eq!(block_on(async_both(false)).0, Err(Failure("check")));
    });
    let err = |v: &str| (Level::ERROR, "error".to_string(), v.to_string());
    assert_eq!(outcome_events(&c, "async_err"), [err("failed: check"), err("failed: early")]);
    let ret = |v: &str| (Level::DEBUG, "return".to_string(), v.to_string());
    assert_eq!(outcome_events(&c, "async_ret"), [ret("100"), ret("5")]);
    assert_eq!(
        outcome_events(&c, "async_both"),
        [(Level::INFO, "return".to_string(), "\"fine\"".to_string()), err("Failure(\"check\")")]
    );
    let ret_spans = c.spans_named("async_ret");
    assert_eq!(ret_spans.len(), 2);
    for s in ret_spans {
        assert_eq!(s.level, Level::DEBUG);
        assert_eq!(s.entered, 3 + 1);
    }
}

struct Service {
    name: String,
}

impl Service {
    #[instrument(skip(self), fields(service = %self.name))]
    async fn handle(&self, id: u32) -> u32 {
        YieldTimes(1).await;
        inner_call(id).await
    }

    #[instrument(ret)]
    async fn consume(self: Box<Self>) -> String {
        self.name
    }
}

#[instrument]
async fn inner_call(id: u32) -> u32 {
    YieldTimes(1).await;
    id + 1
}

#[test]
fn async_methods_and_nesting() {
    let svc = Service { name: "svc".into() };
    let ((), c) = capture::run(|| {
        assert_eq!(block_on(svc.handle(7)).0, 8);
        assert_eq!(block_on(Box::new(Service { name: "boxed".into() }).consume()).0, "boxed");
    });
    let handle = c.span("handle");
    assert_eq!(handle.field("service"), Some("svc"));
    assert_eq!(handle.field("id"), Some("7"));
    assert!(!handle.has_field("self"));
    let inner = c.span("inner_call");
    assert_eq!(inner.parent, Some(handle.index));
    assert_eq!(c.span("consume").field("self"), Some("Service"));
}

impl std::fmt::Debug for Service {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str("Service")
    }
}

#[instrument(level = "trace", err)]
async fn disabled(n: u8) -> Result<u8, Failure> {
    YieldTimes(2).await;
    vantel::info!("body ran");
    Ok(n)
}

#[instrument(follows_from = [&cause], parent = None, name = "linked")]
async fn with_links(cause: Span) {
    YieldTimes(1).await;
}

#[instrument(fields(recorded = vantel::field::Empty))]
async fn records_later() {
    YieldTimes(1).await;
    Span::current().record("recorded", "yes");
}

#[test]
fn disabled_level_links_and_late_records() {
    let ((), c) = Capture::new().max_level(Level::INFO).run(|| {
        assert_eq!(block_on(disabled(3)).0, Ok(3));
        let outer = vantel::info_span!("outer");
        let _g = outer.enter();
        block_on(with_links(vantel::info_span!("cause")));
        block_on(records_later());
    });
    assert!(c.spans_named("disabled").is_empty());
    assert_eq!(c.events.iter().filter(|e| e.field("message") == Some("body ran")).count(), 1);
    let linked = c.span("linked");
    assert_eq!(linked.parent, None);
    assert_eq!(linked.follows_from, [c.span("cause").index]);
    let late = c.span("records_later");
    assert_eq!(late.field("recorded"), Some("yes"));
    assert_eq!(late.parent, Some(c.span("outer").index));
}
