//! Calls every instrumented function of the library under a capture and
//! checks the spans and events; exits non-zero (a panic) at the first
//! mismatch. `check.sh` runs it in every edition.
extern crate vantel;
extern crate vantel_user_crate;

use vantel::capture::{self, Captured, CapturedSpan};
use vantel::{Level, Span};
use vantel_user_crate::instrumented::*;

/// The span's fields as (name, value) pairs; `-` for a field without value.
fn fields(span: &CapturedSpan) -> Vec<(&str, &str)> {
    span.fields.iter().map(|(n, v)| (n.as_str(), v.as_ref().map_or("-", |v| v.as_str()))).collect()
}

/// The captured events as (field, value, level, target, span name).
fn events(c: &Captured) -> Vec<(&str, &str, Level, &str, &str)> {
    c.events
        .iter()
        .map(|e| {
            let (name, value) = &e.fields[0];
            let span = e.span.map_or("-", |i| c.spans[i].name);
            (name.as_str(), value.as_str(), e.level, e.target, span)
        })
        .collect()
}

fn parameters() {
    let (n, c) = capture::run(|| plain(1, "ab", "cde".to_string(), 'x', vec![7, 8]));
    assert_eq!(n, 1 + 2 + 3 + 1 + 2);
    let s = c.span("plain");
    assert_eq!(fields(s), [("a", "1"), ("s", "ab"), ("owned", "cde"), ("c", "'x'"), ("v", "[7, 8]")]);
    assert_eq!((s.level, s.target, s.parent, s.entered, s.closed), (Level::INFO, "vantel_user_crate::instrumented", None, 1, true));
    assert_eq!(c.events_in(s).len(), 1);

    let (_, c) = capture::run(|| patterns((1, 2), Pair { x: 3, y: 4 }, &5, 6));
    assert_eq!(fields(c.span("patterns")), [("a", "1"), ("b", "2"), ("x", "3"), ("y", "4"), ("r", "5")]);

    let (_, c) = capture::run(|| generic("one", &["two"]));
    assert_eq!(fields(c.span("generic")), [("item", "\"one\""), ("items", "[\"two\"]")]);

    let (_, c) = capture::run(|| {
        let mut counter = Counter { count: 1 };
        counter.get();
        counter.bump(2);
        Box::new(counter).boxed()
    });
    assert_eq!(fields(c.span("get")), [("self", "Counter { count: 1 }")]);
    assert_eq!(fields(c.span("bump")), [("by", "2"), ("before", "1")]);
    let boxed = c.span("boxed receiver");
    assert_eq!(fields(boxed), [("self", "Counter { count: 3 }")]);
    assert_eq!(events(&c), [("return", "3", Level::INFO, "vantel_user_crate::instrumented", "boxed receiver")]);
}

fn names_targets_levels() {
    let ((), c) = capture::run(|| {
        name_literal();
        name_bare();
        name_constant();
        target_literal();
        target_constant();
        level_trace();
        level_mixed_case();
        level_number();
        level_number_error();
        level_path();
        level_constant();
        no_comma(1);
    });
    let got: Vec<(&str, &str, Level)> = c.spans.iter().map(|s| (s.name, s.target, s.level)).collect();
    let here = "vantel_user_crate::instrumented";
    assert_eq!(
        got,
        [
            ("literal name", here, Level::INFO),
            ("bare name", here, Level::INFO),
            (SPAN_NAME, here, Level::INFO),
            ("target_literal", "user::literal", Level::INFO),
            ("target_constant", TARGET, Level::INFO),
            ("level_trace", here, Level::TRACE),
            ("level_mixed_case", here, Level::DEBUG),
            ("level_number", here, Level::WARN),
            ("level_number_error", here, Level::ERROR),
            ("level_path", here, Level::INFO),
            ("level_constant", here, Level::WARN),
            ("no_comma", here, Level::DEBUG),
        ]
    );
    assert!(c.span("no_comma").fields.is_empty());

    // A span below the enabled level is not made at all.
    let ((), c) = capture::Capture::new().max_level(Level::INFO).run(|| {
        level_trace();
        level_mixed_case();
        level_path();
    });
    let names: Vec<&str> = c.spans.iter().map(|s| s.name).collect();
    assert_eq!(names, ["level_path"]);
}

fn parents_and_causes() {
    let ((), c) = capture::run(|| {
        let job = vantel::info_span!("job");
        let cause = vantel::info_span!("cause");
        let _outer = vantel::info_span!("outer").entered();
        root();
        child_of(&job);
        follows(vec![job.id(), cause.id()]);
    });
    let outer = c.span("outer").index;
    assert_eq!(c.span("root").parent, None);
    assert_eq!(c.span("child_of").parent, Some(c.span("job").index));
    let follows = c.span("follows");
    assert_eq!(follows.parent, Some(outer));
    assert_eq!(follows.follows_from, [c.span("job").index, c.span("cause").index]);
    assert!(follows.fields.is_empty());
}

