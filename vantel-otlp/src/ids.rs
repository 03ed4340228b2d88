//! Random trace and span ids, from a per-thread generator.

use std::cell::Cell;
use std::collections::hash_map::RandomState;
use std::hash::{BuildHasher, Hasher};

thread_local! {
    static STATE: Cell<u64> = Cell::new(seed());
}

/// A seed unique to this thread and process run: std's random hasher keys
/// come from the operating system's generator.
fn seed() -> u64 {
    let mut h = RandomState::new().build_hasher();
    h.write_u64(std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).map_or(0, |d| d.as_nanos() as u64));
    h.write_u64(&h as *const _ as u64);
    h.finish() | 1
}

/// wyrand: a fast 64-bit generator with good statistical quality; the ids
/// need to be unique with high probability, not unpredictable.
fn next() -> u64 {
    STATE.with(|s| {
        let x = s.get().wrapping_add(0xa076_1d64_78bd_642f);
        s.set(x);
        let t = u128::from(x) * u128::from(x ^ 0xe703_7ed1_a0b4_28db);
        ((t >> 64) as u64) ^ (t as u64)
    })
}

/// A random non-zero 64-bit span id.
pub(crate) fn span_id() -> [u8; 8] {
    loop {
        let n = next();
        if n != 0 {
            return n.to_be_bytes();
        }
    }
}

/// A random non-zero 128-bit trace id.
pub(crate) fn trace_id() -> [u8; 16] {
    loop {
        let (hi, lo) = (next(), next());
        if hi | lo != 0 {
            let mut id = [0u8; 16];
            id[..8].copy_from_slice(&hi.to_be_bytes());
            id[8..].copy_from_slice(&lo.to_be_bytes());
            return id;
        }
    }
}

#[cfg(test)]
mod tests {
    use std::collections::HashSet;

    #[test]
    fn ids_are_distinct_and_non_zero() {
        let mut spans = HashSet::new();
        let mut traces = HashSet::new();
        for _ in 0..10_000 {
            assert!(spans.insert(super::span_id()));
            assert!(traces.insert(super::trace_id()));
        }
        assert!(!spans.contains(&[0; 8]) && !traces.contains(&[0; 16]));
        // Another thread starts from another seed.
        let other: Vec<[u8; 8]> = std::thread::spawn(|| (0..100).map(|_| super::span_id()).collect()).join().unwrap();
        assert!(other.iter().all(|id| !spans.contains(id)));
    }
}
