//! What a span costs at a disabled level, next to a plain call and to a
//! span at an enabled level.
//!
//! Each instrumented variant runs the shape that `#[instrument]` generates
//! for a synchronous function: check the level, create the span with two
//! fields, enter it, run the body, exit and close.

use criterion::{criterion_group, criterion_main, Criterion};
use std::hint::black_box;
use vantel::subscriber::{Attributes, Event, Subscriber};
use vantel::{Id, Level};

#[inline(never)]
fn plain(a: u64, b: &str) -> u64 {
    black_box(a).wrapping_mul(31).wrapping_add(b.len() as u64)
}

#[inline(never)]
fn instrumented(level: Level, a: u64, b: &str) -> u64 {
    let span;
    let _guard;
    if vantel::level_enabled!(level) || vantel::if_log_enabled!(level, { true } else { false }) {
        span = vantel::span!(target: module_path!(), level, "instrumented", a = a, b = b,);
        _guard = span.enter();
    }
    plain(a, b)
}

/// Accepts everything and keeps nothing, so that the enabled case measures
/// the library rather than a subscriber's storage.
struct Null;

impl Subscriber for Null {
    fn max_level(&self) -> Option<Level> {
        Some(Level::INFO)
    }
    fn new_span(&self, _: &Attributes<'_>) -> Id {
        Id::from_u64(1)
    }
    fn event(&self, _: &Event<'_>) {}
}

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
