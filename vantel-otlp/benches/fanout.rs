//! What the console (JSON lines to a sink) and the exporter cost in one
//! fan-out, side by side with each of them alone, printed as min and median
//! of several rounds: the fan-out should cost no more than the sum of its
//! parts (target: at most 1.2x).
//!
//! Each call is an `#[instrument]`ed function with one event inside. In the
//! fan-out the JSON lines also carry the trace ids of the exporter's
//! current span, which neither part writes alone. The
//! exporter sends to the local Jaeger; its queue holds a whole round and is
//! flushed between rounds (untimed), and the rounds count only if no span
//! was dropped.
//!
//! Next to the times: heap allocations per call on the application thread
//! (what the export thread frees of them it frees across threads).
//!
//! Needs a Jaeger: `make otlp-bench` starts one (or set VANTEL_JAEGER_OTLP).

use std::hint::black_box;
use std::sync::Arc;
use std::time::{Duration, Instant};
use vantel::fmt::Format;
use vantel::subscriber::{Fanout, Subscriber};
use vantel_otlp::Exporter;

mod support;

#[global_allocator]
static ALLOCATOR: support::Counting = support::Counting;

#[vantel::instrument]
#[inline(never)]
fn work(a: u64, b: &str) -> u64 {
    vantel::info!(n = 3, "inside");
    black_box(a).wrapping_mul(31).wrapping_add(b.len() as u64)
}

const CALLS: u64 = 20_000;
const ROUNDS: usize = 9;

/// Nanoseconds and allocations per call with `subscriber` in effect.
fn calls(subscriber: Arc<dyn Subscriber>) -> (f64, f64) {
    vantel::with_default(subscriber, || {
        let t = Instant::now();
        let (allocations, ()) = support::allocations(|| {
            for i in 0..CALLS {
                black_box(work(i, "payload"));
            }
        });
        (t.elapsed().as_nanos() as f64 / CALLS as f64, allocations as f64 / CALLS as f64)
    })
}

fn json() -> vantel::fmt::FmtSubscriber {
    vantel::fmt::builder().with_format(Format::Json).with_writer(std::io::sink()).build()
}

fn stats(mut v: Vec<f64>) -> (f64, f64) {
    v.sort_by(f64::total_cmp);
    (v[0], v[v.len() / 2])
}

fn main() {
    let Ok(endpoint) = std::env::var("VANTEL_JAEGER_OTLP") else {
        eprintln!("no Jaeger: run `make otlp-bench`, or set VANTEL_JAEGER_OTLP to its OTLP/HTTP traces URL");
        return;
    };
    let exporter = Exporter::builder()
        .endpoint(&endpoint)
        .service_name("vantel-otlp-bench-fanout")
        .queue_capacity(CALLS as usize + 1)
        .batch_size(2048)
        .build()
        .unwrap();
    let console: Arc<dyn Subscriber> = Arc::new(json());
    let alone: Arc<dyn Subscriber> = Arc::new(exporter.clone());
    let both: Arc<dyn Subscriber> = Arc::new(Fanout::new().with(json()).with(exporter.clone()));
    let flush = || assert!(exporter.flush(Duration::from_secs(60)), "flush timed out");
    // Warm up the exporter's store and the connection.
    calls(both.clone());
    flush();
    calls(alone.clone());
    flush();
    let (mut c, mut e, mut f) = (Vec::new(), Vec::new(), Vec::new());
    let mut allocations = [0.0; 3];
    for _ in 0..ROUNDS {
        for ((times, subscriber), allocations) in
            [(&mut c, &console), (&mut e, &alone), (&mut f, &both)].into_iter().zip(&mut allocations)
        {
            let (ns, per_call) = calls(subscriber.clone());
            times.push(ns);
            *allocations = per_call;
            flush();
        }
    }
    assert_eq!((exporter.dropped(), exporter.failed()), (0, 0), "spans were lost: the rounds do not count");
    let (c, e, f) = (stats(c), stats(e), stats(f));
    let sum = (c.0 + e.0, c.1 + e.1);
    println!("console and exporter in one fan-out ({CALLS} calls x {ROUNDS} rounds, ns/call, span + event):");
    let [ca, ea, fa] = allocations;
    println!("  {:<38} min {:>8.1}  median {:>8.1}  allocations/call {ca:>5.2}", "JSON lines to a sink", c.0, c.1);
    println!("  {:<38} min {:>8.1}  median {:>8.1}  allocations/call {ea:>5.2}", "OTLP exporter", e.0, e.1);
    println!("  {:<38} min {:>8.1}  median {:>8.1}", "sum of the two", sum.0, sum.1);
    println!("  {:<38} min {:>8.1}  median {:>8.1}  allocations/call {fa:>5.2}", "both in one fan-out", f.0, f.1);
    let ratio = (f.0 / sum.0, f.1 / sum.1);
    println!("  fan-out / sum: min {:.2}x, median {:.2}x; target <= 1.2x: {}",
        ratio.0, ratio.1, if ratio.1 <= 1.2 { "met" } else { "NOT met" });
    exporter.shutdown();
}
