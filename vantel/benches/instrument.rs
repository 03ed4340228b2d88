//! What `#[instrument]` costs at run time, next to the same function
//! without it: with no subscriber, with the level disabled, enabled with a
//! subscriber that keeps nothing, and enabled with `vantel::fmt` writing to
//! a sink; the last three again for a parameter recorded through `Debug`. The cases run interleaved, round after round, and the table gives
//! the minimum and the median time per call of each, with its ratio to the
//! plain call.
//!
//!     cargo bench -p vantel --bench instrument [-- ROUNDS] [-- WORD]
//!
//! With WORD, only the plain call and the cases whose name holds WORD run.
//! A global subscriber cannot be taken away again, so the cases with one
//! run in a second process of this benchmark, with its own plain call.

use std::hint::black_box;
use std::time::Instant;
use support::Null;

mod support;

/// The bare function, defined here next to its instrumented copies rather
/// than taken from `support`: placed in another module, the bare call
/// measured about a cycle faster, which moved every ratio.
#[inline(never)]
fn plain(a: u64, b: &str) -> u64 {
    black_box(a).wrapping_mul(31).wrapping_add(b.len() as u64)
}

#[vantel::instrument]
#[inline(never)]
fn traced(a: u64, b: &str) -> u64 {
    black_box(a).wrapping_mul(31).wrapping_add(b.len() as u64)
}

#[vantel::instrument(level = "debug")]
#[inline(never)]
fn traced_debug(a: u64, b: &str) -> u64 {
    black_box(a).wrapping_mul(31).wrapping_add(b.len() as u64)
}

/// A parameter recorded through `Debug` (any type not recorded by value).
#[vantel::instrument(level = "debug")]
#[inline(never)]
fn traced_debug_param(a: Option<u64>, b: &str) -> u64 {
    black_box(a).unwrap_or(0).wrapping_mul(31).wrapping_add(b.len() as u64)
}

#[vantel::instrument]
#[inline(never)]
fn traced_param(a: Option<u64>, b: &str) -> u64 {
    black_box(a).unwrap_or(0).wrapping_mul(31).wrapping_add(b.len() as u64)
}

const CALLS: u64 = 200_000;

/// Nanoseconds per call of `f` over `CALLS` calls.
fn time(f: fn(u64, &str) -> u64) -> f64 {
    let start = Instant::now();
    let mut acc = 0u64;
    for i in 0..CALLS {
        acc = acc.wrapping_add(f(black_box(i), black_box("key")));
    }
    black_box(acc);
    start.elapsed().as_nanos() as f64 / CALLS as f64
}

struct Case {
    name: &'static str,
    run: fn() -> f64,
    samples: Vec<f64>,
}

fn case(name: &'static str, run: fn() -> f64) -> Case {
    Case { name, run, samples: Vec::new() }
}

/// The environment variable that makes this process the one with a global
/// subscriber.
const GLOBAL: &str = "VANTEL_BENCH_GLOBAL";

fn main() {
    let global = std::env::var_os(GLOBAL).is_some();
    if global {
        vantel::set_global_default(Null).unwrap();
    }
    let args: Vec<String> = std::env::args().skip(1).filter(|a| a != "--bench").collect();
    let rounds: usize = args.iter().find_map(|a| a.parse().ok()).unwrap_or(15);
    let word = args.iter().find(|a| a.parse::<usize>().is_err());
    let mut cases = vec![
        case("plain call", || time(plain)),
        case("instrument, no subscriber", || time(traced)),
        case("instrument, level disabled", || vantel::with_default(Null, || time(traced_debug))),
        case("instrument, enabled, keeps nothing", || vantel::with_default(Null, || time(traced))),
        case("instrument, enabled, fmt to a sink", || {
            let fmt = vantel::fmt::builder().with_writer(std::io::sink()).build();
            vantel::with_default(fmt, || time(traced))
        }),
        case("Debug parameter, level disabled", || {
            vantel::with_default(Null, || time(|a, b| traced_debug_param(Some(a), b)))
        }),
        case("Debug parameter, enabled, keeps nothing", || {
            vantel::with_default(Null, || time(|a, b| traced_param(Some(a), b)))
        }),
        case("Debug parameter, enabled, fmt to a sink", || {
            let fmt = vantel::fmt::builder().with_writer(std::io::sink()).build();
            vantel::with_default(fmt, || time(|a, b| traced_param(Some(a), b)))
        }),
    ];
    if global {
        cases = vec![
            case("plain call", || time(plain)),
            case("instrument, enabled, global, keeps nothing", || time(traced)),
            case("instrument, level disabled, global", || time(traced_debug)),
        ];
    }
    cases.retain(|c| c.name == "plain call" || word.map_or(true, |w| c.name.contains(w.as_str())));
    for case in &mut cases {
        (case.run)(); // warm-up
    }
    for _ in 0..rounds {
        for case in &mut cases {
            let t = (case.run)();
            case.samples.push(t);
        }
    }
    let stats = |s: &mut Vec<f64>| {
        s.sort_by(f64::total_cmp);
        (s[0], s[s.len() / 2])
    };
    let (base_min, base_med) = stats(&mut cases[0].samples);
    if !global {
        println!("{CALLS} calls per sample, {rounds} rounds");
        println!("{:<44}{:>9}{:>11}{:>8}{:>10}", "case", "min ns", "median ns", "min x", "median x");
    }
    for case in &mut cases {
        let (min, med) = stats(&mut case.samples);
        println!("{:<44}{:>9.2}{:>11.2}{:>7.2}x{:>9.2}x", case.name, min, med, min / base_min, med / base_med);
    }
    if !global {
        let exe = std::env::current_exe().expect("the benchmark's own path");
        let status = std::process::Command::new(exe).args(std::env::args().skip(1)).env(GLOBAL, "1").status();
        assert!(status.is_ok_and(|s| s.success()), "the run with a global subscriber failed");
    }
}
