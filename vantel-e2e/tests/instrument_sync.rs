//! `#[instrument]` on synchronous functions and methods: the span's name,
//! target, level, parent and fields, the custom fields, skips, levels and
//! nesting, checked through the spans a capture records.

use vantel::capture::{self, Capture, Captured, CapturedSpan};
use vantel::{instrument, Level, Span};

fn only(c: &Captured) -> &CapturedSpan {
    assert_eq!(c.spans.len(), 1, "spans: {:?}", c.spans);
    &c.spans[0]
}

#[derive(Debug, Clone)]
struct Point {
    x: i32,
    y: i32,
}

#[instrument]
fn add(a: u32, b: u64, label: &str, owned: String, flag: bool, ratio: f64) -> u64 {
    vantel::info!("adding");
    a as u64 + b + label.len() as u64 + owned.len() as u64 + flag as u64 + ratio as u64
}

#[test]
fn default_span_name_target_level_and_by_value_fields() {
    let (sum, c) = capture::run(|| add(1, 2, "abc", "de".to_string(), true, 1.5));
    assert_eq!(sum, 1 + 2 + 3 + 2 + 1 + 1);
    let s = only(&c);
    assert_eq!(s.name, "add");
    assert_eq!(s.target, module_path!());
    assert_eq!(s.level, Level::INFO);
    assert_eq!(s.parent, None);
    let fields: Vec<(&str, Option<&str>)> = s.fields.iter().map(|(n, v)| (n.as_str(), v.as_deref())).collect();
    assert_eq!(
        fields,
        [
            ("a", Some("1")),
            ("b", Some("2")),
            ("label", Some("abc")),
            ("owned", Some("de")),
            ("flag", Some("true")),
            ("ratio", Some("1.5")),
        ]
    );
    assert_eq!(s.entered, 1);
    assert!(s.closed);
    // The body ran inside the span.
    let events = c.events_in(s);
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].field("message"), Some("adding"));
}

#[instrument]
fn debug_recorded(c: char, v: Vec<u8>, o: Option<u8>, p: Point, t: (u8, u8), s: &&str, w: std::num::Wrapping<i8>) {}

#[test]
fn other_types_go_through_debug() {
    let ((), c) = capture::run(|| {
        debug_recorded('x', vec![1, 2], Some(3), Point { x: 1, y: 2 }, (4, 5), &"by value", std::num::Wrapping(-1))
    });
    let s = only(&c);
    assert_eq!(s.field("c"), Some("'x'"));
    assert_eq!(s.field("v"), Some("[1, 2]"));
    assert_eq!(s.field("o"), Some("Some(3)"));
    assert_eq!(s.field("p"), Some("Point { x: 1, y: 2 }"));
    assert_eq!(s.field("t"), Some("(4, 5)"));
    assert_eq!(s.field("s"), Some("by value"));
    assert_eq!(s.field("w"), Some("-1"));
}

#[instrument]
fn destructured(Point { x, y: why }: Point, (a, b): (u8, &str), &r: &u16, [_first, _second]: [u8; 2], _: u8) -> i32 {
    x + why + a as i32 + b.len() as i32 + r as i32
}

#[test]
fn destructured_parameters_record_their_bindings() {
    let (n, c) = capture::run(|| destructured(Point { x: 1, y: 2 }, (3, "four"), &5, [6, 7], 8));
    assert_eq!(n, 1 + 2 + 3 + 4 + 5);
    let s = only(&c);
    let names: Vec<&str> = s.fields.iter().map(|(n, _)| n.as_str()).collect();
    // Slice and wildcard patterns record nothing; nested bindings go through Debug.
    assert_eq!(names, ["x", "why", "a", "b", "r"]);
    assert_eq!(s.field("b"), Some("\"four\""));
    assert_eq!(s.field("r"), Some("5"));
}

#[derive(Debug)]
struct Counter {
    count: u32,
}

impl Counter {
    #[instrument]
    fn get(&self) -> u32 {
        self.count
    }

