//! The collector misbehaves: down at start, restarted mid-run, refusing
//! requests with an HTTP status. The application thread never waits, every
//! span that fitted in the queue arrives exactly once when the status asks
//! for a retry, and a batch refused for good is counted as failed.

mod support;

use std::collections::HashMap;
use std::time::{Duration, Instant};
use support::{jaeger, unique_service, Instance, Jaeger, Proxy, QSpan};
use vantel_otlp::Exporter;

fn exporter(endpoint: &str, service: &str, queue: usize) -> Exporter {
    Exporter::builder()
        .endpoint(endpoint)
        .service_name(service)
        .queue_capacity(queue)
        .batch_size(20)
        .flush_interval(Duration::from_millis(20))
        .max_retry_delay(Duration::from_millis(200))
        .timeout(Duration::from_secs(2))
        .build()
        .unwrap()
}

/// Makes `n` root spans tagged with `phase` and their number; returns the
/// longest time one took on this thread.
fn spans(exp: &Exporter, phase: &str, n: u64) -> Duration {
    vantel::with_default(exp.clone(), || {
        (0..n)
            .map(|i| {
                let t = Instant::now();
                let span = vantel::info_span!("job", phase, i);
                span.in_scope(|| vantel::info!("step"));
                drop(span);
                t.elapsed()
            })
            .max()
            .unwrap_or_default()
    })
}

/// How often each (phase, i) arrived.
fn arrivals(spans: &[QSpan]) -> HashMap<(String, u64), usize> {
    let mut seen = HashMap::new();
    for s in spans {
        let key = (s.tag("phase").unwrap().as_str().unwrap().to_owned(), s.tag("i").unwrap().as_u64().unwrap());
        *seen.entry(key).or_default() += 1;
    }
    seen
}

fn assert_exactly_once(jaeger: &Jaeger, service: &str, want: &[(&str, u64)]) {
    let total: u64 = want.iter().map(|(_, n)| n).sum();
    let spans = jaeger.service_spans(service, total as usize);
    let seen = arrivals(&spans);
    for (phase, n) in want {
        for i in 0..*n {
            assert_eq!(seen.get(&(phase.to_string(), i)), Some(&1), "span {phase} {i}");
        }
    }
    assert_eq!(spans.len() as u64, total, "no other spans arrived");
}

/// A span call that waited for the network would take as long as the
/// outage (seconds); this bound leaves room for a busy machine.
const NEVER_BLOCKED: Duration = Duration::from_millis(250);

#[test]
fn collector_down_at_start_and_up_later() {
    if jaeger().is_none() {
        return;
    }
    let instance = Instance::new("faults-late", 30000);
    instance.stop();
    let service = unique_service("late");
    let exp = exporter(&instance.otlp_url(), &service, 100);
    let slowest = spans(&exp, "down", 250);
    assert!(slowest < NEVER_BLOCKED, "a span took {slowest:?} on the application thread");
    std::thread::sleep(Duration::from_millis(300));
    assert_eq!(exp.exported(), 0);
    // The queue held 100, the thread's batch at most 20: the rest was dropped.
    let dropped = exp.dropped();
    assert!((130..=150).contains(&dropped), "dropped {dropped}");
    instance.start();
    assert!(exp.flush(Duration::from_secs(20)));
    assert_eq!(exp.exported() + exp.dropped(), 250);
    assert_eq!(exp.dropped(), dropped, "nothing more was dropped once the collector was up");
    let spans = instance.jaeger().service_spans(&service, exp.exported() as usize);
    let seen = arrivals(&spans);
    assert_eq!(spans.len() as u64, exp.exported());
    assert!(seen.values().all(|n| *n == 1), "a span arrived twice");
    // The queue starts empty and holds 100, so the first 100 made always
    // fit. Which later ones did depends on when the export thread took its
    // batch out of the queue (a late-starting thread makes room only after
    // some spans were dropped), so only the first 100 are certain.
    assert!((0..100).all(|i| seen.contains_key(&("down".into(), i))), "a span of the first 100 is missing");
    exp.shutdown();
}

#[test]
fn collector_restarted_mid_run() {
    if jaeger().is_none() {
        return;
    }
    let instance = Instance::new("faults-restart", 31000);
    instance.start();
    let service = unique_service("restart");
    let exp = exporter(&instance.otlp_url(), &service, 1000);
    spans(&exp, "before", 50);
    assert!(exp.flush(Duration::from_secs(10)));
    assert_exactly_once(&instance.jaeger(), &service, &[("before", 50)]);

    // Jaeger keeps traces in memory: the new instance starts empty, so a
    // span of the first phase sent again would show up there.
    instance.stop();
    let slowest = spans(&exp, "during", 50);
    std::thread::sleep(Duration::from_millis(300));
    instance.start();
    let slowest = slowest.max(spans(&exp, "after", 50));
    assert!(slowest < NEVER_BLOCKED, "a span took {slowest:?} on the application thread");
    assert!(exp.flush(Duration::from_secs(20)));
    assert_eq!((exp.exported(), exp.dropped(), exp.failed()), (150, 0, 0));
    assert_exactly_once(&instance.jaeger(), &service, &[("during", 50), ("after", 50)]);
    exp.shutdown();
}

