//! The queue between the application's threads and the export thread.
//!
//! It is bounded in spans and in bytes (the bytes of the spans waiting and
//! of those being sent), wakes the export thread once per batch (or for a
//! flush or the shutdown), not once per span, and keeps the books: every
//! span handed to it ends up exported, dropped or failed, exactly once,
//! also when the export thread is stuck in a request at shutdown.

use crate::closed::Closed;
use crate::data::SpanData;
use crate::open::OpenSpan;
use std::sync::atomic::{AtomicBool, AtomicU64, AtomicUsize, Ordering};
use std::sync::{Condvar, Mutex, MutexGuard};
use std::time::{Duration, Instant};

/// The exporter's counters.
#[derive(Default)]
pub(crate) struct Counts {
    pub(crate) exported: AtomicU64,
    pub(crate) dropped: AtomicU64,
    pub(crate) failed: AtomicU64,
    /// Spans were dropped because the shutdown deadline passed.
    pub(crate) gave_up: AtomicBool,
}

/// How a batch that the export thread took ended.
#[derive(Debug, PartialEq, Eq)]
pub(crate) enum Settled {
    /// The collector took it, rejecting this many spans.
    Sent { rejected: u64 },
    /// Given up at the shutdown deadline.
    Dropped,
    /// Refused for good, or lost to a fault in the export thread.
    Failed,
}

/// Spans waiting, in the shard of the thread that closed them, so that
/// threads seldom share a lock; copied into the shard's buffers, so that
/// the export thread frees none of the application threads' memory.
#[derive(Default)]
#[repr(align(128))]
struct Shard {
    inner: Mutex<ShardInner>,
}

#[derive(Default)]
struct ShardInner {
    waiting: Closed,
    /// Shutdown began: spans closed now are dropped.
    closed: bool,
}

const SHARDS: usize = 16;

static NEXT_SHARD: AtomicUsize = AtomicUsize::new(0);

thread_local! {
    static HOME_SHARD: usize = NEXT_SHARD.fetch_add(1, Ordering::Relaxed) % SHARDS;
}

#[derive(Default)]
struct Control {
    flush_asked: u64,
    flush_done: u64,
    deadline: Option<Instant>,
    /// At shutdown, what was still unsettled at the deadline was counted as
    /// dropped; the export thread settles nothing more.
    books_closed: bool,
}

pub(crate) struct Queue {
    shards: Box<[Shard]>,
    /// Spans held: waiting, or taken and not yet settled.
    held: AtomicUsize,
    /// Bytes of the spans held.
    bytes: AtomicUsize,
    /// Spans waiting (not yet taken).
    waiting: AtomicUsize,
    control: Mutex<Control>,
    /// Wakes the export thread.
    work: Condvar,
    /// Wakes callers of `flush`.
    flushed: Condvar,
    max_spans: usize,
    max_bytes: usize,
    wake_at: usize,
    /// The most room (in spans) a shard's vector keeps after a batch.
    keep_room: usize,
    shut: AtomicBool,
    pub(crate) counts: Counts,
}

/// What the export thread took.
pub(crate) struct Taken {
    /// The flush requests that the spans taken answer once sent.
    pub(crate) flush_ticket: u64,
    /// A flush was asked for: everything is to be sent now.
    pub(crate) flushing: bool,
    pub(crate) shut: bool,
}

/// Locks, going on after a panic elsewhere: the data behind these locks
/// is consistent at every point where a panic (an allocation failure) can
/// happen.
fn lock<T>(m: &Mutex<T>) -> MutexGuard<'_, T> {
    m.lock().unwrap_or_else(|e| e.into_inner())
}

/// Takes `n` off a count, never below zero.
fn release(count: &AtomicUsize, n: usize) {
    let _ = count.fetch_update(Ordering::Relaxed, Ordering::Relaxed, |c| Some(c.saturating_sub(n)));
}

impl Queue {
    /// A queue that holds at most `max_spans` spans and `max_bytes` bytes,
    /// and wakes the export thread when `wake_at` spans wait.
    pub(crate) fn new(max_spans: usize, max_bytes: usize, wake_at: usize) -> Queue {
        Queue {
            shards: (0..SHARDS).map(|_| Shard::default()).collect(),
            held: AtomicUsize::new(0),
            bytes: AtomicUsize::new(0),
            waiting: AtomicUsize::new(0),
            control: Mutex::new(Control::default()),
            work: Condvar::new(),
            flushed: Condvar::new(),
            max_spans,
            max_bytes,
            wake_at: wake_at.max(1),
            keep_room: (4 * wake_at.max(1)).max(2 * max_spans / SHARDS),
            shut: AtomicBool::new(false),
            counts: Counts::default(),
        }
    }

    fn drop_spans(&self, n: usize) {
        self.counts.dropped.fetch_add(n as u64, Ordering::Relaxed);
    }

