//! What a disabled span costs with real outputs installed, side by side
//! with no subscriber and with one that keeps nothing: the console and
//! JSON-lines outputs (and a trace file) in a fan-out at `INFO`, and the
//! instrumented function at `DEBUG`; then what an enabled span and event
//! cost in each output, a trace file on disk among them, and with a filter
//! that names spans (each event then looks at the spans it is in).
//!
//! Each variant runs the shape that `#[instrument]` generates for a
//! synchronous function: check the level, create the span with two fields,
//! enter it, run the body, exit and close.

use criterion::{criterion_group, criterion_main, Criterion};
use std::hint::black_box;
use support::{instrumented, plain, Null};
use vantel::fmt::Format;
use vantel::subscriber::Fanout;
use vantel::Level;

mod support;

fn outputs(trace_file: bool) -> Fanout {
    let console = vantel::fmt::builder().with_filter("info".parse().unwrap()).with_writer(std::io::sink()).build();
    let json = vantel::fmt::builder()
        .with_filter("info".parse().unwrap())
        .with_format(Format::Json)
        .with_writer(std::io::sink())
        .build();
    let fanout = Fanout::new().with(console).with(json);
    if trace_file {
        fanout.with(vantel::chrome::TraceFile::to_writer(std::io::sink()).with_max_level(Level::INFO))
    } else {
        fanout
    }
}

fn bench(c: &mut Criterion) {
    let mut g = c.benchmark_group("disabled span");
    let call = |level| move || instrumented(black_box(level), black_box(7), black_box("key"));
    g.bench_function("plain call", |b| b.iter(|| plain(black_box(7), black_box("key"))));
    g.bench_function("no subscriber", |b| b.iter(call(Level::DEBUG)));
    vantel::with_default(Null, || g.bench_function("null subscriber at INFO", |b| b.iter(call(Level::DEBUG))));
    vantel::with_default(outputs(false), || g.bench_function("console + JSON at INFO", |b| b.iter(call(Level::DEBUG))));
    vantel::with_default(outputs(true), || {
        g.bench_function("console + JSON + trace file at INFO", |b| b.iter(call(Level::DEBUG)))
    });
    g.finish();
}

/// An enabled call with one event inside, written to a sink: what an
/// output costs when it does its work.
#[inline(never)]
fn enabled_call(a: u64, b: &str) -> u64 {
    let span = vantel::info_span!(target: "bench", "call", a = a, b = b);
    let _guard = span.enter();
    vantel::info!(target: "bench", n = 3, "inside");
    plain(a, b)
}

fn bench_enabled(c: &mut Criterion) {
    let mut g = c.benchmark_group("enabled span and event");
    let call = || enabled_call(black_box(7), black_box("key"));
    let console = || vantel::fmt::builder().with_writer(std::io::sink()).build();
    vantel::with_default(console(), || g.bench_function("console", |b| b.iter(call)));
    vantel::with_default(Fanout::new().with(console()), || g.bench_function("console in a fan-out", |b| b.iter(call)));
    vantel::with_default(outputs(false), || g.bench_function("console + JSON", |b| b.iter(call)));
    // A span directive: each event looks at the spans it is in.
    let by_span = || "info,[call]=debug".parse().unwrap();
    let console_by_span = || vantel::fmt::builder().with_filter(by_span()).with_writer(std::io::sink()).build();
    vantel::with_default(console_by_span(), || g.bench_function("console, span directive", |b| b.iter(call)));
    let filtered = vantel::filter::Filtered::new(console(), by_span());
    vantel::with_default(filtered, || g.bench_function("console behind Filtered, span directive", |b| b.iter(call)));
    // A trace file on disk: each record costs a write. Each sample starts a
    // new file, so that the file stays small; only the calls are timed.
    let path = std::env::temp_dir().join(format!("vantel-bench-trace-{}.json", std::process::id()));
    g.bench_function("trace file on disk", |b| {
        b.iter_custom(|iters| {
            let trace = vantel::chrome::TraceFile::create(&path).unwrap();
            vantel::with_default(trace, || {
                let t = std::time::Instant::now();
                for _ in 0..iters {
                    black_box(call());
                }
                t.elapsed()
            })
        })
    });
    let _ = std::fs::remove_file(&path);
    g.finish();
}

criterion_group!(benches, bench, bench_enabled);
criterion_main!(benches);
