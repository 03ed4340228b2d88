//! `#[instrument]` on functions that declarative macros write: the compiler
//! hands the matched pieces over as fragments (invisible groups). Each
//! macro-written function is checked next to its written-out twin, which has
//! the same name in another module: both must record the same spans, fields
//! and events.

// The twins spell out what the macros write, labelled loops that break at
// once included.
#![allow(clippy::never_loop)]

use std::future::Future;
use std::pin::Pin;

use vantel::capture::{self, Captured};
use vantel::{info, instrument, Level};
use vantel_e2e::{assert_entered_while_running, block_on, messages, yield_now};

#[derive(Debug)]
pub struct Foo {
    x: u8,
}

#[derive(Debug, PartialEq, Clone, Copy)]
pub struct Point {
    x: u8,
    y: u8,
}

#[derive(Debug)]
pub struct Wrap(u8);

#[derive(Debug)]
pub struct Holder {
    name: String,
}

/// Everything captured but the targets, which name the module.
fn recorded(c: &Captured) -> String {
    let mut out = String::new();
    for s in &c.spans {
        out += &format!(
            "span {} {:?} {:?} parent={:?} entered={} closed={}\n",
            s.name, s.level, s.fields, s.parent, s.entered, s.closed
        );
    }
    for e in &c.events {
        out += &format!("event {:?} {:?} in={:?}\n", e.level, e.fields, e.span);
    }
    out
}

/// Runs the macro-written and the written-out call, checks that both record
/// the same, and returns the macro-written call's result and capture.
fn twins<R: PartialEq + std::fmt::Debug>(by_macro: impl FnOnce() -> R, written: impl FnOnce() -> R) -> (R, Captured) {
    let (a, ca) = capture::run(by_macro);
    let (b, cb) = capture::run(written);
    assert_eq!(a, b);
    assert_eq!(recorded(&ca), recorded(&cb));
    (a, ca)
}

mod by_macro {
    use super::*;

    // A handler-defining macro: the body is a `$b:block`.
    macro_rules! handler {
        ($v:vis fn $name:ident($p:ident: u8) -> $ret:ty $b:block) => {
            #[instrument(ret, skip($p))]
            $v fn $name($p: u8, tag: &str) -> $ret $b
        };
        ($v:vis async fn $name:ident($p:ident: u8) -> $ret:ty $b:block) => {
            #[instrument(err)]
            $v async fn $name($p: u8) -> $ret $b
        };
    }

    handler!(pub fn double(x: u8) -> u8 {
        info!("doubling");
        x * 2
    });

    handler!(pub async fn checked(x: u8) -> Result<u8, String> {
        yield_now().await;
        if x > 9 { Err(format!("{} is too big", x)) } else { Ok(x) }
    });

    // A lifetime-generic accessor: the lifetime in the generics, the receiver
    // and the types, and a label inside the body.
    macro_rules! accessor {
        ($name:ident, $lt:lifetime, $label:lifetime) => {
            impl Holder {
                #[instrument(skip(self), fields(len = self.name.len()))]
                pub fn $name<$lt>(&$lt self, prefix: &$lt str) -> &$lt str {
                    let mut rest: &$lt str = &self.name;
                    $label: loop {
                        if !rest.starts_with(prefix) { break $label; }
                        rest = &rest[prefix.len()..];
                    }
                    rest
                }
            }
        };
    }

    accessor!(trimmed, 'a, 'strip);

    // An `extern $abi` shim.
    macro_rules! shim {
        ($abi:literal, $name:ident) => {
            #[instrument(level = "debug")]
            pub extern $abi fn $name(x: i32) -> i32 {
                x + 1
            }
        };
    }

    shim!("C", c_shim);

