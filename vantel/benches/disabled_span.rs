//! What a span costs at a disabled level, next to a plain call and to a
//! span at an enabled level.
//!
//! Each instrumented variant runs the shape that `#[instrument]` generates
//! for a synchronous function: check the level, create the span with two
//! fields, enter it, run the body, exit and close.

use criterion::{criterion_group, criterion_main, Criterion};
use std::hint::black_box;
use support::{instrumented, plain, Null};
use vantel::Level;

mod support;

fn bench(c: &mut Criterion) {
    let mut g = c.benchmark_group("span");
    g.bench_function("plain call", |b| b.iter(|| plain(black_box(7), black_box("key"))));
    g.bench_function("disabled, no subscriber", |b| {
        b.iter(|| instrumented(black_box(Level::INFO), black_box(7), black_box("key")))
    });
    vantel::with_default(Null, || {
        g.bench_function("disabled, subscriber at INFO", |b| {
            b.iter(|| instrumented(black_box(Level::DEBUG), black_box(7), black_box("key")))
        });
        g.bench_function("enabled", |b| b.iter(|| instrumented(black_box(Level::INFO), black_box(7), black_box("key"))));
    });
    g.finish();
}

criterion_group!(benches, bench);
criterion_main!(benches);
