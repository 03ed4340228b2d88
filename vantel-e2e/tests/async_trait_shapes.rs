//! `#[instrument]` on plain functions written in the shapes that async-trait
//! style macros produce: the returned future is instrumented, not the
//! function that creates it.

use std::future::Future;
use std::pin::Pin;

use vantel::capture;
use vantel::{info, instrument, Level};
use vantel_e2e::{assert_entered_while_running, block_on, messages, yield_now};

// Shape: an async block as the body's last expression.
#[instrument]
fn bare_block(x: u8) -> impl Future<Output = u8> {
    let doubled = x * 2;
    async move {
        info!("before");
        yield_now().await;
        info!("after");
        doubled
    }
}

// Shape: a boxed async block. The block has no `move`; the rewrite writes it,
// so the block may use the parameters past the function's end.
#[instrument(fields(k = x + 1))]
fn boxed_block(x: u8, label: &'static str) -> Pin<Box<dyn Future<Output = u8>>> {
    Box::pin(async {
        info!("before");
        yield_now().await;
        info!(label, "after");
        x
    })
}

#[instrument(err)]
fn boxed_result(fail: bool) -> Pin<Box<dyn Future<Output = Result<u8, String>>>> {
    Box::pin(async move {
        yield_now().await;
        if fail {
            Err("boom".to_string())
        } else {
            Ok(1)
        }
    })
}

trait Named {
    const NAME: &'static str;
}

#[derive(Debug)]
struct Foo {
    x: u8,
}

impl Named for Foo {
    const NAME: &'static str = "foo";
}

impl Foo {
    // Shape: a boxed call of an inner async fn that takes the receiver as `_self`.
    #[instrument(fields(twice = self.x * 2, kind = <Self as Named>::NAME))]
    fn inner_fn(&self, y: u8) -> Pin<Box<dyn Future<Output = u8> + '_>> {
        async fn __inner_fn(_self: &Foo, y: u8) -> u8 {
            info!("before");
            yield_now().await;
            info!("after");
            _self.x + y
        }
        Box::pin(__inner_fn(self, y))
    }

    #[instrument(skip(self), ret)]
    fn inner_fn_skipped(&self, y: u8) -> Pin<Box<dyn Future<Output = u8> + '_>> {
        async fn __inner_fn_skipped(_self: &Foo, y: u8) -> u8 {
            yield_now().await;
            _self.x * y
        }
        Box::pin(__inner_fn_skipped(self, y))
    }

    // The inner async fn has a raw name; the call names it the same way.
    #[instrument]
    fn raw_inner(&self) -> Pin<Box<dyn Future<Output = u8> + '_>> {
        async fn r#match(_self: &Foo) -> u8 {
            info!("inside");
            yield_now().await;
            _self.x
        }
        Box::pin(r#match(self))
    }
}

#[test]
fn bare_async_block() {
    let ((value, polls), c) = capture::run(|| block_on(bare_block(4)));
    assert_eq!(value, 8);
    let span = c.span("bare_block");
    assert_eq!(span.field("x"), Some("4"));
    assert_entered_while_running(span, polls);
    assert_eq!(messages(&c, span), ["before", "after"]);
    assert_eq!(c.events.len(), 2);
}

#[test]
fn boxed_async_block_without_move() {
    let ((value, polls), c) = capture::run(|| block_on(boxed_block(4, "lbl")));
    assert_eq!(value, 4);
    let span = c.span("boxed_block");
    assert_eq!(span.fields, [
        ("x".to_string(), Some("4".to_string())),
        ("label".to_string(), Some("lbl".to_string())),
        ("k".to_string(), Some("5".to_string())),
    ]);
    assert_entered_while_running(span, polls);
    assert_eq!(messages(&c, span), ["before", "after"]);
    assert_eq!(c.events_in(span)[1].field("label"), Some("lbl"));
}

#[test]
fn boxed_async_block_with_error_event() {
    let ((ok, polls), c) = capture::run(|| block_on(boxed_result(false)));
    assert_eq!(ok, Ok(1));
    assert_entered_while_running(c.span("boxed_result"), polls);
    assert!(c.events.is_empty());

    let ((err, _), c) = capture::run(|| block_on(boxed_result(true)));
    assert_eq!(err, Err("boom".to_string()));
    let span = c.span("boxed_result");
    let events = c.events_in(span);
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].field("error"), Some("boom"));
    assert_eq!(events[0].level, Level::ERROR);
}

#[test]
fn inner_async_fn_records_self_from_its_self_parameter() {
    let foo = Foo { x: 3 };
    let ((value, polls), c) = capture::run(|| block_on(foo.inner_fn(4)));
    assert_eq!(value, 7);
    // Named after the outer function; `_self` is recorded as `self`, and
    // `self` and `Self` in custom fields mean the receiver and its type.
    let span = c.span("inner_fn");
    assert_eq!(span.fields, [
        ("self".to_string(), Some("Foo { x: 3 }".to_string())),
        ("y".to_string(), Some("4".to_string())),
        ("twice".to_string(), Some("6".to_string())),
        ("kind".to_string(), Some("foo".to_string())),
    ]);
    assert_eq!(c.spans.len(), 1);
    assert_entered_while_running(span, polls);
    assert_eq!(messages(&c, span), ["before", "after"]);
}

#[test]
fn inner_async_fn_with_skipped_self_and_return_event() {
    let foo = Foo { x: 3 };
    let ((value, polls), c) = capture::run(|| block_on(foo.inner_fn_skipped(5)));
    assert_eq!(value, 15);
    let span = c.span("inner_fn_skipped");
    assert_eq!(span.fields, [("y".to_string(), Some("5".to_string()))]);
    assert_entered_while_running(span, polls);
    let events = c.events_in(span);
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].field("return"), Some("15"));
}

#[test]
fn inner_async_fn_with_a_raw_name_is_the_instrumented_future() {
    let foo = Foo { x: 3 };
    let ((value, polls), c) = capture::run(|| block_on(foo.raw_inner()));
    assert_eq!(value, 3);
    let span = c.span("raw_inner");
    assert_eq!(span.fields, [("self".to_string(), Some("Foo { x: 3 }".to_string()))]);
    assert_entered_while_running(span, polls);
    assert_eq!(messages(&c, span), ["inside"]);
}