    #[instrument(skip(self), fields(count = self.count))]
    fn bump(&mut self, by: u32) -> u32 {
        self.count += by;
        self.count
    }

    #[instrument(name = "boxed")]
    fn into_count(self: Box<Self>) -> u32 {
        self.count
    }

    #[instrument(ret)]
    fn consume(mut self, extra: u32) -> u32 {
        self.count += extra;
        self.count
    }
}

#[test]
fn methods_record_the_receiver() {
    let mut counter = Counter { count: 1 };
    let ((), c) = capture::run(|| {
        assert_eq!(counter.get(), 1);
        assert_eq!(counter.bump(2), 3);
        assert_eq!(Box::new(Counter { count: 7 }).into_count(), 7);
        assert_eq!(Counter { count: 1 }.consume(1), 2);
    });
    assert_eq!(c.span("get").field("self"), Some("Counter { count: 1 }"));
    let bump = c.span("bump");
    assert!(!bump.has_field("self"));
    assert_eq!(bump.field("by"), Some("2"));
    // The custom field was evaluated before the body ran.
    assert_eq!(bump.field("count"), Some("1"));
    assert_eq!(c.span("boxed").field("self"), Some("Counter { count: 7 }"));
    let consume = c.span("consume");
    assert_eq!(consume.field("self"), Some("Counter { count: 1 }"));
    assert_eq!(c.events_in(consume)[0].field("return"), Some("2"));
}

// Bounds both inline and in a where clause, on purpose.
#[allow(clippy::multiple_bound_locations)]
#[instrument]
fn generic<T: std::fmt::Debug + Clone, const N: usize>(items: [T; N], extra: impl std::fmt::Debug) -> Vec<T>
where
    T: PartialEq,
{
    let _ = format!("{extra:?}");
    items.to_vec()
}

#[instrument]
fn evens(limit: u8) -> impl Iterator<Item = u8> {
    (0..limit).filter(|n| n % 2 == 0)
}

#[instrument]
fn boxed_display(n: u8) -> Result<impl std::fmt::Display, Box<impl std::error::Error>> {
    if n > 0 {
        Ok(n)
    } else {
        Err(Box::new(std::fmt::Error))
    }
}

#[instrument]
fn lifetimes<'a, 'b: 'a>(a: &'a str, _b: &'b str) -> &'a str {
    a
}

#[test]
fn generic_and_impl_trait_functions() {
    let ((), c) = capture::run(|| {
        assert_eq!(generic([1u8, 2], "x"), vec![1, 2]);
        assert_eq!(evens(5).collect::<Vec<_>>(), [0, 2, 4]);
        assert_eq!(boxed_display(3).ok().map(|d| d.to_string()), Some("3".to_string()));
        assert_eq!(lifetimes("a", "b"), "a");
    });
    let g = c.span("generic");
    assert_eq!(g.field("items"), Some("[1, 2]"));
    assert_eq!(g.field("extra"), Some("\"x\""));
    assert_eq!(c.span("evens").field("limit"), Some("5"));
    assert_eq!(c.span("boxed_display").field("n"), Some("3"));
    assert_eq!(c.span("lifetimes").field("a"), Some("a"));
}

#[instrument(skip(b, c))]
fn skip_some(a: u8, b: Vec<u8>, c: std::cell::Cell<u8>) {
    c.set(a + b.len() as u8);
}

#[instrument(skip_all, fields(total = a as u32 + b as u32))]
fn skip_everything(a: u8, b: u8) {}

#[test]
fn skips() {
    let ((), c) = capture::run(|| {
        skip_some(1, vec![], std::cell::Cell::new(0));
        skip_everything(2, 3);
    });
    let some = c.span("skip_some");
    assert_eq!(some.fields, [("a".to_string(), Some("1".to_string()))]);
    let all = c.span("skip_everything");
    assert_eq!(all.fields, [("total".to_string(), Some("5".to_string()))]);
}

struct Named(&'static str);
impl std::fmt::Display for Named {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "<{}>", self.0)
    }
}

