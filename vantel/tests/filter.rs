//! Filter directives: what a list of directives decides for a set of
//! targets, span names and levels, and what it says about bad directives.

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
        ("chatty", &[("any", None, Some(I))], Some(I)),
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
fn bad_directives_name_themselves_and_what_was_expected() {
    let levels = "(trace, debug, info, warn, error, off)";
    let cases: &[(&str, String)] = &[
        ("app=loud", format!("expected a level {levels} after `=`, found `loud`")),
        ("app=", format!("expected a level {levels} after `=`, found ``")),
        ("app==debug", format!("expected a level {levels} after `=`, found `=debug`")),
        ("=debug", "expected a target before `=`".into()),
        ("chatty", format!("expected `chatty=LEVEL` or a level {levels}")),
        ("app::db", format!("expected `app::db=LEVEL` or a level {levels}")),
        ("two words", format!("expected a level {levels} or `target=level`")),
        ("[load=debug", "expected `]` closing the span name".into()),
        ("app[]=debug", "expected a span name inside `[...]`".into()),
        ("my app=debug", "expected a target without spaces, `=`, `[`, `]`, found `my app`".into()),
        ("app]=debug", "expected a target without spaces, `=`, `[`, `]`, found `app]`".into()),
    ];
    for (text, expected) in cases {
        let err = text.parse::<Directive>().unwrap_err();
        assert_eq!(err.directive(), *text);
        assert_eq!(err.expected(), expected, "`{text}`");
        assert_eq!(err.to_string(), format!("bad directive `{text}`: {expected}"));
    }
    let (_, errors) = Filter::parse_lossy("info, app=loud ,db=trace,=x");
    let named: Vec<&str> = errors.iter().map(|e| e.directive()).collect();
    assert_eq!(named, ["app=loud", "=x"]);
    assert_eq!("info,app=loud".parse::<Filter>().unwrap_err().directive(), "app=loud");
}

#[test]
fn good_directives_read_into_their_parts() {
    type Case = (&'static str, Option<&'static str>, Option<&'static str>, Option<Level>);
    let cases: &[Case] = &[
        ("info", None, None, Some(I)),
        ("Off", None, None, None),
        ("app::db=TRACE", Some("app::db"), None, Some(T)),
        (" hyper = off ", Some("hyper"), None, None),
        ("[load]=debug", None, Some("load"), Some(D)),
        ("app[load]=warn", Some("app"), Some("load"), Some(W)),
    ];
    for &(text, target, span, level) in cases {
        let d: Directive = text.parse().unwrap_or_else(|e| panic!("`{text}`: {e}"));
        assert_eq!((d.target(), d.span(), d.level()), (target, span, level), "`{text}`");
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
