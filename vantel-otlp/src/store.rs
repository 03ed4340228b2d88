//! Open spans, by the id that the exporter hands to `vantel`.
//!
//! A span lives in one slot of one shard from creation to close. Each
//! thread creates its spans in its own shard, so threads seldom share a
//! lock; the id carries the shard, the slot and the slot's generation, so
//! an id of a closed span never reaches the slot's next occupant.
//!
//! A shard keeps the emptied buffers of a few closed spans for its next
//! spans, so that a span allocates nothing while its values are of the
//! sizes of those before it.

use crate::open::{Fields, OpenSpan};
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
    span: Option<OpenSpan>,
}

#[derive(Default)]
struct Shard {
    slots: Vec<Slot>,
    free: Vec<u32>,
    /// Emptied buffers of closed spans, for the next spans.
    spare: Vec<Fields>,
}

/// The buffers a shard keeps at most, and the room each may hold: at most
/// 2 MiB in all.
const SPARE_FIELDS: usize = 32;
const SPARE_FIELDS_BYTES: usize = 4 << 10;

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

    /// Stores an open span, its buffers kept from an earlier span if the
    /// shard has some, and runs `fill` on it (to fill them); `None` when the shard is
    /// full (2^28 open spans).
    pub(crate) fn insert(&self, mut span: OpenSpan, fill: impl FnOnce(&mut OpenSpan)) -> Option<Id> {
        let shard_index = HOME_SHARD.try_with(|s| s.get()).unwrap_or(0);
        let mut shard = self.lock(shard_index);
        if let Some(fields) = shard.spare.pop() {
            span.fields = fields;
        }
        fill(&mut span);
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
    pub(crate) fn with<R>(&self, id: &Id, f: impl FnOnce(&mut OpenSpan) -> R) -> Option<R> {
        let (shard, slot, generation) = decode(id);
        let mut shard = self.lock(shard);
        match shard.slots.get_mut(slot) {
            Some(Slot { generation: g, span: Some(span) }) if *g == generation => Some(f(span)),
            _ => None,
        }
    }

    /// Takes the open span with this id out of the store and runs `f` on
    /// it; then keeps its emptied buffers for a later span, if they are
    /// small and the shard has room for them.
    pub(crate) fn remove<R>(&self, id: &Id, f: impl FnOnce(&mut OpenSpan) -> R) -> Option<R> {
        let (shard_index, slot, generation) = decode(id);
        let mut shard = self.lock(shard_index);
        let mut span = match shard.slots.get_mut(slot) {
            Some(entry) if entry.generation == generation => entry.span.take(),
            _ => None,
        }?;
        shard.free.push(slot as u32);
        let r = f(&mut span);
        let room = span.fields.capacity_bytes();
        if shard.spare.len() < SPARE_FIELDS && room > 0 && room <= SPARE_FIELDS_BYTES {
            let mut fields = std::mem::take(&mut span.fields);
            fields.clear();
            shard.spare.push(fields);
        }
        drop(shard);
        // What else the span holds is freed outside the lock.
        drop(span);
        Some(r)
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::open::tests::open_span;

    #[test]
    fn an_id_does_not_reach_the_next_span_in_its_slot() {
        let store = Store::new();
        let a = store.insert(open_span("a"), |_| ()).unwrap();
        assert_eq!(store.with(&a, |s| s.meta.name()), Some("a"));
        assert_eq!(store.remove(&a, |s| s.meta.name()), Some("a"));
        assert!(store.remove(&a, |_| ()).is_none());
        let b = store.insert(open_span("b"), |_| ()).unwrap();
        assert_ne!(a, b);
        assert_eq!(decode(&a).1, decode(&b).1, "the slot is reused");
        assert!(store.with(&a, |_| ()).is_none());
        assert_eq!(store.with(&b, |s| s.meta.name()), Some("b"));
        // Ids from elsewhere (out of range, other shards) find nothing.
        assert!(store.with(&Id::from_u64(u64::MAX), |_| ()).is_none());
        assert!(store.with(&Id::from_u64(1 << 32 | 5), |_| ()).is_none());
    }

    #[test]
    fn a_closed_span_leaves_its_emptied_buffers_to_the_next_unless_they_are_big() {
        use crate::open::Values;
        use vantel::field::{Field, Visit};
        let store = Store::new();
        let mut values = Values::default();
        values.record_str(&Field::new("a", 0), "some text");
        let limits = crate::limits::Limits::default();
        let a = store.insert(open_span("a"), |s| {
            s.fields.set_attrs(&values, &limits);
        })
        .unwrap();
        store.remove(&a, |_| ());
        let b = store.insert(open_span("b"), |_| ()).unwrap();
        let (room, empty) = store.with(&b, |s| (s.fields.capacity_bytes(), s.fields.attrs.is_empty() && s.fields.text.is_empty())).unwrap();
        assert!(room > 0 && empty, "{room} {empty}");
        // Big buffers are not kept.
        values.record_str(&Field::new("a", 0), &"x".repeat(SPARE_FIELDS_BYTES));
        store.with(&b, |s| s.fields.set_attrs(&values, &limits));
        store.remove(&b, |_| ());
        let c = store.insert(open_span("c"), |_| ()).unwrap();
        assert_eq!(store.with(&c, |s| s.fields.capacity_bytes()), Some(0));
    }
}
