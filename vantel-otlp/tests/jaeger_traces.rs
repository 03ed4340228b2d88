//! Programs using `#[instrument]` export to the running Jaeger; the traces
//! are read back through its query API.

mod support;

use std::time::Duration;
use support::{block_on, jaeger, unique_service, QSpan, YieldTimes};
use vantel::field::{debug, display, Empty};
use vantel::instrument;
use vantel_otlp::{Exporter, Protocol};

#[derive(Debug)]
#[allow(dead_code)] // read through Debug
struct Config {
    retries: u8,
}

#[instrument]
fn level1(job: u64) -> u32 {
    level2(job as i32 - 5)
}

#[instrument(fields(stage = "two"))]
fn level2(delta: i32) -> u32 {
    level3(true, 2.5)
}

#[instrument]
fn level3(flag: bool, ratio: f64) -> u32 {
    level4("deep", &Config { retries: 3 })
}

#[instrument(fields(result = Empty))]
fn level4(name: &str, config: &Config) -> u32 {
    vantel::info!(attempt = 2, name, "working on it");
    vantel::Span::current().record("result", 42);
    42
}

#[derive(Debug)]
struct Broken(u32);
impl std::fmt::Display for Broken {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        write!(f, "part {} is broken", self.0)
    }
}

#[instrument(err)]
fn fails(part: u32) -> Result<(), Broken> {
    Err(Broken(part))
}

#[instrument]
async fn polled(rounds: u32) -> u32 {
    YieldTimes(rounds).await;
    vantel::info!("resumed");
    YieldTimes(rounds).await;
    rounds
}

fn exporter(endpoint: &str, service: &str) -> Exporter {
    Exporter::builder()
        .endpoint(endpoint)
        .service_name(service)
        .resource_attribute("deployment.environment", "test")
        .flush_interval(Duration::from_millis(50))
        .build()
        .unwrap()
}

fn by_name<'a>(spans: &'a [QSpan], name: &str) -> &'a QSpan {
    spans.iter().find(|s| s.name == name).unwrap_or_else(|| panic!("no span {name} in {spans:#?}"))
}

#[test]
fn an_instrumented_program_reads_back_from_jaeger() {
    let Some(jaeger) = jaeger() else { return };
    let service = unique_service("traces");
    let exp = exporter(&jaeger.otlp, &service);
    let (trace, other_trace) = vantel::with_default(exp.clone(), || {
        let root = vantel::info_span!("request", path = "/orders", user.id = 7u64, big = u64::MAX, ok = true, weight = 0.25,
            peer = display("10.0.0.1:80"), opts = debug(vec![1, 2]), later = Empty);
        let trace = root.in_scope(|| {
            let cx = vantel_otlp::propagation::current().unwrap();
            assert_eq!(level1(9), 42);
            let _ = fails(3);
            assert_eq!(block_on(polled(3)), 3);
            let cause = vantel::info_span!("cause");
            vantel::info_span!("effect").follows_from(&cause).in_scope(|| ());
            // An explicit parent: a child of `cause`, though `request` is current.
            vantel::info_span!(parent: &cause, "adopted").in_scope(|| ());
            cx
        });
        root.record("later", "filled in");
        drop(root);
        // A root span starts another trace.
        let other = vantel::info_span!("unrelated");
        let other_trace = other.in_scope(|| vantel_otlp::propagation::current().unwrap());
        drop(other);
        (trace, other_trace)
    });
    assert!(exp.flush(Duration::from_secs(10)));
    assert_eq!((exp.dropped(), exp.failed()), (0, 0));
    assert_ne!(trace.trace_id(), other_trace.trace_id());

    let spans = jaeger.trace(&trace.trace_id_hex(), 10);
    let mut names: Vec<&str> = spans.iter().map(|s| s.name.as_str()).collect();
    names.sort_unstable();
    assert_eq!(names, ["adopted", "cause", "effect", "fails", "level1", "level2", "level3", "level4", "polled", "request"]);
    assert!(spans.iter().all(|s| s.service == service));

    let request = by_name(&spans, "request");
    assert_eq!(request.parent, None);
    assert_eq!(request.span_id, trace.span_id_hex());
    let typed = |s: &QSpan, k: &str| (s.tag(k).cloned().unwrap_or_default(), s.tag_types.get(k).cloned().unwrap_or_default());
    use serde_json::json;
    assert_eq!(typed(request, "path"), (json!("/orders"), "string".into()));
    assert_eq!(typed(request, "user.id"), (json!(7), "int64".into()));
    assert_eq!(typed(request, "big"), (json!(u64::MAX.to_string()), "string".into()));
    assert_eq!(typed(request, "ok"), (json!(true), "bool".into()));
    assert_eq!(typed(request, "weight"), (json!(0.25), "float64".into()));
    assert_eq!(typed(request, "peer"), (json!("10.0.0.1:80"), "string".into()));
    assert_eq!(typed(request, "opts"), (json!("[1, 2]"), "string".into()));
    assert_eq!(typed(request, "later"), (json!("filled in"), "string".into()));
    assert_eq!(request.tag("otel.scope.name"), Some(&json!("jaeger_traces")));
    assert_eq!(request.tag("code.file.path"), Some(&json!("vantel-otlp/tests/jaeger_traces.rs")));
    assert!(request.tag("code.line.number").is_some_and(|v| v.as_i64().unwrap() > 0));

    // Nesting four levels deep, and the fields of each level.
    let chain: Vec<&QSpan> = ["level4", "level3", "level2", "level1", "request"].iter().map(|n| by_name(&spans, n)).collect();
    for pair in chain.windows(2) {
        assert_eq!(pair[0].parent.as_deref(), Some(pair[1].span_id.as_str()), "{} under {}", pair[0].name, pair[1].name);
        assert!(pair[0].start >= pair[1].start && pair[0].start + pair[0].duration <= pair[1].start + pair[1].duration + 1);
    }
    assert_eq!(typed(chain[3], "job"), (json!(9), "int64".into()));
    assert_eq!(typed(chain[2], "delta"), (json!(4), "int64".into()));
    assert_eq!(typed(chain[2], "stage"), (json!("two"), "string".into()));
    assert_eq!(typed(chain[1], "ratio"), (json!(2.5), "float64".into()));
    assert_eq!(typed(chain[1], "flag"), (json!(true), "bool".into()));
    assert_eq!(typed(chain[0], "config"), (json!("Config { retries: 3 }"), "string".into()));
    assert_eq!(typed(chain[0], "result"), (json!(42), "int64".into()));

    // The event, with its fields and a time inside the span.
    let level4 = chain[0];
    assert_eq!(level4.logs.len(), 1);
    let log = &level4.logs[0];
    assert_eq!(log.get("event"), Some(&json!("working on it")));
    assert_eq!(log.get("attempt"), Some(&json!(2)));
    assert_eq!(log.get("name"), Some(&json!("deep")));
    let at = log["@timestamp"].as_u64().unwrap();
    assert!(at >= level4.start && at <= level4.start + level4.duration + 1);

    // `err`: error status with the error's message.
    let fails = by_name(&spans, "fails");
    assert_eq!(fails.tag("error"), Some(&json!(true)));
    assert_eq!(fails.tag("otel.status_code"), Some(&json!("ERROR")));
    assert_eq!(fails.tag("otel.status_description"), Some(&json!("part 3 is broken")));
    assert_eq!(fails.logs[0].get("error"), Some(&json!("part 3 is broken")));
    assert_eq!(request.tag("otel.status_code"), None);

    // Polled seven times, one span, with its event.
    let polled = by_name(&spans, "polled");
    assert_eq!(spans.iter().filter(|s| s.name == "polled").count(), 1);
    assert_eq!(polled.parent.as_deref(), Some(request.span_id.as_str()));
    assert_eq!(polled.logs.len(), 1);

    // follows_from as a link; an explicit parent.
    let (cause, effect) = (by_name(&spans, "cause"), by_name(&spans, "effect"));
    assert_eq!(effect.follows, std::slice::from_ref(&cause.span_id));
    assert_eq!(by_name(&spans, "adopted").parent.as_deref(), Some(cause.span_id.as_str()));

    let other = jaeger.trace(&other_trace.trace_id_hex(), 1);
    assert_eq!(other.len(), 1);
    assert_eq!((other[0].name.as_str(), other[0].parent.as_ref()), ("unrelated", None));
    assert!(jaeger.services().contains(&service));
    exp.shutdown();
}