#[test]
fn statuses_that_ask_for_a_retry_are_retried_and_others_fail() {
    let Some(jaeger) = jaeger() else { return };
    // Each case has its own proxy and service; they run side by side
    // against the one Jaeger. `refuse`: how many requests the proxy answers
    // with `status` before it forwards.
    const N: u64 = 20;
    struct Case {
        status: u16,
        retried: bool,
        refuse: usize,
    }
    let retried = |status| Case { status, retried: true, refuse: 2 };
    let failed = |status| Case { status, retried: false, refuse: 1 };
    let cases = [retried(429), retried(502), retried(503), retried(504), failed(500), failed(400)];
    let run = |case: &Case| {
        let status = case.status;
        let proxy = Proxy::start(&jaeger.otlp, status, case.refuse);
        let service = unique_service(&format!("status-{status}"));
        // Spans are sent only on `flush`: one request holds them all, so
        // the proxy sees the same request again when it is retried.
        let exp = Exporter::builder()
            .endpoint(&proxy.url)
            .service_name(&service)
            .batch_size(100)
            .flush_interval(Duration::from_secs(60))
            .build()
            .unwrap();
        let slowest = spans(&exp, "first", N);
        assert!(slowest < NEVER_BLOCKED, "{status}: a span took {slowest:?} on the application thread");
        assert!(exp.flush(Duration::from_secs(20)), "{status}");
        let statuses = |requests: &[(Instant, u16)]| requests.iter().map(|r| r.1).collect::<Vec<u16>>();
        let requests = proxy.requests.lock().unwrap().clone();
        if case.retried {
            assert_eq!(statuses(&requests), [status, status, 200], "{status}");
            assert_eq!((exp.exported(), exp.dropped(), exp.failed()), (N, 0, 0), "{status}");
            // The first refusal said Retry-After: 1.
            let waited = requests[1].0 - requests[0].0;
            assert!(waited >= Duration::from_millis(950), "{status}: retried after {waited:?}");
            assert_exactly_once(&jaeger, &service, &[("first", N)]);
        } else {
            // Counted as failed, not sent again; the spans that follow go
            // through, and only they arrive.
            assert_eq!(statuses(&requests), [status], "{status}");
            assert_eq!((exp.exported(), exp.dropped(), exp.failed()), (0, 0, N), "{status}");
            spans(&exp, "then", N);
            assert!(exp.flush(Duration::from_secs(20)), "{status}");
            assert_eq!(statuses(&proxy.requests.lock().unwrap()), [status, 200], "{status}");
            assert_eq!((exp.exported(), exp.dropped(), exp.failed()), (N, 0, N), "{status}");
            assert_exactly_once(&jaeger, &service, &[("then", N)]);
        }
        exp.shutdown();
    };
    std::thread::scope(|scope| {
        let runs: Vec<_> = cases.iter().map(|case| scope.spawn(|| run(case))).collect();
        for r in runs {
            if let Err(panic) = r.join() {
                std::panic::resume_unwind(panic);
            }
        }
    });
}

#[test]
fn shutdown_gives_up_on_an_unreachable_collector_in_time() {
    // Nothing listens on port 9 of the loopback (discard; not run here).
    let exp = exporter("http://127.0.0.1:9/v1/traces", "nowhere", 100);
    spans(&exp, "lost", 10);
    let t = Instant::now();
    assert!(!exp.shutdown_timeout(Duration::from_millis(300)), "nothing could be sent");
    assert!(t.elapsed() < Duration::from_secs(2), "shutdown took {:?}", t.elapsed());
    assert_eq!((exp.exported(), exp.dropped()), (0, 10));
    // Spans closed after shutdown are dropped and counted too.
    spans(&exp, "late", 5);
    assert_eq!(exp.dropped(), 15);
    assert!(!exp.shutdown(), "a second shutdown says the same");
    let t = Instant::now();
    assert!(!exp.flush(Duration::from_secs(5)));
    assert!(t.elapsed() < Duration::from_secs(1), "flush after shutdown does not wait");
}

#[test]
fn bad_configuration_is_an_error_at_build_time() {
    let cases: [(vantel_otlp::Builder, &str); 6] = [
        (Exporter::builder().endpoint("http//missing-colon"), "endpoint"),
        (Exporter::builder().endpoint("127.0.0.1:4318"), "scheme"),
        (Exporter::builder().endpoint("http://"), "endpoint"),
        (Exporter::builder().header("x key", "v"), "header name"),
        (Exporter::builder().header("x-key", "a\r\nInjected: 1"), "control character"),
        (Exporter::builder().queue_capacity(0), "queue capacity"),
    ];
    for (builder, want) in cases {
        let err = builder.build().expect_err(want).to_string();
        assert!(err.contains(want), "{err}");
    }
}
