//! The queue between the application's threads and the export thread.
//!
//! It is bounded in spans and in bytes (the bytes of the spans waiting and
//! of those being sent), wakes the export thread once per batch (or for a
//! flush or the shutdown), not once per span, and keeps the books: every
//! span handed to it ends up exported, dropped or failed, exactly once,
//! also when the export thread is stuck in a request at shutdown.

use crate::data::SpanData;
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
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

#[derive(Default)]
struct Inner {
    waiting: Vec<SpanData>,
    /// Bytes of the spans waiting and of those taken and not yet settled.
    bytes: usize,
    /// Spans taken by the export thread and not yet settled.
    in_flight: usize,
    flush_asked: u64,
    flush_done: u64,
    deadline: Option<Instant>,
    /// At shutdown, what was still unsettled at the deadline was counted as
    /// dropped; the export thread settles nothing more.
    books_closed: bool,
}

pub(crate) struct Queue {
    inner: Mutex<Inner>,
    /// Wakes the export thread.
    work: Condvar,
    /// Wakes callers of `flush`.
    flushed: Condvar,
    max_spans: usize,
    max_bytes: usize,
    wake_at: usize,
    shut: AtomicBool,
    pub(crate) counts: Counts,
}

/// What the export thread took: the spans, and the flush requests they
/// answer once sent.
pub(crate) struct Taken {
    pub(crate) flush_ticket: u64,
    /// A flush was asked for: everything is to be sent now.
    pub(crate) flushing: bool,
    pub(crate) shut: bool,
}

impl Queue {
    /// A queue that holds at most `max_spans` spans and `max_bytes` bytes,
    /// and wakes the export thread when `wake_at` spans wait.
    pub(crate) fn new(max_spans: usize, max_bytes: usize, wake_at: usize) -> Queue {
        Queue {
            inner: Mutex::new(Inner::default()),
            work: Condvar::new(),
            flushed: Condvar::new(),
            max_spans,
            max_bytes,
            wake_at: wake_at.max(1),
            shut: AtomicBool::new(false),
            counts: Counts::default(),
        }
    }

    fn lock(&self) -> MutexGuard<'_, Inner> {
        // Nothing panics while the lock is held but allocation; a poisoned
        // lock still holds consistent books.
        self.inner.lock().unwrap_or_else(|e| e.into_inner())
    }

    fn drop_spans(&self, n: usize) {
        self.counts.dropped.fetch_add(n as u64, Ordering::Relaxed);
    }

    /// Queues a closed span of `bytes` bytes; a span that does not fit, or
    /// that comes after shutdown, is dropped and counted.
    pub(crate) fn push(&self, span: SpanData, bytes: usize) {
        let mut q = self.lock();
        let fits = q.waiting.len() + q.in_flight < self.max_spans && q.bytes.saturating_add(bytes) <= self.max_bytes;
        if !fits || self.shut.load(Ordering::Relaxed) {
            drop(q);
            self.drop_spans(1);
            // The span's memory is freed here, outside the lock.
            drop(span);
            return;
        }
        q.waiting.push(span);
        q.bytes += bytes;
        let wake = q.waiting.len() == self.wake_at;
        drop(q);
        if wake {
            self.work.notify_one();
        }
    }

    pub(crate) fn is_shut(&self) -> bool {
        self.shut.load(Ordering::Acquire)
    }

    /// For the export thread: waits until a batch is full, a flush is asked
    /// for, shutdown begins or `wait` has passed, then moves every waiting
    /// span into `into` (empty on entry).
    pub(crate) fn take(&self, into: &mut Vec<SpanData>, wait: Duration) -> Taken {
        let end = Instant::now() + wait;
        let mut q = self.lock();
        loop {
            let shut = self.is_shut();
            let now = Instant::now();
            if shut || q.flush_asked > q.flush_done || q.waiting.len() >= self.wake_at || now >= end {
                break;
            }
            q = self.work.wait_timeout(q, end - now).unwrap_or_else(|e| e.into_inner()).0;
        }
        std::mem::swap(&mut q.waiting, into);
        q.in_flight += into.len();
        Taken { flush_ticket: q.flush_asked, flushing: q.flush_asked > q.flush_done, shut: self.is_shut() }
    }

    /// For the export thread: `spans` of those taken, of `bytes` bytes,
    /// ended as `how`. Once the books are closed this counts nothing.
    pub(crate) fn settle(&self, spans: usize, bytes: usize, how: Settled) {
        let mut q = self.lock();
        if q.books_closed {
            return;
        }
        q.in_flight -= spans.min(q.in_flight);
        q.bytes -= bytes.min(q.bytes);
        let n = spans as u64;
        let c = &self.counts;
        match how {
            Settled::Sent { rejected } => {
                let rejected = rejected.min(n);
                c.exported.fetch_add(n - rejected, Ordering::Relaxed);
                c.failed.fetch_add(rejected, Ordering::Relaxed);
            }
            Settled::Dropped => {
                c.dropped.fetch_add(n, Ordering::Relaxed);
                c.gave_up.store(true, Ordering::Relaxed);
            }
            Settled::Failed => {
                c.failed.fetch_add(n, Ordering::Relaxed);
            }
        }
    }

    /// For the export thread: every span taken with this ticket is settled.
    pub(crate) fn flush_done(&self, ticket: u64) {
        let mut q = self.lock();
        q.flush_done = q.flush_done.max(ticket);
        drop(q);
        self.flushed.notify_all();
    }

    /// Asks the export thread to send everything queued so far; true when
    /// it was all settled within `timeout`.
    pub(crate) fn flush(&self, timeout: Duration) -> bool {
        let end = Instant::now() + timeout;
        let mut q = self.lock();
        q.flush_asked += 1;
        let ticket = q.flush_asked;
        self.work.notify_one();
        while q.flush_done < ticket {
            let now = Instant::now();
            if now >= end || q.books_closed {
                return false;
            }
            q = self.flushed.wait_timeout(q, end - now).unwrap_or_else(|e| e.into_inner()).0;
        }
        true
    }

    /// Starts the shutdown: spans closed from now on are dropped, and the
    /// export thread sends what it holds until `deadline`.
    pub(crate) fn begin_shutdown(&self, deadline: Instant) {
        let mut q = self.lock();
        q.deadline.get_or_insert(deadline);
        self.shut.store(true, Ordering::Release);
        drop(q);
        self.work.notify_all();
    }

    /// At the shutdown deadline: counts every span not yet settled as
    /// dropped, so that the counters are final when shutdown returns.
    pub(crate) fn close_books(&self) {
        let mut q = self.lock();
        if q.books_closed {
            return;
        }
        q.books_closed = true;
        let unsettled = q.waiting.len() + q.in_flight;
        let waiting = std::mem::take(&mut q.waiting);
        q.in_flight = 0;
        q.bytes = 0;
        if unsettled > 0 {
            self.drop_spans(unsettled);
            self.counts.gave_up.store(true, Ordering::Relaxed);
        }
        drop(q);
        self.flushed.notify_all();
        drop(waiting);
    }

    /// The shutdown deadline, once shutdown has begun.
    pub(crate) fn deadline(&self) -> Option<Instant> {
        self.lock().deadline
    }

    /// Waits `wait`, or less when the shutdown deadline comes first; false
    /// once the deadline has passed.
    pub(crate) fn sleep(&self, wait: Duration) -> bool {
        let end = Instant::now() + wait;
        let mut q = self.lock();
        loop {
            let now = Instant::now();
            if q.deadline.is_some_and(|d| now >= d) {
                return false;
            }
            let until = q.deadline.map_or(end, |d| d.min(end));
            if now >= until {
                return true;
            }
            q = self.work.wait_timeout(q, until - now).unwrap_or_else(|e| e.into_inner()).0;
        }
    }
}