    // Async-trait shapes written by a macro: a boxed async block whose body
    // holds a label fragment, and an inner `async fn` handed over as an item.
    macro_rules! boxed_method {
        (fn $name:ident($y:ident: u8) $label:lifetime $body:block) => {
            impl Foo {
                #[instrument(fields(twice = self.x * 2))]
                pub fn $name(&self, $y: u8) -> Pin<Box<dyn Future<Output = u8> + '_>> {
                    Box::pin(async move {
                        info!("before");
                        yield_now().await;
                        $label: loop {
                            let value = $body;
                            break $label value;
                        }
                    })
                }
            }
        };
    }

    boxed_method!(fn boxed(y: u8) 'done {
        let z = y;
        z + 3
    });

    macro_rules! inner_fn_method {
        ($name:ident, $inner:ident, $s:ident, $item:item) => {
            impl Foo {
                #[instrument(ret)]
                pub fn $name(&$s, y: u8) -> Pin<Box<dyn Future<Output = u8> + '_>> {
                    $item
                    Box::pin($inner($s, y))
                }
            }
        };
    }

    inner_fn_method!(inner, __inner, self, async fn __inner(_self: &Foo, y: u8) -> u8 {
        info!("before");
        yield_now().await;
        let after: &'static str = "after";
        info!(after);
        _self.x * y
    });

    // A sync function whose statements are fragments: an item and a `let`.
    macro_rules! with_stmts {
        ($name:ident, $item:item, $s:stmt, $tail:expr) => {
            #[instrument(ret)]
            pub fn $name() -> u8 {
                $item
                $s
                $tail
            }
        };
    }

    with_stmts!(stmts, fn helper(x: u8) -> u8 { x + 1 }, let seven = 7, helper(seven));

    // Path, type and pattern fragments: patterns named by `$p` and `$w`, a
    // destructuring `let`.
    macro_rules! swap {
        ($name:ident, $p:path, $w:path, $param:pat_param, $t:ty, $a:ident, $b:ident) => {
            #[instrument(ret)]
            pub fn $name(point: $t, scale: u8) -> $t {
                let $param = point;
                let swapped = Point { x: $b * scale, y: $a * scale };
                let $w(one) = Wrap(1);
                match swapped {
                    $p { x: 0, .. } => Point { x: one, y: one },
                    other => other,
                }
            }
        };
    }

    swap!(swapped, Point, Wrap, Point { x, y }, Point, x, y);

    // Const generic arguments that are fragments (a block, an expression
    // matched as a block, a negative literal) in the body of an
    // async-trait-shaped method.
    macro_rules! const_args {
        ($name:ident, $b:block, $e:expr, $n:expr) => {
            impl Foo {
                #[instrument]
                pub fn $name(&self) -> Pin<Box<dyn Future<Output = i32> + '_>> {
                    Box::pin(async move {
                        info!("before");
                        yield_now().await;
                        pick::<$b>() + pick::<$e>() + pick::<$n>()
                    })
                }
            }
        };
    }

    const_args!(consts, { 1 + 1 }, { 3 * 10 }, -1);
}

pub const fn pick<const N: i32>() -> i32 {
    N
}

mod written {
    use super::*;

    #[instrument(ret, skip(x))]
    pub fn double(x: u8, tag: &str) -> u8 {
        info!("doubling");
        x * 2
    }

    #[instrument(err)]
    pub async fn checked(x: u8) -> Result<u8, String> {
        yield_now().await;
        if x > 9 { Err(format!("{} is too big", x)) } else { Ok(x) }
    }

    impl Holder {
        #[instrument(skip(self), fields(len = self.name.len()))]
        pub fn trimmed_twin<'a>(&'a self, prefix: &'a str) -> &'a str {
            let mut rest: &'a str = &self.name;
            'strip: loop {
                if !rest.starts_with(prefix) { break 'strip; }
                rest = &rest[prefix.len()..];
            }
            rest
        }
    }

    #[instrument(level = "debug")]
    pub extern "C" fn c_shim(x: i32) -> i32 {
        x + 1
    }

    impl Foo {
        #[instrument(fields(twice = self.x * 2))]
        pub fn boxed_twin(&self, y: u8) -> Pin<Box<dyn Future<Output = u8> + '_>> {
            Box::pin(async move {
                info!("before");
                yield_now().await;
                'done: loop {
                    let value = {
                        let z = y;
                        z + 3
                    };
                    break 'done value;
                }
            })
        }

        #[instrument(ret)]
        pub fn inner_twin(&self, y: u8) -> Pin<Box<dyn Future<Output = u8> + '_>> {
            async fn __inner(_self: &Foo, y: u8) -> u8 {
                info!("before");
                yield_now().await;
                let after: &'static str = "after";
                info!(after);
                _self.x * y
            }
            Box::pin(__inner(self, y))
        }
    }

    impl Foo {
        #[instrument]
        pub fn consts_twin(&self) -> Pin<Box<dyn Future<Output = i32> + '_>> {
            Box::pin(async move {
                info!("before");
                yield_now().await;
                pick::<{ 1 + 1 }>() + pick::<{ 3 * 10 }>() + pick::<-1>()
            })
        }
    }

    #[instrument(ret)]
    pub fn swapped(point: Point, scale: u8) -> Point {
        let Point { x, y } = point;
        let swapped = Point { x: y * scale, y: x * scale };
        let Wrap(one) = Wrap(1);
        match swapped {
            Point { x: 0, .. } => Point { x: one, y: one },
            other => other,
        }
    }

    #[instrument(ret)]
    pub fn stmts() -> u8 {
        fn helper(x: u8) -> u8 {
            x + 1
        }
        let seven = 7;
        helper(seven)
    }
}

