//! `err` and `ret`: the events an instrumented function emits for its
//! outcome, in every formatting mode and level, with early `return` and `?`
//! in the body.

use std::fmt;

use vantel::capture::{self, Captured, CapturedEvent};
use vantel::{instrument, Level};

#[derive(Debug, PartialEq)]
struct MyError(u8);

impl fmt::Display for MyError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "my error {}", self.0)
    }
}

impl std::error::Error for MyError {}

fn parse(n: i32) -> Result<u8, MyError> {
    u8::try_from(n).map_err(|_| MyError(0))
}

/// The single event in the span called `name`.
fn event_of<'a>(c: &'a Captured, name: &str) -> &'a CapturedEvent {
    let events = c.events_in(c.span(name));
    assert_eq!(events.len(), 1, "events of {name}: {events:?}");
    events[0]
}

#[instrument(err)]
fn err_default(n: i32) -> Result<u8, MyError> {
    if n == 0 {
        return Err(MyError(7));
    }
    let v = parse(n)?;
    Ok(v)
}

// `?` converts the error type; the body is written this way on purpose.
#[allow(clippy::needless_question_mark)]
#[instrument(err(Debug))]
fn err_debug(n: i32) -> Result<u8, MyError> {
    Ok(parse(n)?)
}

#[instrument(err(Display, level = "warn"), level = "debug")]
fn err_warn(n: i32) -> Result<u8, MyError> {
    parse(n)
}

#[instrument(err(level = 2))]
fn err_numeric_level(n: i32) -> Result<u8, MyError> {
    parse(n)
}

#[test]
fn error_events() {
    let ((), c) = capture::run(|| {
        assert_eq!(err_default(0), Err(MyError(7)));
        assert_eq!(err_default(300), Err(MyError(0)));
        assert_eq!(err_default(5), Ok(5));
        assert_eq!(err_debug(-1), Err(MyError(0)));
        assert_eq!(err_warn(1000), Err(MyError(0)));
        assert_eq!(err_numeric_level(-5), Err(MyError(0)));
    });
    let spans = c.spans_named("err_default");
    assert_eq!(spans.len(), 3);
    // Early `return` and `?` both pass through the event.
    let early = c.events_in(spans[0]);
    assert_eq!(early.len(), 1);
    assert_eq!(early[0].level, Level::ERROR);
    assert_eq!(early[0].target, module_path!());
    assert_eq!(early[0].field("error"), Some("my error 7"));
    assert_eq!(c.events_in(spans[1])[0].field("error"), Some("my error 0"));
    // No event for an `Ok`.
    assert!(c.events_in(spans[2]).is_empty());

    assert_eq!(event_of(&c, "err_debug").field("error"), Some("MyError(0)"));
    let warn = event_of(&c, "err_warn");
    assert_eq!(warn.level, Level::WARN);
    assert_eq!(warn.field("error"), Some("my error 0"));
    assert_eq!(c.span("err_warn").level, Level::DEBUG);
    assert_eq!(event_of(&c, "err_numeric_level").level, Level::DEBUG);
}

#[instrument(ret)]
fn ret_default(n: u8) -> Option<u8> {
    if n == 0 {
        return None;
    }
    Some(n * 2)
}

#[instrument(ret(Display), level = "debug")]
fn ret_display(s: &str) -> String {
    format!("<{s}>")
}

#[instrument(ret(level = "warn", Debug))]
fn ret_warn() -> &'static str {
    "quoted"
}

#[instrument(ret)]
fn ret_result(n: i32) -> Result<u8, MyError> {
    parse(n)
}

#[instrument(ret)]
fn ret_unit() {}

