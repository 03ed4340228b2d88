//! Open spans, by the id that the exporter hands to `vantel`.
//!
//! A span lives in one slot of one shard from creation to close. Each
//! thread creates its spans in its own shard, so threads seldom share a
//! lock; the id carries the shard, the slot and the slot's generation, so
//! an id of a closed span never reaches the slot's next occupant.

use crate::data::SpanData;
use std::cell::Cell;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Mutex;
use vantel::Id;

const SHARD_BITS: u32 = 4;
const SHARDS: usize = 1 << SHARD_BITS;
const SLOT_BITS: u32 = 28;
/// Generations take 29 bits, so that the top three bits of an id are free
/// for the exporter's marks of unsampled spans (see `exporter.rs`).
const GENERATION_MASK: u32 = (1 << 29) - 1;

struct Slot {
    generation: u32,
    span: Option<SpanData>,
}

#[derive(Default)]
struct Shard {
    slots: Vec<Slot>,
    free: Vec<u32>,
}

pub(crate) struct Store {
    shards: Box<[Mutex<Shard>]>,
}

static NEXT_SHARD: AtomicUsize = AtomicUsize::new(0);

thread_local! {
    static HOME_SHARD: Cell<usize> = Cell::new(NEXT_SHARD.fetch_add(1, Ordering::Relaxed) % SHARDS);
}

fn encode(shard: usize, slot: u32, generation: u32) -> Id {
    Id::from_u64((u64::from(generation) << 32) | (u64::from(slot) << SHARD_BITS) | shard as u64)
}

fn decode(id: &Id) -> (usize, usize, u32) {
    let n = id.into_u64();
    let shard = (n as usize) & (SHARDS - 1);
    let slot = ((n as u32) >> SHARD_BITS) as usize;
    (shard, slot, (n >> 32) as u32)
}

impl Store {
    pub(crate) fn new() -> Store {
        Store { shards: (0..SHARDS).map(|_| Mutex::new(Shard::default())).collect() }
    }

    fn lock(&self, shard: usize) -> std::sync::MutexGuard<'_, Shard> {
        // A panic while a shard is locked cannot leave a slot half-written
        // in a way that matters more than losing that span: keep going.
        self.shards[shard].lock().unwrap_or_else(|e| e.into_inner())
    }

    /// Stores an open span; `None` when the shard is full (2^28 open spans).
    pub(crate) fn insert(&self, span: SpanData) -> Option<Id> {
        let shard_index = HOME_SHARD.try_with(|s| s.get()).unwrap_or(0);
        let mut shard = self.lock(shard_index);
        let slot = match shard.free.pop() {
            Some(slot) => slot,
            None => {
                let slot = shard.slots.len() as u32;
                if slot >= 1 << SLOT_BITS {
                    return None;
                }
                shard.slots.push(Slot { generation: 0, span: None });
                slot
            }
        };
        let entry = &mut shard.slots[slot as usize];
        // Generation zero is never used, so that no id is zero.
        entry.generation = (entry.generation.wrapping_add(1) & GENERATION_MASK).max(1);
        entry.span = Some(span);
        Some(encode(shard_index, slot, entry.generation))
    }

    /// Runs `f` on the open span with this id, if there is one.
    pub(crate) fn with<R>(&self, id: &Id, f: impl FnOnce(&mut SpanData) -> R) -> Option<R> {
        let (shard, slot, generation) = decode(id);
        let mut shard = self.lock(shard);
        match shard.slots.get_mut(slot) {
            Some(Slot { generation: g, span: Some(span) }) if *g == generation => Some(f(span)),
            _ => None,
        }
    }

    /// Takes the open span with this id out of the store.
    pub(crate) fn remove(&self, id: &Id) -> Option<SpanData> {
        let (shard_index, slot, generation) = decode(id);
        let mut shard = self.lock(shard_index);
        let span = match shard.slots.get_mut(slot) {
            Some(entry) if entry.generation == generation => entry.span.take(),
            _ => None,
        }?;
        shard.free.push(slot as u32);
        Some(span)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::data::tests::span_named;

    #[test]
    fn an_id_does_not_reach_the_next_span_in_its_slot() {
        let store = Store::new();
        let a = store.insert(span_named("a")).unwrap();
        assert_eq!(store.with(&a, |s| s.meta.name()), Some("a"));
        assert_eq!(store.remove(&a).map(|s| s.meta.name()), Some("a"));
        assert!(store.remove(&a).is_none());
        let b = store.insert(span_named("b")).unwrap();
        assert_ne!(a, b);
        assert_eq!(decode(&a).1, decode(&b).1, "the slot is reused");
        assert!(store.with(&a, |_| ()).is_none());
        assert_eq!(store.with(&b, |s| s.meta.name()), Some("b"));
        // Ids from elsewhere (out of range, other shards) find nothing.
        assert!(store.with(&Id::from_u64(u64::MAX), |_| ()).is_none());
        assert!(store.with(&Id::from_u64(1 << 32 | 5), |_| ()).is_none());
    }
}