#[test]
fn block_body_of_a_sync_handler() {
    let (value, c) = twins(|| by_macro::double(4, "t"), || written::double(4, "t"));
    assert_eq!(value, 8);
    let span = c.span("double");
    assert_eq!(span.fields, [("tag".to_string(), Some("t".to_string()))]);
    let events = c.events_in(span);
    assert_eq!(events.len(), 2);
    assert_eq!(events[0].field("message"), Some("doubling"));
    assert_eq!(events[1].field("return"), Some("8"));
}

#[test]
fn block_body_of_an_async_handler() {
    for x in [3, 12] {
        let ((value, polls), c) = twins(|| block_on(by_macro::checked(x)), || block_on(written::checked(x)));
        let span = c.span("checked");
        assert_eq!(span.field("x"), Some(x.to_string().as_str()));
        assert_entered_while_running(span, polls);
        match value {
            Ok(v) => {
                assert_eq!(v, 3);
                assert!(c.events.is_empty());
            }
            Err(_) => {
                let events = c.events_in(span);
                assert_eq!(events.len(), 1);
                assert_eq!(events[0].level, Level::ERROR);
                assert_eq!(events[0].field("error"), Some("12 is too big"));
            }
        }
    }
}

#[test]
fn lifetime_generic_accessor() {
    let h = Holder { name: "ababc".to_string() };
    let (a, ca) = capture::run(|| h.trimmed("ab").to_string());
    let (b, cb) = capture::run(|| h.trimmed_twin("ab").to_string());
    assert_eq!(a, "c");
    assert_eq!(a, b);
    let span = ca.span("trimmed");
    assert_eq!(span.fields, [
        ("prefix".to_string(), Some("ab".to_string())),
        ("len".to_string(), Some("5".to_string())),
    ]);
    assert_eq!(span.fields, cb.span("trimmed_twin").fields);
}

#[test]
fn extern_abi_shim() {
    let (value, c) = capture::Capture::new()
        .max_level(Level::DEBUG)
        .run(|| by_macro::c_shim(41));
    let (twin, ct) = capture::Capture::new()
        .max_level(Level::DEBUG)
        .run(|| written::c_shim(41));
    assert_eq!(value, 42);
    assert_eq!(value, twin);
    assert_eq!(recorded(&c), recorded(&ct));
    let span = c.span("c_shim");
    assert_eq!(span.level, Level::DEBUG);
    assert_eq!(span.field("x"), Some("41"));
}

#[test]
fn async_trait_boxed_block_with_a_label_fragment() {
    let foo = Foo { x: 3 };
    let (a, ca) = capture::run(|| block_on(foo.boxed(4)));
    let (b, cb) = capture::run(|| block_on(foo.boxed_twin(4)));
    assert_eq!(a.0, 7);
    assert_eq!(a, b);
    // The future is instrumented: its event falls inside the span, which is
    // entered for every poll, not only while the future is made.
    let span = ca.span("boxed");
    assert_eq!(span.fields, [
        ("self".to_string(), Some("Foo { x: 3 }".to_string())),
        ("y".to_string(), Some("4".to_string())),
        ("twice".to_string(), Some("6".to_string())),
    ]);
    assert_entered_while_running(span, a.1);
    assert_eq!(messages(&ca, span), ["before"]);
    let twin = cb.span("boxed_twin");
    assert_eq!((span.fields.clone(), span.entered), (twin.fields.clone(), twin.entered));
}

