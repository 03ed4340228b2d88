//! Field forms of the macros and the text that the capture keeps for each
//! kind of value.

use std::cell::Cell;
use std::num::{NonZeroI128, NonZeroI8, NonZeroIsize, NonZeroU16, NonZeroU64, NonZeroUsize, Wrapping};
use vantel::field::{self, Empty};
use vantel::{capture, event, info, info_span, span, Level};

#[derive(Debug)]
#[allow(dead_code)] // read through `Debug`
struct Point {
    x: i32,
}

struct Shown(&'static str);
impl std::fmt::Display for Shown {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "<{}>", self.0)
    }
}

fn fields(s: &capture::CapturedSpan) -> Vec<(&str, Option<&str>)> {
    s.fields.iter().map(|(n, v)| (n.as_str(), v.as_deref())).collect()
}

#[test]
fn every_field_form_in_span_and_event() {
    let ((), c) = capture::run(|| {
        let a = 1u8;
        let p = Point { x: 2 };
        let shown = Shown("s");
        let local = "text";
        let span = span!(
            Level::INFO,
            "forms",
            plain = 5,
            a.b.c = a,
            d = %shown,
            e = ?p,
            %shown,
            ?p,
            local,
            later = Empty,
            f = ::vantel::field::Empty,
        );
        event!(Level::WARN, plain = 5, a.b.c = a, d = %shown, e = ?p, %shown, ?p, local, later = Empty, "msg {} {x}", 1, x = 2);
        drop(span);
        // Values are borrowed, not moved: all of them are still usable.
        let _still = (a, p, shown, local);
    });
    let want = [
        ("plain", Some("5")),
        ("a.b.c", Some("1")),
        ("d", Some("<s>")),
        ("e", Some("Point { x: 2 }")),
        ("shown", Some("<s>")),
        ("p", Some("Point { x: 2 }")),
        ("local", Some("text")),
        ("later", None),
        ("f", None),
    ];
    assert_eq!(fields(c.span("forms")), want);
    let e = &c.events[0];
    let got: Vec<(&str, &str)> = e.fields.iter().map(|(n, v)| (n.as_str(), v.as_str())).collect();
    let mut want_event: Vec<(&str, &str)> =
        want[..7].iter().map(|(n, v)| (*n, v.unwrap())).collect();
    want_event.push(("message", "msg 1 2"));
    assert_eq!(got, want_event, "Empty fields are left out of events");
}