    /// Makes room for one span of `bytes` bytes, if both limits allow it.
    fn reserve(&self, bytes: usize) -> bool {
        if self.held.fetch_add(1, Ordering::Relaxed) >= self.max_spans {
            self.held.fetch_sub(1, Ordering::Relaxed);
            return false;
        }
        if self.bytes.fetch_add(bytes, Ordering::Relaxed).saturating_add(bytes) > self.max_bytes {
            self.bytes.fetch_sub(bytes, Ordering::Relaxed);
            self.held.fetch_sub(1, Ordering::Relaxed);
            return false;
        }
        true
    }

    /// Queues a copy of a closed span of `bytes` bytes; a span that does
    /// not fit, or that comes after shutdown began, is dropped and counted.
    /// The span itself stays with the caller.
    pub(crate) fn push(&self, span: &OpenSpan, bytes: usize) {
        let home = HOME_SHARD.try_with(|h| *h).unwrap_or(0);
        let mut shard = lock(&self.shards[home].inner);
        if shard.closed || !self.reserve(bytes) {
            drop(shard);
            self.drop_spans(1);
            return;
        }
        shard.waiting.push(span, bytes);
        let waiting = self.waiting.fetch_add(1, Ordering::Relaxed) + 1;
        drop(shard);
        if waiting == self.wake_at {
            // Under the lock the export thread checks `waiting` with, so
            // that the wake is not lost.
            let _control = lock(&self.control);
            self.work.notify_one();
        }
    }

    pub(crate) fn is_shut(&self) -> bool {
        self.shut.load(Ordering::Acquire)
    }

    /// For the export thread: waits until a batch is full, a flush is asked
    /// for, shutdown begins or `wait` has passed, then moves every waiting
    /// span into `into`, with the bytes it counts. `spares` (one set of
    /// buffers per shard, kept by the thread) are swapped with the shards'
    /// buffers, so that a shard's lock is held only for the swap.
    pub(crate) fn take(&self, spares: &mut Vec<Closed>, into: &mut Vec<(SpanData, usize)>, wait: Duration) -> Taken {
        let end = Instant::now() + wait;
        let mut c = lock(&self.control);
        loop {
            let now = Instant::now();
            let full = self.waiting.load(Ordering::Relaxed) >= self.wake_at;
            if self.is_shut() || c.flush_asked > c.flush_done || full || now >= end {
                break;
            }
            c = self.work.wait_timeout(c, end - now).unwrap_or_else(|e| e.into_inner()).0;
        }
        let taken = Taken { flush_ticket: c.flush_asked, flushing: c.flush_asked > c.flush_done, shut: self.is_shut() };
        drop(c);
        spares.resize_with(SHARDS, Closed::default);
        for (shard, spare) in self.shards.iter().zip(spares.iter_mut()) {
            let mut shard = lock(&shard.inner);
            if !shard.waiting.is_empty() {
                self.waiting.fetch_sub(shard.waiting.len(), Ordering::Relaxed);
                std::mem::swap(&mut shard.waiting, spare);
            }
            drop(shard);
            spare.unpack_into(into);
            // What a shard took at a peak (the collector was slow) is not
            // kept: its buffers keep room for a few batches, or for twice a
            // shard's share of the queue. Below that they keep their room,
            // so that the application's threads do not grow them again
            // (touching fresh pages) after every batch.
            if spare.capacity() > self.keep_room {
                spare.shrink_to(self.wake_at);
            }
        }
        taken
    }

    /// For the export thread: `spans` of those taken, of `bytes` bytes,
    /// ended as `how`. Once the books are closed this counts nothing.
    pub(crate) fn settle(&self, spans: usize, bytes: usize, how: Settled) {
        let c = lock(&self.control);
        if c.books_closed {
            return;
        }
        release(&self.held, spans);
        release(&self.bytes, bytes);
        let n = spans as u64;
        let counts = &self.counts;
        match how {
            Settled::Sent { rejected } => {
                let rejected = rejected.min(n);
                counts.exported.fetch_add(n - rejected, Ordering::Relaxed);
                counts.failed.fetch_add(rejected, Ordering::Relaxed);
            }
            Settled::Dropped => {
                counts.dropped.fetch_add(n, Ordering::Relaxed);
                counts.gave_up.store(true, Ordering::Relaxed);
            }
            Settled::Failed => {
                counts.failed.fetch_add(n, Ordering::Relaxed);
            }
        }
    }

    /// For the export thread: every span taken with this ticket is settled.
    pub(crate) fn flush_done(&self, ticket: u64) {
        let mut c = lock(&self.control);
        c.flush_done = c.flush_done.max(ticket);
        drop(c);
        self.flushed.notify_all();
    }

    /// Asks the export thread to send everything queued so far; true when
    /// it was all settled within `timeout`.
    pub(crate) fn flush(&self, timeout: Duration) -> bool {
        let end = Instant::now() + timeout;
        let mut c = lock(&self.control);
        c.flush_asked += 1;
        let ticket = c.flush_asked;
        self.work.notify_one();
        while c.flush_done < ticket {
            let now = Instant::now();
            if now >= end || c.books_closed {
                return false;
            }
            c = self.flushed.wait_timeout(c, end - now).unwrap_or_else(|e| e.into_inner()).0;
        }
        true
    }