#[test]
fn async_trait_inner_fn_as_an_item_fragment() {
    let foo = Foo { x: 3 };
    let (a, ca) = capture::run(|| block_on(foo.inner(5)));
    let (b, cb) = capture::run(|| block_on(foo.inner_twin(5)));
    assert_eq!(a.0, 15);
    assert_eq!(a, b);
    let span = ca.span("inner");
    assert_eq!(span.fields, [
        ("self".to_string(), Some("Foo { x: 3 }".to_string())),
        ("y".to_string(), Some("5".to_string())),
    ]);
    assert_entered_while_running(span, a.1);
    let events = ca.events_in(span);
    assert_eq!(events.len(), 3);
    assert_eq!(events[2].field("return"), Some("15"));
    let twin = cb.span("inner_twin");
    assert_eq!((span.fields.clone(), span.entered), (twin.fields.clone(), twin.entered));
    assert_eq!(ca.events.len(), cb.events.len());
}

#[test]
fn const_generic_arguments_as_fragments() {
    let foo = Foo { x: 3 };
    let (a, ca) = capture::run(|| block_on(foo.consts()));
    let (b, cb) = capture::run(|| block_on(foo.consts_twin()));
    assert_eq!(a.0, 31);
    assert_eq!(a, b);
    // The future is instrumented, not only the call that makes it.
    let span = ca.span("consts");
    assert_eq!(span.fields, [("self".to_string(), Some("Foo { x: 3 }".to_string()))]);
    assert_entered_while_running(span, a.1);
    assert_eq!(messages(&ca, span), ["before"]);
    let twin = cb.span("consts_twin");
    assert_eq!((span.fields.clone(), span.entered), (twin.fields.clone(), twin.entered));
}

#[test]
fn path_type_and_pattern_fragments() {
    let p = Point { x: 2, y: 3 };
    let (value, c) = twins(|| by_macro::swapped(p, 2), || written::swapped(p, 2));
    assert_eq!(value, Point { x: 6, y: 4 });
    let span = c.span("swapped");
    assert_eq!(span.fields, [
        ("point".to_string(), Some("Point { x: 2, y: 3 }".to_string())),
        ("scale".to_string(), Some("2".to_string())),
    ]);
    assert_eq!(c.events_in(span)[0].field("return"), Some("Point { x: 6, y: 4 }"));
}

#[test]
fn item_and_statement_fragments_in_the_body() {
    let (value, c) = twins(by_macro::stmts, written::stmts);
    assert_eq!(value, 8);
    let events = c.events_in(c.span("stmts"));
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].field("return"), Some("8"));
}

// A field value written around an expression fragment: the fragment keeps
// its grouping, so `$e * 3` with `$e` = `1 + 2` is 9.
macro_rules! scaled {
    ($name:ident, $e:expr) => {
        #[instrument(fields(v = $e * 3, w = %$e * 2))]
        fn $name() {}
    };
}

scaled!(scaled_by_macro, 1 + 2);

#[instrument(fields(v = (1 + 2) * 3, w = %(1 + 2) * 2))]
fn scaled_written() {}

/// The fields of the span of `by_macro` (named `macro_name`), checked to be
/// those of the span of `written` (named `written_name`).
fn same_fields(
    by_macro: fn(),
    macro_name: &str,
    written: fn(),
    written_name: &str,
) -> Vec<(String, Option<String>)> {
    let ((), a) = capture::run(by_macro);
    let ((), b) = capture::run(written);
    let fields = a.span(macro_name).fields.clone();
    assert_eq!(fields, b.span(written_name).fields);
    fields
}

#[test]
fn field_value_keeps_the_fragment_grouping() {
    let fields = same_fields(scaled_by_macro, "scaled_by_macro", scaled_written, "scaled_written");
    assert_eq!(fields, [("v".to_string(), Some("9".to_string())), ("w".to_string(), Some("6".to_string()))]);
}

// Const generic arguments in a field value: each fragment stays as it is
// there (`pick::<(-1)>()` would not compile).
macro_rules! picked {
    ($name:ident, $n:expr, $b:block) => {
        #[instrument(fields(n = pick::<$n>(), m = pick::<$b>() + 1))]
        fn $name() {}
    };
}

picked!(picked_by_macro, -1, { 2 * 2 });

#[instrument(fields(n = pick::<-1>(), m = pick::<{ 2 * 2 }>() + 1))]
fn picked_written() {}

#[test]
fn field_value_with_const_generic_fragments() {
    let fields = same_fields(picked_by_macro, "picked_by_macro", picked_written, "picked_written");
    assert_eq!(fields, [("n".to_string(), Some("-1".to_string())), ("m".to_string(), Some("5".to_string()))]);
}