#[cfg(test)]
mod tests {
    use super::*;
    use crate::data::tests::span_named;

    fn counts(q: &Queue) -> (u64, u64, u64) {
        let c = &q.counts;
        (c.exported.load(Ordering::Relaxed), c.dropped.load(Ordering::Relaxed), c.failed.load(Ordering::Relaxed))
    }

    #[test]
    fn bounded_in_spans_and_in_bytes_with_what_is_taken() {
        let q = Queue::new(3, 1000, 10);
        for bytes in [400, 400, 400, 100, 100] {
            q.push(span_named("s"), bytes);
        }
        // 400 + 400 fit; the third 400 passes the bytes, then 100 fits and
        // the last 100 passes the span count.
        assert_eq!(counts(&q), (0, 2, 0));
        let mut taken = Vec::new();
        q.take(&mut taken, Duration::ZERO);
        assert_eq!(taken.len(), 3);
        // Taken spans still count until they are settled.
        q.push(span_named("s"), 1);
        assert_eq!(counts(&q).1, 3);
        q.settle(3, 900, Settled::Sent { rejected: 1 });
        q.push(span_named("s"), 1000);
        assert_eq!(counts(&q), (2, 3, 1));
    }

    #[test]
    fn closing_the_books_counts_what_is_unsettled_once() {
        let q = Queue::new(10, 1 << 20, 10);
        for _ in 0..4 {
            q.push(span_named("s"), 10);
        }
        let mut taken = Vec::new();
        q.take(&mut taken, Duration::ZERO);
        q.push(span_named("s"), 10);
        q.begin_shutdown(Instant::now());
        q.push(span_named("late"), 10);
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
                q.take(&mut taken, Duration::from_secs(10));
                (taken.len(), t.elapsed())
            })
        };
        for _ in 0..5 {
            std::thread::sleep(Duration::from_millis(20));
            q.push(span_named("s"), 1);
        }
        let (n, waited) = waiter.join().unwrap();
        assert_eq!(n, 5, "woken by the fifth span, not before");
        assert!(waited < Duration::from_secs(5), "{waited:?}");
    }
}