#[test]
fn return_events() {
    let ((), c) = capture::run(|| {
        assert_eq!(ret_default(0), None);
        assert_eq!(ret_default(4), Some(8));
        assert_eq!(ret_display("a"), "<a>");
        assert_eq!(ret_warn(), "quoted");
        assert_eq!(ret_result(-1), Err(MyError(0)));
        ret_unit();
    });
    let spans = c.spans_named("ret_default");
    let early = c.events_in(spans[0]);
    assert_eq!(early[0].field("return"), Some("None"));
    assert_eq!(early[0].level, Level::INFO);
    assert_eq!(c.events_in(spans[1])[0].field("return"), Some("Some(8)"));

    let display = event_of(&c, "ret_display");
    // The span's level is the default level of the return event.
    assert_eq!(display.level, Level::DEBUG);
    assert_eq!(display.field("return"), Some("<a>"));
    let warn = event_of(&c, "ret_warn");
    assert_eq!(warn.level, Level::WARN);
    assert_eq!(warn.field("return"), Some("\"quoted\""));
    // Without `err`, the whole `Result` is the returned value.
    assert_eq!(event_of(&c, "ret_result").field("return"), Some("Err(MyError(0))"));
    assert_eq!(event_of(&c, "ret_unit").field("return"), Some("()"));
}

#[instrument(err, ret, target = "events::both")]
fn both(n: i32) -> Result<u8, MyError> {
    let v = parse(n)?;
    if v == 1 {
        return Ok(100);
    }
    Ok(v)
}

#[instrument(err(Debug), ret(Display))]
fn both_modes(n: i32) -> Result<u8, MyError> {
    parse(n)
}

#[test]
fn error_and_return_events() {
    let ((), c) = capture::run(|| {
        assert_eq!(both(1), Ok(100));
        assert_eq!(both(-1), Err(MyError(0)));
        assert_eq!(both_modes(3), Ok(3));
        assert_eq!(both_modes(-3), Err(MyError(0)));
    });
    let spans = c.spans_named("both");
    let ok = c.events_in(spans[0]);
    assert_eq!(ok.len(), 1);
    assert_eq!(ok[0].field("return"), Some("100"));
    assert_eq!(ok[0].target, "events::both");
    // An `Err` emits only the error event.
    let err = c.events_in(spans[1]);
    assert_eq!(err.len(), 1);
    assert_eq!(err[0].field("error"), Some("my error 0"));
    assert_eq!(err[0].field("return"), None);
    assert_eq!(err[0].target, "events::both");

    let modes = c.spans_named("both_modes");
    assert_eq!(c.events_in(modes[0])[0].field("return"), Some("3"));
    assert_eq!(c.events_in(modes[1])[0].field("error"), Some("MyError(0)"));
}

#[instrument(err)]
fn boxed_error(n: i32) -> Result<u8, Box<dyn std::error::Error>> {
    Ok(parse(n)?)
}

#[instrument(err, ret)]
fn impl_display_ok(n: i32) -> Result<impl fmt::Display + fmt::Debug, MyError> {
    parse(n).map(|v| v * 2)
}

#[test]
fn error_conversions_and_impl_trait_in_results() {
    let ((), c) = capture::run(|| {
        assert!(boxed_error(-1).is_err());
        assert_eq!(impl_display_ok(2).unwrap().to_string(), "4");
    });
    assert_eq!(event_of(&c, "boxed_error").field("error"), Some("my error 0"));
    assert_eq!(event_of(&c, "impl_display_ok").field("return"), Some("4"));
}

#[derive(Debug)]
struct Store {
    items: Vec<u8>,
}

impl Store {
    #[instrument(skip(self), err, ret)]
    fn take(&mut self, i: usize) -> Result<u8, String> {
        if i >= self.items.len() {
            return Err(format!("no item {i}"));
        }
        Ok(self.items.remove(i))
    }
}

#[test]
fn events_in_a_method_that_borrows_self_mutably() {
    let mut store = Store { items: vec![5, 6] };
    let ((), c) = capture::run(|| {
        assert_eq!(store.take(1), Ok(6));
        assert_eq!(store.take(3), Err("no item 3".to_string()));
    });
    let spans = c.spans_named("take");
    assert_eq!(c.events_in(spans[0])[0].field("return"), Some("6"));
    assert_eq!(c.events_in(spans[1])[0].field("error"), Some("no item 3"));
    assert_eq!(store.items, [5]);
}