fn skips_and_fields() {
    let ((), c) = capture::run(|| {
        skip_some(1, vec![2], Opaque(3));
        skip_everything(1, Opaque(2));
        custom_fields(3, "l", Some(9));
    });
    assert_eq!(fields(c.span("skip_some")), [("a", "1")]);
    assert!(c.span("skip_everything").fields.is_empty());
    assert_eq!(
        fields(c.span("custom_fields")),
        [
            ("label", "l"),
            ("shown", "l"),
            ("debugged", "Some(4)"),
            ("req.id", "7"),
            ("later", "set"),
            ("type", "kind"),
            ("opt", "Some(9)"),
            ("n", "6"),
        ]
    );
}

fn error_and_return_events() {
    let here = "vantel_user_crate::instrumented";
    let ((), c) = capture::run(|| {
        assert_eq!(err_default("x"), Err(Oops(0)));
        assert_eq!(err_default("5"), Ok(5));
        assert_eq!(err_debug(true), Err(Oops(1)));
        assert_eq!(err_debug(false), Ok(()));
        assert!(err_display_warn().is_err());
        assert!(err_debug_level().is_err());
        assert_eq!(ret_default(0), None);
        assert_eq!(ret_default(2), Some(2));
        ret_display("ann");
        ret_debug_level("bob");
        ret_span_level();
        assert_eq!(err_and_ret(4), Ok(2));
        assert_eq!(err_and_ret(3), Err(Oops(3)));
    });
    assert_eq!(
        events(&c),
        [
            ("error", "oops 0", Level::ERROR, here, "err_default"),
            ("error", "Oops(1)", Level::ERROR, here, "err_debug"),
            ("error", "oops 2", Level::WARN, here, "err_display_warn"),
            ("error", "Oops(3)", Level::DEBUG, here, "err_debug_level"),
            ("return", "None", Level::INFO, here, "ret_default"),
            ("return", "Some(2)", Level::INFO, here, "ret_default"),
            ("return", "hi ann", Level::INFO, here, "ret_display"),
            ("return", "\"hi bob\"", Level::WARN, here, "ret_debug_level"),
            ("return", "(1, true)", Level::DEBUG, here, "ret_span_level"),
            ("return", "2", Level::TRACE, "user::events", "err_and_ret"),
            ("error", "oops 3", Level::ERROR, "user::events", "err_and_ret"),
        ]
    );
}

#[cfg(not(feature = "e2015"))]
fn async_functions() {
    use vantel_user_crate::instrumented_async::*;

    let here = "vantel_user_crate::instrumented_async";
    let (n, c) = capture::run(|| block_on(async_plain(2, "abc")));
    assert_eq!(n, 5);
    let s = c.span("async_plain");
    assert_eq!(fields(s), [("a", "2"), ("s", "abc")]);
    // Entered on each of the two polls, and once more to drop the body.
    assert_eq!((s.entered, s.closed), (3, true));
    assert_eq!(c.events_in(s).len(), 2);

    let ((), c) = capture::run(|| {
        let cause = vantel::info_span!("cause");
        let _outer = vantel::info_span!("outer").entered();
        block_on(async_arguments(1, vec![cause.id()]));
        let _ = block_on(async_err(true));
        let _ = block_on(async_err(false));
        block_on(async_ret(2));
        let _ = block_on(async_err_and_ret(0));
        let _ = block_on(async_err_and_ret(5));
    });
    let named = c.span("async named");
    assert_eq!((named.level, named.parent), (Level::DEBUG, None));
    assert_eq!(named.follows_from, [c.span("cause").index]);
    assert_eq!(fields(named), [("a", "1"), ("extra", "1")]);
    assert_eq!(
        events(&c),
        [
            ("error", "oops 4", Level::ERROR, here, "async_err"),
            ("return", "6", Level::INFO, here, "async_ret"),
            ("error", "Oops(0)", Level::ERROR, here, "async_err_and_ret"),
            ("return", "5", Level::INFO, here, "async_err_and_ret"),
        ]
    );

    // Functions that return a future: the span is the future's, made on its
    // first poll, and named after the function.
    let memory = Memory(vec![4, 5]);
    let ((), c) = capture::run(|| {
        drop(bare_block(1));
        drop(memory.get(0));
    });
    assert!(c.spans.is_empty());
    let (out, c) = capture::run(|| (block_on(bare_block(3)), block_on(memory.get(1)), block_on(memory.len_plus(10))));
    assert_eq!(out, (3, Some(5), 12));
    let bare = c.span("bare_block");
    assert_eq!(fields(bare), [("x", "3"), ("doubled", "6")]);
    let get = c.span("get");
    assert_eq!(fields(get), [("key", "1")]);
    assert_eq!(get.entered, 3);
    let len_plus = c.span("len_plus");
    assert_eq!(fields(len_plus), [("self", "Memory([4, 5])"), ("n", "10"), ("len", "2")]);
    assert_eq!(
        events(&c),
        [("message", "inside", Level::INFO, here, "bare_block"), ("return", "Some(5)", Level::INFO, here, "get")]
    );
}

fn main() {
    // Nothing is recorded outside a capture, and the current span is none.
    assert!(Span::current().is_disabled());
    parameters();
    names_targets_levels();
    parents_and_causes();
    skips_and_fields();
    error_and_return_events();
    #[cfg(not(feature = "e2015"))]
    async_functions();
    println!("user crate: every span and event as expected");
}
