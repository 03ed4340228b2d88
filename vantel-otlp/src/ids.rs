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

/// The bits of a root seed: an id of the exporter keeps three bits for
/// its marks.
pub(crate) const SEED_BITS: u32 = 61;

/// A random non-zero seed from which a new trace's ids follow
/// ([`seeded_trace_id`], [`seeded_span_id`]): an unsampled root span keeps
/// only the seed, in its id, and finds its context again from it.
pub(crate) fn root_seed() -> u64 {
    loop {
        let n = next() >> (64 - SEED_BITS);
        if n != 0 {
            return n;
        }
    }
}

/// This process's keys for the seeded ids, from the operating system's
/// generator, so that seeds do not give the same ids in two processes.
fn keys() -> &'static [u64; 3] {
    static KEYS: std::sync::OnceLock<[u64; 3]> = std::sync::OnceLock::new();
    KEYS.get_or_init(|| [seed(), seed(), seed()])
}

/// A bijection on 64 bits that mixes every input bit into every output bit
/// (the finaliser of splitmix64): distinct seeds give distinct ids.
fn mix(mut z: u64) -> u64 {
    z = (z ^ (z >> 30)).wrapping_mul(0xbf58_476d_1ce4_e5b9);
    z = (z ^ (z >> 27)).wrapping_mul(0x94d0_49bb_1331_11eb);
    z ^ (z >> 31)
}

/// The trace id that follows from a root seed; never zero (its low half
/// is a bijection of the seed, and the seed is not the key).
pub(crate) fn seeded_trace_id(seed: u64) -> [u8; 16] {
    let k = keys();
    let (hi, lo) = (mix(seed ^ k[0]), mix(seed ^ k[1]));
    let lo = if hi | lo == 0 { 1 } else { lo };
    let mut id = [0u8; 16];
    id[..8].copy_from_slice(&hi.to_be_bytes());
    id[8..].copy_from_slice(&lo.to_be_bytes());
    id
}

/// The span id of the root span made from a seed; never zero.
pub(crate) fn seeded_span_id(seed: u64) -> [u8; 8] {
    mix(seed ^ keys()[2]).max(1).to_be_bytes()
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
            assert!(traces.insert(super::seeded_trace_id(super::root_seed())));
        }
        assert!(!spans.contains(&[0; 8]) && !traces.contains(&[0; 16]));
        // Seeded ids: the same seed, the same ids; distinct seeds, distinct ids.
        let seeds: Vec<u64> = (0..10_000).map(|_| super::root_seed()).collect();
        assert!(seeds.iter().all(|s| *s != 0 && *s < 1 << super::SEED_BITS));
        let seeded: HashSet<[u8; 16]> = seeds.iter().map(|s| super::seeded_trace_id(*s)).collect();
        assert_eq!(seeded.len(), seeds.iter().collect::<HashSet<_>>().len());
        assert_eq!(super::seeded_trace_id(seeds[0]), super::seeded_trace_id(seeds[0]));
        assert_eq!(super::seeded_span_id(seeds[0]), super::seeded_span_id(seeds[0]));
        // Another thread starts from another seed.
        let other: Vec<[u8; 8]> = std::thread::spawn(|| (0..100).map(|_| super::span_id()).collect()).join().unwrap();
        assert!(other.iter().all(|id| !spans.contains(id)));
    }
}