#[test]
fn every_encoding_reaches_jaeger() {
    let Some(jaeger) = jaeger() else { return };
    let cases = [(Protocol::HttpProtobuf, false), (Protocol::HttpJson, false), (Protocol::HttpProtobuf, true), (Protocol::HttpJson, true)];
    for (protocol, gzip) in cases {
        let service = unique_service("encoding");
        let exp = Exporter::builder().endpoint(&jaeger.otlp).service_name(&service).protocol(protocol).gzip(gzip).build().unwrap();
        let trace = vantel::with_default(exp.clone(), || {
            let outer = vantel::warn_span!("outer", n = -3i64, text = "a \"quoted\"\nline", f = 1e-3);
            outer.in_scope(|| {
                let cause = vantel::info_span!("cause");
                let inner = vantel::info_span!("inner");
                inner.follows_from(&cause).in_scope(|| vantel::error!(error = "bad", "failed"));
                vantel_otlp::propagation::current().unwrap()
            })
        });
        assert!(exp.shutdown(), "{protocol:?} gzip={gzip}");
        assert_eq!((exp.exported(), exp.failed()), (3, 0), "{protocol:?} gzip={gzip}");
        let spans = jaeger.trace(&trace.trace_id_hex(), 3);
        let (outer, inner) = (by_name(&spans, "outer"), by_name(&spans, "inner"));
        let ctx = format!("{protocol:?} gzip={gzip}");
        assert_eq!(inner.parent.as_deref(), Some(outer.span_id.as_str()), "{ctx}");
        assert_eq!(inner.follows, std::slice::from_ref(&by_name(&spans, "cause").span_id), "{ctx}");
        assert_eq!(outer.tag("n"), Some(&serde_json::json!(-3)), "{ctx}");
        assert_eq!(outer.tag("text"), Some(&serde_json::json!("a \"quoted\"\nline")), "{ctx}");
        assert_eq!(outer.tag("f"), Some(&serde_json::json!(1e-3)), "{ctx}");
        assert_eq!(outer.tag("level"), Some(&serde_json::json!("WARN")), "{ctx}");
        assert_eq!(inner.tag("otel.status_description"), Some(&serde_json::json!("bad")), "{ctx}");
        assert_eq!(inner.logs[0].get("event"), Some(&serde_json::json!("failed")), "{ctx}");
    }
}