#[instrument(fields(shown = %who, debugged = ?who.0, later = vantel::field::Empty, req.path = "/x", a = a * 10, len))]
fn custom_fields(who: Named, a: u32, len: usize) {
    Span::current().record("later", 99 + len - len);
}

#[test]
fn custom_fields_with_markers_empty_dotted_and_replacing_a_parameter() {
    let ((), c) = capture::run(|| custom_fields(Named("n"), 4, 7));
    let s = only(&c);
    assert_eq!(s.field("who"), Some("Named"), "no Debug for Named? fields: {:?}", s.fields);
    assert_eq!(s.field("shown"), Some("<n>"));
    assert_eq!(s.field("debugged"), Some("\"n\""));
    // `Empty` declares the field; the body records it later.
    assert_eq!(s.field("later"), Some("99"));
    assert_eq!(s.field("req.path"), Some("/x"));
    // A custom field with a parameter's name replaces the parameter's field.
    assert_eq!(s.fields.iter().filter(|(n, _)| n == "a").count(), 1);
    assert_eq!(s.field("a"), Some("40"));
    // `len` without a value is declared empty and stays so.
    assert!(s.has_field("len"));
    assert_eq!(s.field("len"), None);
}

impl std::fmt::Debug for Named {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str("Named")
    }
}

const SPAN_NAME: &str = "from_a_const";

#[instrument(name = "renamed", target = "my::target")]
fn name_and_target() {}

#[instrument(name = SPAN_NAME)]
fn name_from_ident() {}

#[instrument(parent = None)]
fn no_parent() {}

#[instrument(parent = parent)]
fn given_parent(parent: &Span) {}

#[instrument(follows_from = causes.iter())]
fn follows(causes: &[Span]) {}

#[test]
fn name_target_parent_and_follows_from() {
    let ((), c) = capture::run(|| {
        name_and_target();
        name_from_ident();
        let outer = vantel::info_span!("outer");
        let chosen = vantel::info_span!("chosen");
        let _g = outer.enter();
        no_parent();
        given_parent(&chosen);
        follows(&[vantel::info_span!("cause1"), vantel::info_span!("cause2")]);
    });
    let r = c.span("renamed");
    assert_eq!(r.target, "my::target");
    assert_eq!(c.span("from_a_const").target, module_path!());
    let outer = c.span("outer").index;
    assert_eq!(c.span("no_parent").parent, None);
    assert_eq!(c.span("given_parent").parent, Some(c.span("chosen").index));
    let f = c.span("follows");
    assert_eq!(f.parent, Some(outer));
    assert_eq!(f.follows_from, [c.span("cause1").index, c.span("cause2").index]);
}

#[instrument(level = "trace")]
fn l_trace() {}
#[instrument(level = "DEBUG")]
fn l_debug() {}
#[instrument(level = "Info")]
fn l_info() {}
#[instrument(level = "warn")]
fn l_warn() {}
#[instrument(level = "error")]
fn l_error() {}
#[instrument(level = 1)]
fn n_trace() {}
#[instrument(level = 2)]
fn n_debug() {}
#[instrument(level = 3)]
fn n_info() {}
#[instrument(level = 4)]
fn n_warn() {}
#[instrument(level = 5u8)]
fn n_error() {}
#[instrument(level = Level::WARN)]
fn p_warn() {}
const CHOSEN: Level = Level::DEBUG;
#[instrument(level = CHOSEN)]
fn p_const() {}

#[test]
fn every_level_spelling() {
    let ((), c) = capture::run(|| {
        l_trace();
        l_debug();
        l_info();
        l_warn();
        l_error();
        n_trace();
        n_debug();
        n_info();
        n_warn();
        n_error();
        p_warn();
        p_const();
    });
    let expected = [
        ("l_trace", Level::TRACE),
        ("l_debug", Level::DEBUG),
        ("l_info", Level::INFO),
        ("l_warn", Level::WARN),
        ("l_error", Level::ERROR),
        ("n_trace", Level::TRACE),
        ("n_debug", Level::DEBUG),
        ("n_info", Level::INFO),
        ("n_warn", Level::WARN),
        ("n_error", Level::ERROR),
        ("p_warn", Level::WARN),
        ("p_const", Level::DEBUG),
    ];
    for (name, level) in expected {
        assert_eq!(c.span(name).level, level, "{name}");
    }
}

