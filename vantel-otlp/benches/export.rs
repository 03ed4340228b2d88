//! Exporter benchmarks, printed as min and median of several rounds, side
//! by side in one run.
//!
//! 1. Application-thread cost of one enabled `#[instrument]`ed call with the
//!    exporter installed, next to the same call with no subscriber, with a
//!    subscriber that keeps nothing, and with an exporter that drops every
//!    span (its queue holds one span and its collector is unreachable). The
//!    sending exporter's queue is large enough that nothing is dropped
//!    during a round, while the export thread sends batches (default batch
//!    size) as the round goes; it is flushed between rounds (untimed), and
//!    the rounds count only if every span was accepted.
//! 2. Application-thread cost of an unsampled trace (a root span entered,
//!    with nine `#[instrument]`ed calls under it) next to the same trace
//!    with a subscriber that keeps nothing: the sampler said no, so the
//!    exporter should cost no more (target <= 1.2x). Needs no collector.
//! 3. Sustained export rate to the local Jaeger: four threads make spans
//!    (traces of 100), and the time runs until the collector has accepted
//!    every one of them; a round counts only with no span dropped or
//!    refused.
//!
//! The application-thread rows say how many heap allocations a call makes
//! there too.
//!
//! Needs a Jaeger: `make otlp-bench` starts one (or set VANTEL_JAEGER_OTLP).

use std::hint::black_box;
use std::time::{Duration, Instant};
use vantel::instrument;
use vantel::subscriber::{Attributes, Event, Subscriber};
use vantel::{Id, Level};
use vantel_otlp::{Exporter, Sampler};

mod support;

#[global_allocator]
static ALLOCATOR: support::Counting = support::Counting;

#[instrument]
#[inline(never)]
fn work(a: u64, b: &str) -> u64 {
    black_box(a).wrapping_mul(31).wrapping_add(b.len() as u64)
}