#[test]
fn keyword_and_dotted_self_field_names() {
    struct Conn {
        name: &'static str,
    }
    impl Conn {
        fn open(&self) -> vantel::Span {
            span!(target: module_path!(), Level::INFO, "open", self = ::vantel::field::debug(&self.name), self . name = % self . name, type = 1, r#return = 2)
        }
    }
    let ((), c) = capture::run(|| {
        let _s = Conn { name: "db" }.open();
        let x = vec![3];
        let e = "bad";
        event!(target: "t", Level::ERROR, error = %e);
        event!(target: "t", Level::INFO, return = ?x);
        event!(target: "t", Level::INFO, return = %e);
    });
    let s = c.span("open");
    assert_eq!(s.field("self"), Some("\"db\""));
    assert_eq!(s.field("self.name"), Some("db"));
    assert_eq!(s.field("type"), Some("1"));
    assert!(s.has_field("r#return"), "raw identifiers keep their spelling: {:?}", s.fields);
    assert_eq!(c.events[0].fields, [("error".to_string(), "bad".to_string())]);
    assert_eq!(c.events[1].fields, [("return".to_string(), "[3]".to_string())]);
    assert_eq!(c.events[2].field("return"), Some("bad"));
}

#[test]
fn text_of_each_value_type() {
    let ((), c) = capture::run(|| {
        let s = String::from("owned");
        let mut m = 9u32;
        let m_ref = &mut m;
        let nested: &&str = &"deep";
        info!(
            t = true, f = false,
            i8v = -8i8, i16v = -16i16, i32v = -32i32, i64v = i64::MIN, i128v = i128::MIN, isz = -1isize,
            u8v = 8u8, u16v = 16u16, u32v = 32u32, u64v = u64::MAX, u128v = u128::MAX, usz = 7usize,
            f32v = 1.1f32, f64v = 2.5f64, whole = 3.0f64,
            st = "a \"quoted\" str", string = s, reference = m_ref, deep = nested,
            nz8 = NonZeroI8::new(-3).unwrap(), nz16 = NonZeroU16::new(16).unwrap(), nz64 = NonZeroU64::new(64).unwrap(),
            nz128 = NonZeroI128::new(-128).unwrap(), nzu = NonZeroUsize::new(1).unwrap(), nzi = NonZeroIsize::new(-1).unwrap(),
            wrapped = Wrapping(250u8), dbg = field::debug("q"), disp = field::display('c'),
            some = Some(4), none = None::<u8>,
        );
    });
    let e = &c.events[0];
    let cases = [
        ("t", "true"), ("f", "false"),
        ("i8v", "-8"), ("i16v", "-16"), ("i32v", "-32"), ("i64v", "-9223372036854775808"),
        ("i128v", "-170141183460469231731687303715884105728"), ("isz", "-1"),
        ("u8v", "8"), ("u16v", "16"), ("u32v", "32"), ("u64v", "18446744073709551615"),
        ("u128v", "340282366920938463463374607431768211455"), ("usz", "7"),
        ("f32v", "1.1"), ("f64v", "2.5"), ("whole", "3"),
        ("st", "a \"quoted\" str"), ("string", "owned"), ("reference", "9"), ("deep", "deep"),
        ("nz8", "-3"), ("nz16", "16"), ("nz64", "64"), ("nz128", "-128"), ("nzu", "1"), ("nzi", "-1"),
        ("wrapped", "250"), ("dbg", "\"q\""), ("disp", "c"),
        ("some", "4"),
    ];
    for (name, want) in cases {
        assert_eq!(e.field(name), Some(want), "field {name}");
    }
    assert_eq!(e.field("none"), None);
    assert_eq!(e.fields.len(), cases.len());
}

#[test]
fn recording_an_empty_field_later_and_overwriting() {
    let ((), c) = capture::run(|| {
        let s = info_span!("req", status = Empty, path = "/", n = Empty);
        s.record("status", 200u16);
        s.record("path", field::display("/x"));
        s.record("missing", 1);
    });
    let s = c.span("req");
    assert_eq!(fields(s), [("status", Some("200")), ("path", Some("/x")), ("n", None)]);
}

#[test]
fn generated_span_forms_compile_and_record() {
    const MY_NAME: &str = "from_const";
    const MY_LEVEL: Level = Level::WARN;
    fn level_of(debug: bool) -> Level {
        if debug { Level::DEBUG } else { Level::INFO }
    }
    let ((), c) = capture::run(|| {
        let a = 1u32;
        let b = vec![1u8];
        let y = 5;
        let _s1 = ::vantel::span!(target: module_path!(), ::vantel::Level::INFO, "f",);
        let _s2 = ::vantel::span!(target: module_path!(), ::vantel::Level::INFO, "f", a = a, b = ::vantel::field::debug(&b),);
        let _s3 = ::vantel::span!(target: "t", parent: None, MY_LEVEL, MY_NAME, a = a, x = % y, z = ? y, ? a, % a);
        let _s4 = ::vantel::span!(target: module_path!(), level_of(true), "g", a = a, c.d = 1, e = ::vantel::field::Empty, type = 1,);
    });
    assert_eq!(c.spans.len(), 4);
    assert!(c.spans[0].fields.is_empty());
    assert_eq!(c.spans[1].field("b"), Some("[1]"));
    let s3 = c.span("from_const");
    assert_eq!((s3.level, s3.target), (Level::WARN, "t"));
    assert_eq!(fields(s3), [("a", Some("1")), ("x", Some("5")), ("z", Some("5")), ("a", Some("1")), ("a", Some("1"))]);
    assert_eq!(c.span("g").level, Level::DEBUG);
    assert_eq!(c.span("f").target, module_path!());
}

#[test]
fn disabled_levels_evaluate_no_field_value() {
    let evaluated = Cell::new(0);
    let count = || {
        evaluated.set(evaluated.get() + 1);
        1
    };
    let ((), c) = capture::Capture::new().max_level(Level::INFO).run(|| {
        let s = span!(Level::DEBUG, "quiet", a = count(), b = ?count(), c = %count());
        assert!(s.is_disabled());
        event!(Level::TRACE, a = count(), "{}", count());
        let s = span!(Level::INFO, "loud", a = count());
        assert!(!s.is_disabled());
    });
    assert_eq!(evaluated.get(), 1, "only the enabled span's value is evaluated");
    assert_eq!(c.spans.len(), 1);
    assert!(c.events.is_empty());
}

// A value handed in as an `expr` fragment keeps its grouping: `$e * 3` with
// `$e` = `1 + 2` is 9, not 7, in every value form of `span!` and `event!`,
// and through `#[instrument(fields(...))]`.
macro_rules! fields_of_fragment {
    ($e:expr) => {{
        let _s = span!(Level::INFO, "s", v = $e * 3, d = %$e * 3, q = ?$e * 3);
        event!(Level::INFO, v = $e * 3, d = %$e * 3, q = ?$e * 3, "m {}", $e * 3);
        info!(v = $e * 3);
    }};
}

macro_rules! instrumented_with_fragment {
    ($e:expr) => {
        #[vantel::instrument(fields(v = $e * 3, d = %$e * 3, q = ?$e * 3))]
        fn with_fragment() {}
    };
}
instrumented_with_fragment!(1 + 2);

#[test]
fn expression_fragments_keep_their_grouping() {
    let ((), c) = capture::run(|| {
        fields_of_fragment!(1 + 2);
        with_fragment();
    });
    let nine = [("v", Some("9")), ("d", Some("9")), ("q", Some("9"))];
    assert_eq!(fields(c.span("s")), nine);
    assert_eq!(fields(c.span("with_fragment")), nine);
    let event = &c.events[0].fields;
    let text: Vec<(&str, &str)> = event.iter().map(|(n, v)| (n.as_str(), v.as_str())).collect();
    assert_eq!(text, [("v", "9"), ("d", "9"), ("q", "9"), ("message", "m 9")]);
    assert_eq!(c.events[1].field("v"), Some("9"));
}
