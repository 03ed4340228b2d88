//! What the benchmarks share: the function they instrument, bare and in the
//! shape `#[instrument]` generates, and a subscriber that keeps nothing.

// Each benchmark uses the part it needs.
#![allow(dead_code)]

use std::hint::black_box;
use vantel::subscriber::{Attributes, Event, Subscriber};
use vantel::{Id, Level};

/// The body every variant runs; called bare, it is the baseline.
#[inline(never)]
pub fn plain(a: u64, b: &str) -> u64 {
    black_box(a).wrapping_mul(31).wrapping_add(b.len() as u64)
}

/// `plain` in the shape that `#[instrument]` generates for a synchronous
/// function: check the level, create the span with two fields, enter it,
/// run the body, exit and close.
#[inline(never)]
pub fn instrumented(level: Level, a: u64, b: &str) -> u64 {
    let span;
    let _guard;
    if vantel::level_enabled!(level) || vantel::if_log_enabled!(level, { true } else { false }) {
        span = vantel::span!(target: module_path!(), level, "instrumented", a = a, b = b,);
        _guard = span.enter();
    }
    plain(a, b)
}

/// Accepts everything up to `INFO` and keeps nothing, so that an enabled
/// case measures the library rather than a subscriber's storage.
pub struct Null;

impl Subscriber for Null {
    fn max_level(&self) -> Option<Level> {
        Some(Level::INFO)
    }
    fn new_span(&self, _: &Attributes<'_>) -> Id {
        Id::from_u64(1)
    }
    fn event(&self, _: &Event<'_>) {}
}