struct Null;
impl Subscriber for Null {
    fn max_level(&self) -> Option<Level> {
        Some(Level::TRACE)
    }
    fn new_span(&self, _: &Attributes<'_>) -> Id {
        Id::from_u64(1)
    }
    fn event(&self, _: &Event<'_>) {}
}

fn stats(mut v: Vec<f64>) -> (f64, f64) {
    v.sort_by(|a, b| a.partial_cmp(b).unwrap());
    (v[0], v[v.len() / 2])
}

const CALLS: u64 = 50_000;
const ROUNDS: usize = 9;

fn calls() -> f64 {
    let t = Instant::now();
    for i in 0..CALLS {
        black_box(work(i, "payload"));
    }
    t.elapsed().as_nanos() as f64 / CALLS as f64
}

/// `calls()` on `threads` threads at once, each with `subscriber`: the
/// mean of their ns/call.
fn calls_on_threads<S: vantel::Subscriber + Clone>(threads: usize, subscriber: &S) -> f64 {
    std::thread::scope(|s| {
        let runs: Vec<_> = (0..threads).map(|_| s.spawn(|| vantel::with_default(subscriber.clone(), calls))).collect();
        runs.into_iter().map(|r| r.join().unwrap()).sum::<f64>() / threads as f64
    })
}

const APP_THREADS: usize = 8;

fn application_thread_cost(endpoint: &str) {
    let exp = Exporter::builder()
        .endpoint(endpoint)
        .service_name("vantel-otlp-bench")
        .queue_capacity(CALLS as usize * APP_THREADS + 1)
        .queue_bytes(1 << 30)
        .build()
        .unwrap();
    // Nothing listens on port 9 of the loopback; the queue holds one span.
    let dropping = Exporter::builder().endpoint("http://127.0.0.1:9/v1/traces").queue_capacity(1).build().unwrap();
    let (mut none, mut null, mut otlp, mut drop) = (Vec::new(), Vec::new(), Vec::new(), Vec::new());
    let (mut null_mt, mut otlp_mt) = (Vec::new(), Vec::new());
    // Warm up the exporter's store and the connection.
    vantel::with_default(exp.clone(), calls);
    assert!(exp.flush(Duration::from_secs(60)));
    for _ in 0..ROUNDS {
        none.push(calls());
        null.push(vantel::with_default(Null, calls));
        drop.push(vantel::with_default(dropping.clone(), calls));
        otlp.push(vantel::with_default(exp.clone(), calls));
        assert!(exp.flush(Duration::from_secs(60)), "flush timed out");
        null_mt.push(calls_on_threads(APP_THREADS, &std::sync::Arc::new(Null)));
        otlp_mt.push(calls_on_threads(APP_THREADS, &exp));
        assert!(exp.flush(Duration::from_secs(60)), "flush timed out");
    }
    assert_eq!((exp.dropped(), exp.failed()), (0, 0), "spans were lost: the rounds do not count");
    let per_call = |subscriber: &dyn Fn() -> f64| support::allocations(subscriber).0 as f64 / CALLS as f64;
    let null_allocs = per_call(&|| vantel::with_default(Null, calls));
    let drop_allocs = per_call(&|| vantel::with_default(dropping.clone(), calls));
    let otlp_allocs = per_call(&|| vantel::with_default(exp.clone(), calls));
    assert!(exp.flush(Duration::from_secs(60)), "flush timed out");
    let (none, null, otlp, drop) = (stats(none), stats(null), stats(otlp), stats(drop));
    let (null_mt, otlp_mt) = (stats(null_mt), stats(otlp_mt));
    println!("application-thread cost of one #[instrument]ed call ({CALLS} calls x {ROUNDS} rounds, ns/call):");
    println!("  {:<42} min {:>7.1}  median {:>7.1}", "no subscriber", none.0, none.1);
    println!("  {:<42} min {:>7.1}  median {:>7.1}", "subscriber that keeps nothing", null.0, null.1);
    println!("  {:<42} min {:>7.1}  median {:>7.1}", "OTLP exporter dropping every span", drop.0, drop.1);
    println!("  {:<42} min {:>7.1}  median {:>7.1}", "OTLP exporter while sending (all exported)", otlp.0, otlp.1);
    println!("  allocations per call: keep-nothing {null_allocs:.2}, dropping {drop_allocs:.2}, sending {otlp_allocs:.2}");
    println!("  {:<42} min {:>7.1}  median {:>7.1}", format!("keep-nothing, {APP_THREADS} threads at once"), null_mt.0, null_mt.1);
    println!("  {:<42} min {:>7.1}  median {:>7.1}", format!("exporter while sending, {APP_THREADS} threads"), otlp_mt.0, otlp_mt.1);
    println!("  sending / dropping: min {:.2}x, median {:.2}x; sending / keep-nothing: median {:.1}x",
        otlp.0 / drop.0, otlp.1 / drop.1, otlp.1 / null.1);
    let worst = otlp.1.max(otlp_mt.1);
    println!("  target while sending <= 1500 ns per span (1 and {APP_THREADS} threads): {}", if worst <= 1500.0 { "met" } else { "NOT met" });
    exp.shutdown();
    dropping.shutdown_timeout(Duration::ZERO);
}

const TRACES: u64 = 20_000;

/// One trace: a root span and nine children.
fn traces() -> f64 {
    let t = Instant::now();
    for i in 0..TRACES {
        let root = vantel::info_span!("request", i);
        root.in_scope(|| {
            for j in 0..9 {
                black_box(work(i + j, "payload"));
            }
        });
    }
    t.elapsed().as_nanos() as f64 / TRACES as f64
}

fn unsampled_cost() {
    // Nothing is sent: the endpoint is never reached.
    let exp = Exporter::builder().endpoint("http://127.0.0.1:9/v1/traces").sampler(Sampler::AlwaysOff).build().unwrap();
    vantel::with_default(exp.clone(), traces);
    let (mut null, mut unsampled) = (Vec::new(), Vec::new());
    for _ in 0..ROUNDS {
        null.push(vantel::with_default(Null, traces));
        unsampled.push(vantel::with_default(exp.clone(), traces));
    }
    assert_eq!(exp.dropped(), 0, "an unsampled span was queued");
    let (null, unsampled) = (stats(null), stats(unsampled));
    println!("application-thread cost of an unsampled trace (root + 9 children; {TRACES} traces x {ROUNDS} rounds, ns/trace):");
    println!("  {:<34} min {:>7.1}  median {:>7.1}", "subscriber that keeps nothing", null.0, null.1);
    println!("  {:<34} min {:>7.1}  median {:>7.1}", "OTLP exporter, sampled out", unsampled.0, unsampled.1);
    let ratio = (unsampled.0 / null.0, unsampled.1 / null.1);
    println!("  unsampled / keep-nothing: min {:.2}x, median {:.2}x; target <= 1.2x: {}",
        ratio.0, ratio.1, if ratio.1 <= 1.2 { "met" } else { "NOT met" });
    exp.shutdown_timeout(Duration::ZERO);
}

const THREADS: u64 = 4;
const SPANS_PER_THREAD: u64 = 50_000;

fn export_rate(endpoint: &str, batch_size: usize) -> (f64, f64) {
    let mut rates = Vec::new();
    for _ in 0..5 {
        let exp = Exporter::builder()
            .endpoint(endpoint)
            .service_name("vantel-otlp-bench-rate")
            .queue_capacity((THREADS * SPANS_PER_THREAD) as usize)
            // The round holds every span at once: more than the default bytes.
            .queue_bytes(1 << 30)
            .batch_size(batch_size)
            .build()
            .unwrap();
        let t = Instant::now();
        std::thread::scope(|s| {
            for _ in 0..THREADS {
                let exp = exp.clone();
                s.spawn(move || {
                    vantel::with_default(exp, || {
                        for _ in 0..SPANS_PER_THREAD / 100 {
                            let root = vantel::info_span!("batch_root");
                            root.in_scope(|| {
                                for i in 0..99u64 {
                                    black_box(work(i, "payload"));
                                }
                            });
                        }
                    })
                });
            }
        });
        assert!(exp.flush(Duration::from_secs(120)), "flush timed out");
        let secs = t.elapsed().as_secs_f64();
        let total = THREADS * SPANS_PER_THREAD;
        assert_eq!((exp.exported(), exp.dropped(), exp.failed()), (total, 0, 0), "spans were lost: the round does not count");
        rates.push(total as f64 / secs);
        exp.shutdown();
    }
    stats(rates)
}

fn main() {
    // `cargo bench` passes `--bench`; a filter argument is not used.
    unsampled_cost();
    let Ok(endpoint) = std::env::var("VANTEL_JAEGER_OTLP") else {
        eprintln!("no Jaeger: run `make otlp-bench`, or set VANTEL_JAEGER_OTLP to its OTLP/HTTP traces URL");
        return;
    };
    application_thread_cost(&endpoint);
    println!("sustained export rate to Jaeger at {endpoint}, no loss ({} spans x 5 rounds, spans/s):", THREADS * SPANS_PER_THREAD);
    for batch in [512, 2048] {
        let (min, median) = export_rate(&endpoint, batch);
        println!("  batch size {batch:<5} min {min:>9.0}  median {median:>9.0}  (target >= 50000: {})",
            if min >= 50_000.0 { "met" } else { "NOT met" });
    }
}
