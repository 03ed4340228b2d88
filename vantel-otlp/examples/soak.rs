//! The soak: many threads make spans for a while, to a collector (the
//! exporter) and to JSON lines (the console's JSON format, into a writer
//! that counts) at once, through one fan-out. Prints RSS and the counters
//! over time, the cost of one call (min, p50, p99), and checks at the end
//! that every span made was exported, dropped or failed.
//!
//! `make soak` starts a local Jaeger and runs it; `SOAK_SECONDS` (default
//! 60), `SOAK_THREADS` (default 16) and `SOAK_RATE` (spans per second made
//! by all threads together, default 100000; 0: as fast as they can) change
//! its length, width and pace, and `VANTEL_JAEGER_OTLP` names the
//! collector's traces URL.

use std::io::Write;
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::Arc;
use std::time::{Duration, Instant};
use vantel::instrument;

#[instrument]
fn lookup(order: u64, item: &str) -> u64 {
    vantel::debug!(item, "looked up");
    order.wrapping_mul(31) ^ item.len() as u64
}

/// Discards what is written, counting bytes and lines.
#[derive(Clone, Default)]
struct Counting(Arc<(AtomicU64, AtomicU64)>);

impl Write for Counting {
    fn write(&mut self, buf: &[u8]) -> std::io::Result<usize> {
        self.0 .0.fetch_add(buf.len() as u64, Ordering::Relaxed);
        self.0 .1.fetch_add(buf.iter().filter(|b| **b == b'\n').count() as u64, Ordering::Relaxed);
        Ok(buf.len())
    }
    fn flush(&mut self) -> std::io::Result<()> {
        Ok(())
    }
}

/// Call times in buckets of 1/8 of a power of two of nanoseconds: fixed
/// memory, however long the soak.
struct Histogram([u64; 64 * 8]);

impl Histogram {
    fn bucket(ns: u64) -> usize {
        let ns = ns.max(1);
        let log = 63 - ns.leading_zeros() as usize;
        let frac = if log >= 3 { ((ns >> (log - 3)) & 7) as usize } else { 0 };
        log * 8 + frac
    }
    fn lower_bound(bucket: usize) -> u64 {
        let (log, frac) = (bucket / 8, bucket % 8);
        if log >= 3 {
            (8 + frac as u64) << (log - 3)
        } else {
            1 << log
        }
    }
    fn add(&mut self, other: &Histogram) {
        for (a, b) in self.0.iter_mut().zip(other.0.iter()) {
            *a += b;
        }
    }
    fn quantile(&self, q: f64) -> u64 {
        let total: u64 = self.0.iter().sum();
        let want = ((total as f64) * q).ceil() as u64;
        let mut seen = 0;
        for (i, n) in self.0.iter().enumerate() {
            seen += n;
            if seen >= want.max(1) {
                return Histogram::lower_bound(i);
            }
        }
        0
    }
}

fn rss_mb() -> f64 {
    let pages = std::fs::read_to_string("/proc/self/statm")
        .ok()
        .and_then(|s| s.split_whitespace().nth(1).and_then(|p| p.parse::<u64>().ok()))
        .unwrap_or(0);
    (pages * 4096) as f64 / (1 << 20) as f64
}

fn var(name: &str, default: u64) -> u64 {
    std::env::var(name).ok().and_then(|v| v.parse().ok()).unwrap_or(default)
}

