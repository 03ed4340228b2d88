//! Filter directives: what a list of directives decides for a set of
//! targets, span names and levels, and what it says about bad directives.

mod support;

use vantel::filter::{Directive, Filter};
use vantel::{Kind, Level, Metadata};

const T: Level = Level::TRACE;
const D: Level = Level::DEBUG;
const I: Level = Level::INFO;
const W: Level = Level::WARN;
const E: Level = Level::ERROR;

/// The most verbose level that passes for an event of `target`, or a span
/// named `span` when given: `None` when nothing passes.
fn most_verbose(filter: &Filter, target: &'static str, span: Option<&'static str>) -> Option<Level> {
    let passes = |level| {
        let meta = match span {
            Some(name) => Metadata::new(name, target, level, Kind::SPAN, &[]),
            None => Metadata::new("event", target, level, Kind::EVENT, &[]),
        };
        filter.enabled_in(&meta, [])
    };
    Level::ALL.iter().rev().copied().find(|&l| passes(l))
}

#[test]
fn span_directives_decide_for_the_events_inside() {
    // (directives, enclosing spans innermost first as (name, target), event target, most verbose level)
    type Case = (&'static str, &'static [(&'static str, &'static str)], &'static str, Option<Level>);
    let cases: &[Case] = &[
        ("info,[load]=trace", &[("load", "app")], "app", Some(T)),
        ("info,[load]=trace", &[("inner", "app"), ("load", "app")], "db", Some(T)),
        ("info,[load]=trace", &[("save", "app")], "app", Some(I)),
        ("info,[load]=trace", &[], "app", Some(I)),
        // The innermost covered span decides, also for a lower level.
        ("debug,[outer]=trace,[inner]=warn", &[("inner", "a"), ("outer", "a")], "a", Some(W)),
        ("debug,[outer]=trace,[inner]=warn", &[("x", "a"), ("outer", "a")], "a", Some(T)),
        ("trace,[noisy]=off", &[("noisy", "a")], "a", None),
        // A target in the directive is the span's target.
        ("warn,app[load]=debug", &[("load", "app::x")], "other", Some(D)),
        ("warn,app[load]=debug", &[("load", "web")], "app", Some(W)),
    ];
    for &(text, enclosing, target, want) in cases {
        let filter: Filter = text.parse().unwrap();
        let spans: Vec<Metadata> =
            enclosing.iter().map(|&(name, target)| Metadata::new(name, target, I, Kind::SPAN, &[])).collect();
        let got = Level::ALL.iter().rev().copied().find(|&l| {
            let event = Metadata::new("event", target, l, Kind::EVENT, &[]);
            let passes = filter.enabled_in(&event, spans.iter());
            // What may pass before the spans are known is never less.
            assert!(!passes || filter.enabled(&event), "`{text}`: enabled refused what enabled_in passes");
            passes
        });
        assert_eq!(got, want, "`{text}` in {enclosing:?} for {target}");
    }
}

#[test]
fn directives_decide_per_target_and_span() {
    type Case = (&'static str, &'static [(&'static str, Option<&'static str>, Option<Level>)], Option<Level>);
    let cases: &[Case] = &[
        ("", &[("any", None, Some(I))], Some(I)),
        ("debug", &[("any", None, Some(D)), ("any::thing", None, Some(D))], Some(D)),
        ("OFF", &[("any", None, None)], None),
        (" warn ", &[("a", None, Some(W))], Some(W)),
        // Without a bare level, unnamed targets get the default, info.
        ("app=trace", &[("app", None, Some(T)), ("app::db", None, Some(T)), ("web", None, Some(I))], Some(T)),
        // Module-path prefixes, not string prefixes.
        ("error,app=debug", &[("application", None, Some(E)), ("app::x", None, Some(D))], Some(D)),
        (
            "warn,app=debug,app::db=trace",
            &[
                ("app", None, Some(D)),
                ("app::web", None, Some(D)),
                ("app::db", None, Some(T)),
                ("app::db::pool", None, Some(T)),
                ("hyper", None, Some(W)),
            ],
            Some(T),
        ),
        // The most specific wins whatever the order.
        ("app::db=trace,app=error,warn", &[("app::db", None, Some(T)), ("app::web", None, Some(E)), ("x", None, Some(W))], Some(T)),
        ("hyper=off", &[("hyper", None, None), ("hyper::client", None, None), ("app", None, Some(I))], Some(I)),
        ("trace,hyper=off", &[("hyper::proto", None, None), ("hyperx", None, Some(T))], Some(T)),
        // The later of two equal selectors wins, and the last bare level.
        ("app=debug,app=warn", &[("app", None, Some(W))], Some(I)),
        ("debug,error", &[("any", None, Some(E))], Some(E)),
        // Span names: the span itself, not events.
        ("[load]=trace", &[("any", Some("load"), Some(T)), ("any", Some("other"), Some(I)), ("any", None, Some(I))], Some(T)),
        ("warn,app[load]=debug", &[("app::x", Some("load"), Some(D)), ("web", Some("load"), Some(W)), ("app", None, Some(W))], Some(D)),
        // A span name beats the same target without one.
        ("app=error,app[load]=trace", &[("app", Some("load"), Some(T)), ("app", Some("save"), Some(E))], Some(T)),
        // Bad directives are skipped; the rest applies.
        ("warn,app=loud,db=debug", &[("app", None, Some(W)), ("db", None, Some(D))], Some(D)),
        // A bare target: every level for it.
        ("chatty", &[("chatty", None, Some(T)), ("chatty::x", None, Some(T)), ("any", None, Some(I))], Some(T)),
        ("warn,app::store", &[("app::store", None, Some(T)), ("app", None, Some(W))], Some(T)),
        ("=debug,[x=trace,error", &[("x", Some("x"), Some(E))], Some(E)),
        ("info,,app=debug,", &[("app", None, Some(D))], Some(D)),
    ];
    for (text, checks, max) in cases {
        let (filter, _) = Filter::parse_lossy(text);
        for &(target, span, want) in *checks {
            assert_eq!(most_verbose(&filter, target, span), want, "`{text}` for {target} {span:?}");
        }
        assert_eq!(filter.max_level(), *max, "max level of `{text}`");
    }
}

#[test]
fn bad_directives_say_what_was_expected_at_which_character() {
    let level = "expected a level (trace, debug, info, warn, error, off)";
    let cases: &[(&str, usize, &str)] = &[
        ("app=loud", 5, level),
        ("app=", 5, level),
        ("app==debug", 5, level),
        ("app=debug extra", 5, level),
        ("=debug", 1, "expected a target or a span `[name]` before `=`"),
        ("two words", 5, "expected `=` and a level, or `[` and a span"),
        ("my app=debug", 4, "expected `=` and a level, or `[` and a span"),
        ("app]=debug", 4, "expected `=` and a level, or `[` and a span"),
        ("[load=debug", 6, "expected `{field=value}` or `]` closing the span"),
        ("app[]=debug", 5, "expected a span name or `{field=value}` inside `[...]`"),
        ("[load]x=debug", 7, "expected `=` and a level"),
        ("[h{}]=debug", 4, "expected a field name"),
        ("[h{a=1 b=2}]=debug", 8, "expected `,` or `}` after a field"),
        ("[h{v=}]=debug", 6, "expected a value (`\"...\"` for one with spaces, commas or brackets)"),
        ("[h{a=\"open}]=debug", 19, "expected `\"` closing the value"),
        ("[h{a=\"\\n\"}]=debug", 7, "expected `\\\"` or `\\\\` after `\\`"),
        ("[h{a=1}=debug", 8, "expected `]`"),
        ("é=loud", 3, level),
        ("\"x\"", 1, "expected a level (trace, debug, info, warn, error, off), a target or a span `[name]`"),
    ];
    for &(text, position, expected) in cases {
        let err = text.parse::<Directive>().expect_err(text);
        assert_eq!((err.directive(), err.position(), err.expected()), (text, position, expected), "`{text}`");
        assert_eq!(err.to_string(), format!("bad directive \"{text}\" at character {position}: {expected}"));
    }
    let (_, errors) = Filter::parse_lossy("info, app=loud ,db=trace,=x,[h{a=1,b}]=zzz");
    let named: Vec<&str> = errors.iter().map(|e| e.directive()).collect();
    assert_eq!(named, ["app=loud", "=x", "[h{a=1,b}]=zzz"]);
    assert_eq!("info,app=loud".parse::<Filter>().unwrap_err().directive(), "app=loud");
    // What it shows of a directive is escaped.
    let err = "a=\u{1b}[2J".parse::<Directive>().unwrap_err();
    assert!(err.to_string().starts_with("bad directive \"a=\\u{1b}[2J\" at character 3"), "{err}");
}

#[test]
fn good_directives_read_into_their_parts() {
    type Fields = &'static [(&'static str, Option<&'static str>)];
    type Case = (&'static str, Option<&'static str>, Option<&'static str>, Fields, Option<Level>);
    let cases: &[Case] = &[
        ("info", None, None, &[], Some(I)),
        ("Off", None, None, &[], None),
        ("app::db=TRACE", Some("app::db"), None, &[], Some(T)),
        (" hyper = off ", Some("hyper"), None, &[], None),
        // A target or a span alone: every level.
        ("app::store", Some("app::store"), None, &[], Some(T)),
        ("[load]", None, Some("load"), &[], Some(T)),
        ("[load]=debug", None, Some("load"), &[], Some(D)),
        ("app[load]=warn", Some("app"), Some("load"), &[], Some(W)),
        ("app [load] = warn", Some("app"), Some("load"), &[], Some(W)),
        ("[handle{method=PUT}]=debug", None, Some("handle"), &[("method", Some("PUT"))], Some(D)),
        ("[{ a = 1 , b=\"x y\" }]=trace", None, None, &[("a", Some("1")), ("b", Some("x y"))], Some(T)),
        (r#"[h{p="a,b}\"c\\"}]=warn"#, None, Some("h"), &[("p", Some(r#"a,b}"c\"#))], Some(W)),
        ("[h{user}]=error", None, Some("h"), &[("user", None)], Some(E)),
        ("[h{v=\"\"}]=error", None, Some("h"), &[("v", Some(""))], Some(E)),
    ];
    for &(text, target, span, fields, level) in cases {
        let d: Directive = text.parse().unwrap_or_else(|e| panic!("`{text}`: {e}"));
        assert_eq!((d.target(), d.span(), d.level()), (target, span, level), "`{text}`");
        assert_eq!(d.fields().collect::<Vec<_>>(), fields, "`{text}`");
    }
}

#[test]
fn builder_methods_match_the_text_form() {
    let built = Filter::from_level(Level::WARN)
        .with_directive("app=debug".parse().unwrap())
        .with_directive("app=trace".parse().unwrap());
    assert_eq!(built, "warn,app=debug,app=trace".parse::<Filter>().unwrap());
    assert_eq!(most_verbose(&built, "app", None), Some(T));
    let quiet = built.with_default(None);
    assert_eq!(most_verbose(&quiet, "other", None), None);
    assert_eq!(most_verbose(&quiet, "app", None), Some(T));
}

/// A filtered output in a program: the console keeps what its directives
/// say, per target.
#[test]
fn a_filtered_subscriber_sees_only_what_passes() {
    use vantel::filter::SubscriberExt as _;
    let seen = std::sync::Arc::new(std::sync::Mutex::new(Vec::new()));
    struct Names(std::sync::Arc<std::sync::Mutex<Vec<String>>>);
    impl vantel::Subscriber for Names {
        fn new_span(&self, a: &vantel::subscriber::Attributes<'_>) -> vantel::Id {
            self.0.lock().unwrap().push(format!("span {}", a.metadata().name()));
            vantel::Id::from_u64(1)
        }
        fn event(&self, e: &vantel::subscriber::Event<'_>) {
            self.0.lock().unwrap().push(format!("{} {}", e.metadata().level(), e.metadata().target()));
        }
    }
    let sub = Names(seen.clone()).with_filter("warn,app=debug,app::db=off,[load]=trace".parse().unwrap());
    vantel::with_default(sub, || {
        vantel::debug!(target: "app::web", "kept");
        vantel::trace!(target: "app::web", "dropped");
        vantel::error!(target: "app::db", "dropped");
        vantel::info!(target: "other", "dropped");
        vantel::warn!(target: "other", "kept");
        let load = vantel::trace_span!(target: "other", "load");
        let _s = vantel::trace_span!(target: "other", "save");
        load.in_scope(|| {
            vantel::trace!(target: "other", "kept inside load");
            vantel::error!(target: "app::db", "kept inside load");
        });
        vantel::trace!(target: "x", parent: &load, "kept: an explicit parent counts too");
        vantel::trace!(target: "x", "dropped again");
    });
    assert_eq!(
        *seen.lock().unwrap(),
        ["DEBUG app::web", "WARN other", "span load", "TRACE other", "ERROR app::db", "TRACE x"]
    );
}

/// Spans selected by their fields' values, in the console (which keeps
/// span values itself) and behind a `Filtered`: the values given at
/// creation and recorded later, as the outputs show them.
#[test]
fn span_directives_select_by_field_values() {
    use std::sync::{Arc, Mutex};
    use vantel::filter::SubscriberExt as _;
    /// A value whose `Debug` text is `PUT`.
    struct Put;
    impl std::fmt::Debug for Put {
        fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
            f.write_str("PUT")
        }
    }
    static FORMATTED: std::sync::atomic::AtomicUsize = std::sync::atomic::AtomicUsize::new(0);
    /// A value that counts how often it is formatted.
    struct Counted;
    impl std::fmt::Debug for Counted {
        fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
            FORMATTED.fetch_add(1, std::sync::atomic::Ordering::Relaxed);
            f.write_str("counted")
        }
    }
    #[derive(Clone, Default)]
    struct Targets(Arc<Mutex<Vec<String>>>, Arc<std::sync::atomic::AtomicU64>);
    impl vantel::Subscriber for Targets {
        fn new_span(&self, _: &vantel::subscriber::Attributes<'_>) -> vantel::Id {
            vantel::Id::from_u64(self.1.fetch_add(1, std::sync::atomic::Ordering::Relaxed) + 1)
        }
        fn event(&self, e: &vantel::subscriber::Event<'_>) {
            self.0.lock().unwrap().push(format!("{:?}", e.values()));
        }
    }
    fn work() {
        let calls: [(&str, &dyn Fn() -> vantel::Span); 6] = [
            ("str", &|| vantel::info_span!("handle", method = "PUT")),
            ("debug_enum", &|| vantel::info_span!("handle", method = ?Put)),
            ("debug_str", &|| vantel::info_span!("handle", method = ?"PUT")),
            ("other_value", &|| vantel::info_span!("handle", method = "GET")),
            ("other_name", &|| vantel::info_span!("serve", method = "PUT")),
            ("recorded", &|| {
                let s = vantel::info_span!("handle", method = vantel::field::Empty);
                s.record("method", "PUT");
                s
            }),
        ];
        for (target, make) in calls {
            let span = make();
            span.in_scope(|| {
                let _inner = vantel::info_span!("inner").entered();
                vantel::debug!(target: "t", case = target, "detail");
            });
        }
        let _a = vantel::info_span!("any", status = 404, ok = false, path = "/a b").entered();
        vantel::debug!(target: "t", case = "any_name", "detail");
    }
    let want = ["str", "debug_enum", "debug_str", "recorded", "any_name"];
    let directives = r#"info,[handle{method=PUT}]=debug,[{status=404,ok=false,path="/a b"}]=debug"#;

    let seen = Targets::default();
    vantel::with_default(seen.clone().with_filter(directives.parse().unwrap()), || {
        work();
        // Only the fields that directives name are formatted, and only for
        // spans they may cover.
        let _a = vantel::info_span!("handle", method = "PUT", body = ?Counted).entered();
        let _b = vantel::info_span!("serve", method = ?Counted).entered();
    });
    assert_eq!(FORMATTED.load(std::sync::atomic::Ordering::Relaxed), 0);
    let seen = seen.0.lock().unwrap();
    assert_eq!(seen.len(), want.len(), "{seen:?}");
    for (values, case) in seen.iter().zip(want) {
        assert!(values.contains(&format!("{case:?}")), "{values} for {case}");
    }

    let buf = support::Buf::default();
    let console = vantel::fmt::builder().with_time(false).with_filter(directives.parse().unwrap()).with_writer(buf.clone());
    vantel::with_default(console.build(), work);
    let text = buf.text();
    let cases: Vec<&str> = text.lines().map(|l| l.split("case=").nth(1).unwrap().split(' ').next().unwrap()).collect();
    assert_eq!(cases, want, "{text}");
}