    /// Starts the shutdown: spans closed from now on are dropped, and the
    /// export thread sends what is queued until `deadline`.
    pub(crate) fn begin_shutdown(&self, deadline: Instant) {
        lock(&self.control).deadline.get_or_insert(deadline);
        self.shut.store(true, Ordering::Release);
        for shard in self.shards.iter() {
            lock(&shard.inner).closed = true;
        }
        let _control = lock(&self.control);
        self.work.notify_all();
    }

    /// At the shutdown deadline: counts every span not yet settled as
    /// dropped, so that the counters are final when shutdown returns.
    pub(crate) fn close_books(&self) {
        // No span is queued once every shard is closed; what they still
        // hold is counted below, with what the export thread holds.
        let left: Vec<Closed> = self
            .shards
            .iter()
            .map(|shard| {
                let mut shard = lock(&shard.inner);
                shard.closed = true;
                std::mem::take(&mut shard.waiting)
            })
            .collect();
        let mut c = lock(&self.control);
        if !c.books_closed {
            c.books_closed = true;
            let unsettled = self.held.swap(0, Ordering::Relaxed);
            self.bytes.store(0, Ordering::Relaxed);
            self.waiting.store(0, Ordering::Relaxed);
            if unsettled > 0 {
                self.drop_spans(unsettled);
                self.counts.gave_up.store(true, Ordering::Relaxed);
            }
        }
        drop(c);
        self.flushed.notify_all();
        drop(left);
    }

    /// The shutdown deadline, once shutdown has begun.
    pub(crate) fn deadline(&self) -> Option<Instant> {
        lock(&self.control).deadline
    }

    /// Waits `wait`, or less when the shutdown deadline comes first, or
    /// (`until_shutdown`) as soon as shutdown begins; false once the
    /// deadline has passed.
    pub(crate) fn sleep(&self, wait: Duration, until_shutdown: bool) -> bool {
        let end = Instant::now() + wait;
        let mut c = lock(&self.control);
        loop {
            let now = Instant::now();
            if c.deadline.is_some_and(|d| now >= d) {
                return false;
            }
            if until_shutdown && c.deadline.is_some() {
                return true;
            }
            let until = c.deadline.map_or(end, |d| d.min(end));
            if now >= until {
                return true;
            }
            c = self.work.wait_timeout(c, until - now).unwrap_or_else(|e| e.into_inner()).0;
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::open::tests::open_span;

    fn counts(q: &Queue) -> (u64, u64, u64) {
        let c = &q.counts;
        (c.exported.load(Ordering::Relaxed), c.dropped.load(Ordering::Relaxed), c.failed.load(Ordering::Relaxed))
    }

    #[test]
    fn bounded_in_spans_and_in_bytes_with_what_is_taken() {
        let q = Queue::new(3, 1000, 10);
        for bytes in [400, 400, 400, 100, 100] {
            q.push(&open_span("s"), bytes);
        }
        // 400 + 400 fit; the third 400 passes the bytes, then 100 fits and
        // the last 100 passes the span count.
        assert_eq!(counts(&q), (0, 2, 0));
        let mut taken = Vec::new();
        q.take(&mut Vec::new(), &mut taken, Duration::ZERO);
        assert_eq!(taken.len(), 3);
        // Taken spans still count until they are settled.
        q.push(&open_span("s"), 1);
        assert_eq!(counts(&q).1, 3);
        q.settle(3, 900, Settled::Sent { rejected: 1 });
        q.push(&open_span("s"), 1000);
        assert_eq!(counts(&q), (2, 3, 1));
    }

    #[test]
    fn closing_the_books_counts_what_is_unsettled_once() {
        let q = Queue::new(10, 1 << 20, 10);
        for _ in 0..4 {
            q.push(&open_span("s"), 10);
        }
        let mut taken = Vec::new();
        q.take(&mut Vec::new(), &mut taken, Duration::ZERO);
        q.push(&open_span("s"), 10);
        q.begin_shutdown(Instant::now());
        q.push(&open_span("late"), 10);
        q.close_books();
        assert_eq!(counts(&q), (0, 6, 0));
        // The export thread's answer, after the deadline, counts nothing.
        q.settle(4, 40, Settled::Sent { rejected: 0 });
        q.close_books();
        assert_eq!(counts(&q), (0, 6, 0));
        assert!(q.counts.gave_up.load(Ordering::Relaxed));
    }

    #[test]
    fn the_export_thread_wakes_per_batch_not_per_span() {
        let q = std::sync::Arc::new(Queue::new(100, 1 << 20, 5));
        let waiter = {
            let q = q.clone();
            std::thread::spawn(move || {
                let mut taken = Vec::new();
                let t = Instant::now();
                q.take(&mut Vec::new(), &mut taken, Duration::from_secs(10));
                (taken.len(), t.elapsed())
            })
        };
        for _ in 0..5 {
            std::thread::sleep(Duration::from_millis(20));
            q.push(&open_span("s"), 1);
        }
        let (n, waited) = waiter.join().unwrap();
        assert_eq!(n, 5, "woken by the fifth span, not before");
        assert!(waited < Duration::from_secs(5), "{waited:?}");
    }
}