#[instrument(level = "debug")]
fn below_the_limit(a: u32) -> u32 {
    vantel::warn!("still runs");
    a * 2
}

#[instrument(level = "debug", err, ret)]
fn below_the_limit_with_events(a: u32) -> Result<u32, String> {
    Ok(a + 1)
}

#[test]
fn disabled_level_runs_the_body_without_a_span() {
    let ((a, b), c) = Capture::new().max_level(Level::INFO).run(|| (below_the_limit(21), below_the_limit_with_events(1)));
    assert_eq!(a, 42);
    assert_eq!(b, Ok(2));
    assert!(c.spans.is_empty());
    // The body's own event is enabled and fires with no span around it.
    assert_eq!(c.events.len(), 1);
    assert_eq!(c.events[0].span, None);
    assert_eq!(c.events[0].field("message"), Some("still runs"));
}

#[instrument]
fn outer_fn(n: u32) -> u32 {
    inner_fn(n) + inner_fn(n + 1)
}

#[instrument]
fn inner_fn(n: u32) -> u32 {
    vantel::info!(n, "inner");
    n
}

#[test]
fn nested_calls_take_the_current_span_as_parent() {
    let (n, c) = capture::run(|| outer_fn(1));
    assert_eq!(n, 3);
    let outer = c.span("outer_fn");
    let inners = c.spans_named("inner_fn");
    assert_eq!(inners.len(), 2);
    for (i, inner) in inners.iter().enumerate() {
        assert_eq!(inner.parent, Some(outer.index));
        assert_eq!(inner.field("n"), Some((i + 1).to_string().as_str()));
        assert_eq!(c.events_in(inner).len(), 1);
    }
    assert!(c.events_in(outer).is_empty());
}

#[instrument]
fn early_return(n: i32) -> &'static str {
    if n < 0 {
        return "negative";
    }
    "other"
}

#[instrument]
fn unit_with_inner_attribute() {
    #![allow(unused_variables)]
    let unused = 1;
}

#[test]
fn early_return_and_inner_attributes() {
    let ((), c) = capture::run(|| {
        assert_eq!(early_return(-1), "negative");
        assert_eq!(early_return(1), "other");
        unit_with_inner_attribute();
    });
    assert_eq!(c.spans_named("early_return").len(), 2);
    assert_eq!(c.span("unit_with_inner_attribute").entered, 1);
}

mod nested_module {
    #[vantel::instrument]
    pub fn in_module() {}
}

#[test]
fn target_is_the_module_path() {
    let ((), c) = capture::run(nested_module::in_module);
    assert_eq!(c.span("in_module").target, concat!(module_path!(), "::nested_module"));
}

#[instrument]
fn diverges(code: u8) -> ! {
    vantel::info!("giving up");
    panic!("diverged with {code}")
}

#[test]
fn diverging_functions_compile_and_run_inside_their_span() {
    let (result, c) = capture::run(|| std::panic::catch_unwind(|| diverges(7)));
    assert!(result.is_err());
    let span = c.span("diverges");
    assert_eq!(span.field("code"), Some("7"));
    assert_eq!(c.events_in(span).len(), 1);
}

// A type fragment of a declarative macro reaches the attribute inside an
// invisible group.
macro_rules! diverging_with {
    ($ret:ty) => {
        #[instrument]
        fn diverges_through_macro() -> $ret {
            panic!("through a macro")
        }
    };
}
diverging_with!(!);

#[test]
fn diverging_return_type_from_a_macro_fragment() {
    let (result, c) = capture::run(|| std::panic::catch_unwind(|| diverges_through_macro()));
    assert!(result.is_err());
    assert!(c.span("diverges_through_macro").closed);
}