fn main() {
    let seconds = var("SOAK_SECONDS", 60);
    let threads = var("SOAK_THREADS", 16);
    let rate = var("SOAK_RATE", 100_000);
    // Each call makes two spans; a thread that is ahead of its share waits.
    let call_every = (rate > 0).then(|| Duration::from_secs_f64(2.0 * threads as f64 / rate as f64));
    let endpoint = std::env::var("VANTEL_JAEGER_OTLP").unwrap_or_else(|_| vantel_otlp::DEFAULT_ENDPOINT.to_owned());
    let exporter = vantel_otlp::Exporter::builder().endpoint(&endpoint).service_name("vantel-soak").build().unwrap();
    let lines = Counting::default();
    let json = vantel::fmt::builder().with_format(vantel::fmt::Format::Json).with_writer(lines.clone()).build();
    vantel::set_global_default(vantel::subscriber::Fanout::new().with(exporter.clone()).with(json)).unwrap();
    let pace = if rate > 0 { format!("{rate} spans/s") } else { "unpaced".to_owned() };
    println!("soak: {threads} threads for {seconds} s ({pace}), to {endpoint} and to JSON lines");

    let stop = Arc::new(AtomicBool::new(false));
    let calls = Arc::new(AtomicU64::new(0));
    let start = Instant::now();
    let workers: Vec<_> = (0..threads)
        .map(|t| {
            let (stop, calls) = (stop.clone(), calls.clone());
            std::thread::spawn(move || {
                let mut hist = Histogram([0; 64 * 8]);
                let mut n = 0u64;
                while !stop.load(Ordering::Relaxed) {
                    let began = Instant::now();
                    let span = vantel::info_span!("order", thread = t, n);
                    span.in_scope(|| {
                        vantel::info!(items = 2, "priced");
                        std::hint::black_box(lookup(n, "widget"));
                    });
                    drop(span);
                    hist.0[Histogram::bucket(began.elapsed().as_nanos() as u64)] += 1;
                    n += 1;
                    if let Some(every) = call_every {
                        let due = start + every.mul_f64(n as f64);
                        if let Some(ahead) = due.checked_duration_since(Instant::now()) {
                            std::thread::sleep(ahead);
                        }
                    }
                    if n % 1024 == 0 {
                        calls.fetch_add(1024, Ordering::Relaxed);
                    }
                }
                calls.fetch_add(n % 1024, Ordering::Relaxed);
                hist
            })
        })
        .collect();

    let (mut rss_low, mut rss_high) = (f64::MAX, 0f64);
    let report = |at: Duration, rss: f64| {
        let made = calls.load(Ordering::Relaxed) * 2;
        println!(
            "  {:>5.0} s  spans made {made:>10}  exported {:>10}  dropped {:>8}  failed {:>6}  RSS {rss:>6.1} MB",
            at.as_secs_f64(),
            exporter.exported(),
            exporter.dropped(),
            exporter.failed()
        );
    };
    let end = start + Duration::from_secs(seconds);
    while Instant::now() < end {
        std::thread::sleep(Duration::from_secs(5).min(end.saturating_duration_since(Instant::now())));
        let rss = rss_mb();
        (rss_low, rss_high) = (rss_low.min(rss), rss_high.max(rss));
        report(start.elapsed(), rss);
    }
    stop.store(true, Ordering::Relaxed);
    let mut hist = Histogram([0; 64 * 8]);
    for w in workers {
        hist.add(&w.join().unwrap());
    }
    let made = calls.load(Ordering::Relaxed) * 2;
    let t = Instant::now();
    let clean = exporter.shutdown();
    let took = t.elapsed();
    let (exported, dropped, failed) = (exporter.exported(), exporter.dropped(), exporter.failed());
    let balanced = made == exported + dropped + failed;
    println!("after shutdown ({took:.2?}; nothing was left unsent: {clean}):");
    println!(
        "  spans made {made} = exported {exported} + dropped {dropped} + failed {failed}: {}",
        if balanced { "yes" } else { "NO" }
    );
    println!(
        "  rate {:.0} spans/s; JSON lines {} ({:.1} MB)",
        made as f64 / seconds.max(1) as f64,
        lines.0 .1.load(Ordering::Relaxed),
        lines.0 .0.load(Ordering::Relaxed) as f64 / 1e6
    );
    println!("  RSS over the soak: {rss_low:.1} to {rss_high:.1} MB");
    println!(
        "  per call (2 spans, 2 events, to both outputs): min {} ns  p50 {} ns  p99 {} ns",
        hist.quantile(0.0),
        hist.quantile(0.5),
        hist.quantile(0.99)
    );
    if !balanced {
        std::process::exit(1);
    }
}
