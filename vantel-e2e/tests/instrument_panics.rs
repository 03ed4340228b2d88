//! Spans ended by a panic: an instrumented function (sync or async) that
//! panics closes its span, and every span the unwinding drops, as ended by
//! the panic, with the panic's message; spans that outlive the panic, or
//! that close normally, say nothing of it.

use std::panic::{catch_unwind, panic_any, AssertUnwindSafe};

use vantel::capture::{self, CapturedSpan};
use vantel::instrument;
use vantel_e2e::{block_on, yield_now};

#[instrument]
fn parse(input: &str) -> u32 {
    input.parse().expect("a number")
}

#[instrument]
fn outer(input: &str) -> u32 {
    parse(input) + 1
}

#[instrument]
async fn fetch(id: u32) -> u32 {
    yield_now().await;
    if id == 0 {
        panic!("no item {id}");
    }
    id
}

#[instrument]
fn throws_a_number() {
    panic_any(42_u8);
}

/// (panicked, message) of a captured span.
fn ending(span: &CapturedSpan) -> (bool, Option<&str>) {
    assert!(span.closed, "span `{}` is closed", span.name);
    (span.panicked, span.panic_message.as_deref())
}

const NOT_A_NUMBER: &str = "a number: ParseIntError { kind: InvalidDigit }";

#[test]
fn spans_closed_by_unwinding_say_so_with_the_message() {
    let ((), c) = capture::run(|| {
        assert_eq!(outer("41"), 42);
        assert!(catch_unwind(|| outer("forty")).is_err());
        assert!(catch_unwind(throws_a_number).is_err());
        assert_eq!(block_on(fetch(3)).0, 3);
        assert!(catch_unwind(|| block_on(fetch(0))).is_err());
        // After the panics, spans end normally again.
        assert_eq!(parse("7"), 7);
    });
    let endings: Vec<(&str, (bool, Option<&str>))> = c.spans.iter().map(|s| (s.name, ending(s))).collect();
    assert_eq!(
        endings,
        [
            ("outer", (false, None)),
            ("parse", (false, None)),
            ("outer", (true, Some(NOT_A_NUMBER))),
            ("parse", (true, Some(NOT_A_NUMBER))),
            // A payload that is not a string: marked, with no message.
            ("throws_a_number", (true, None)),
            ("fetch", (false, None)),
            // The future was dropped while unwinding, in a later poll.
            ("fetch", (true, Some("no item 0"))),
            ("parse", (false, None)),
        ]
    );
}

#[test]
fn a_span_that_outlives_the_panic_closes_normally() {
    let ((), c) = capture::run(|| {
        let kept = vantel::info_span!("kept");
        let clone = kept.clone();
        let result = catch_unwind(AssertUnwindSafe(move || {
            let _entered = clone.entered();
            let _local = vantel::info_span!("local");
            panic!("boom");
        }));
        assert!(result.is_err());
        // The unwinding dropped one handle of `kept`; this one closes it.
        drop(kept);
    });
    assert_eq!(ending(c.span("local")), (true, Some("boom")));
    assert_eq!(ending(c.span("kept")), (false, None));
}

#[test]
fn a_panic_on_another_thread_marks_the_spans_of_that_thread() {
    let ((), c) = capture::run(|| {
        let span = vantel::info_span!("worker");
        let handle = std::thread::spawn(move || {
            let _entered = span.entered();
            panic!("worker {} failed", 3);
        });
        assert!(handle.join().is_err());
        let _fine = vantel::info_span!("main");
    });
    assert_eq!(ending(c.span("worker")), (true, Some("worker 3 failed")));
    assert_eq!(ending(c.span("main")), (false, None));
}
