//! The background thread: batches closed spans, encodes them and sends them,
//! retrying with backoff while the collector cannot take them.

use crate::config::{Config, Protocol};
use crate::data::{self, SpanData};
use crate::proto::KeyValue;
use crate::transport::{Outcome, Transport};
use prost::Message;
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::mpsc::{Receiver, RecvTimeoutError, SyncSender, TryRecvError};
use std::sync::{Condvar, Mutex};
use std::time::{Duration, Instant};

// Spans travel inline: a box per span would cost an allocation on the
// application thread.
#[allow(clippy::large_enum_variant)]
pub(crate) enum Msg {
    Span(SpanData),
    /// Send everything queued before this message, then answer.
    Flush(SyncSender<()>),
    /// Look at the shutdown deadline.
    Wake,
}

/// Counters and the shutdown signal, shared by the exporter and its thread.
#[derive(Default)]
pub(crate) struct Status {
    pub(crate) exported: AtomicU64,
    pub(crate) dropped: AtomicU64,
    pub(crate) failed: AtomicU64,
    pub(crate) shut: AtomicBool,
    /// Spans were dropped because the shutdown deadline passed.
    pub(crate) gave_up: AtomicBool,
    deadline: Mutex<Option<Instant>>,
    wake: Condvar,
    reported_failure: AtomicBool,
    reported_retry: AtomicBool,
}

impl Status {
    pub(crate) fn begin_shutdown(&self, deadline: Instant) {
        let mut d = self.deadline.lock().unwrap_or_else(|e| e.into_inner());
        d.get_or_insert(deadline);
        self.shut.store(true, Ordering::Release);
        self.wake.notify_all();
    }

    fn deadline(&self) -> Option<Instant> {
        *self.deadline.lock().unwrap_or_else(|e| e.into_inner())
    }

    /// Waits `wait`, or less when a shutdown deadline comes first, or
    /// (`until_shutdown`) as soon as shutdown begins; false once the
    /// deadline has passed.
    fn sleep(&self, wait: Duration, until_shutdown: bool) -> bool {
        let end = Instant::now() + wait;
        let mut d = self.deadline.lock().unwrap_or_else(|e| e.into_inner());
        loop {
            let now = Instant::now();
            if d.is_some_and(|d| now >= d) {
                return false;
            }
            if until_shutdown && d.is_some() {
                return true;
            }
            let until = d.map_or(end, |d| d.min(end));
            if now >= until {
                return d.is_none_or(|d| now < d);
            }
            d = self.wake.wait_timeout(d, until - now).unwrap_or_else(|e| e.into_inner()).0;
        }
    }

    fn past_deadline(&self) -> bool {
        self.deadline().is_some_and(|d| Instant::now() >= d)
    }
}

pub(crate) struct Worker {
    rx: Receiver<Msg>,
    transport: Transport,
    resource: Vec<KeyValue>,
    protocol: Protocol,
    batch_size: usize,
    flush_interval: Duration,
    max_retry_delay: Duration,
    endpoint: String,
    status: std::sync::Arc<Status>,
    /// Shutdown found the collector unreachable: what is left is dropped
    /// at once.
    abandoned: std::cell::Cell<bool>,
}

const FIRST_RETRY_DELAY: Duration = Duration::from_millis(100);
/// The longest `Retry-After` obeyed; a longer one is cut to this.
const LONGEST_RETRY_AFTER: Duration = Duration::from_secs(60);

impl Worker {
    pub(crate) fn new(config: &Config, rx: Receiver<Msg>, status: std::sync::Arc<Status>) -> Worker {
        Worker {
            rx,
            transport: Transport::new(config),
            resource: config.resource_attributes(),
            protocol: config.protocol,
            batch_size: config.batch_size,
            flush_interval: config.flush_interval,
            max_retry_delay: config.max_retry_delay,
            endpoint: config.endpoint.clone(),
            status,
            abandoned: std::cell::Cell::new(false),
        }
    }

    pub(crate) fn run(self) {
        let mut batch = Vec::with_capacity(self.batch_size);
        let mut next_flush = Instant::now() + self.flush_interval;
        loop {
            if self.status.shut.load(Ordering::Acquire) {
                self.drain(batch);
                return;
            }
            let timeout = next_flush.saturating_duration_since(Instant::now());
            match self.rx.recv_timeout(timeout) {
                Ok(Msg::Span(span)) => {
                    batch.push(span);
                    if batch.len() >= self.batch_size {
                        self.export(&mut batch);
                        next_flush = Instant::now() + self.flush_interval;
                    }
                }
                Ok(Msg::Flush(ack)) => {
                    self.export(&mut batch);
                    let _ = ack.try_send(());
                    next_flush = Instant::now() + self.flush_interval;
                }
                Ok(Msg::Wake) => {}
                Err(RecvTimeoutError::Timeout) => {
                    self.export(&mut batch);
                    next_flush = Instant::now() + self.flush_interval;
                }
                Err(RecvTimeoutError::Disconnected) => {
                    self.export(&mut batch);
                    return;
                }
            }
        }
    }

    /// At shutdown: sends what is queued until the deadline; what is left
    /// then is dropped and counted.
    fn drain(&self, mut batch: Vec<SpanData>) {
        loop {
            match self.rx.try_recv() {
                Ok(Msg::Span(span)) => {
                    batch.push(span);
                    if batch.len() >= self.batch_size {
                        self.export(&mut batch);
                    }
                }
                Ok(Msg::Flush(ack)) => {
                    self.export(&mut batch);
                    let _ = ack.try_send(());
                }
                Ok(Msg::Wake) => {}
                Err(TryRecvError::Empty | TryRecvError::Disconnected) => break,
            }
        }
        self.export(&mut batch);
    }

    fn export(&self, batch: &mut Vec<SpanData>) {
        if batch.is_empty() {
            return;
        }
        let n = batch.len() as u64;
        if self.abandoned.get() || self.status.past_deadline() {
            batch.clear();
            self.give_up(n);
            return;
        }
        let request = data::request(&self.resource, std::mem::take(batch));
        let body = match self.protocol {
            Protocol::HttpProtobuf => request.encode_to_vec(),
            Protocol::HttpJson => crate::json::encode(&request),
        };
        drop(request);
        let mut delay = FIRST_RETRY_DELAY;
        loop {
            match self.transport.send(&body) {
                Outcome::Sent { rejected, message } => {
                    let rejected = rejected.clamp(0, n as i64) as u64;
                    self.status.exported.fetch_add(n - rejected, Ordering::Relaxed);
                    if rejected > 0 {
                        self.status.failed.fetch_add(rejected, Ordering::Relaxed);
                        self.report(&format!("the collector rejected {rejected} of {n} spans: {message}"));
                    }
                    return;
                }
                Outcome::Unreachable(_) if self.status.shut.load(Ordering::Acquire) => {
                    // That was the last attempt: at shutdown an unreachable
                    // collector is not waited for, whatever the timeout.
                    self.abandoned.set(true);
                    self.give_up(n);
                    return;
                }
                Outcome::Retry { after, reason } => {
                    if !self.wait_to_retry(&reason, after.map(|a| a.min(LONGEST_RETRY_AFTER)), &mut delay, false) {
                        self.give_up(n);
                        return;
                    }
                }
                Outcome::Unreachable(reason) => {
                    // Woken when shutdown begins, for the last attempt.
                    if !self.wait_to_retry(&reason, None, &mut delay, true) {
                        self.give_up(n);
                        return;
                    }
                }
                Outcome::Fail(reason) => {
                    self.status.failed.fetch_add(n, Ordering::Relaxed);
                    self.report(&format!("{reason}; {n} spans lost"));
                    return;
                }
            }
        }
    }

    /// Waits before the next attempt: `after`, or the backoff `delay` with
    /// jitter (which then doubles); false once the shutdown deadline has
    /// passed. The first retry is reported.
    fn wait_to_retry(&self, reason: &str, after: Option<Duration>, delay: &mut Duration, until_shutdown: bool) -> bool {
        if !self.status.reported_retry.swap(true, Ordering::Relaxed) {
            eprintln!("vantel-otlp: cannot export to {} ({reason}); retrying with backoff", self.endpoint);
        }
        let wait = after.unwrap_or_else(|| jitter(*delay));
        *delay = (*delay * 2).min(self.max_retry_delay);
        self.status.sleep(wait, until_shutdown)
    }

    /// Counts a batch that will not be sent as dropped.
    fn give_up(&self, n: u64) {
        self.status.dropped.fetch_add(n, Ordering::Relaxed);
        self.status.gave_up.store(true, Ordering::Relaxed);
    }

    /// Reports the first failure on standard error; later ones are only
    /// counted (`Exporter::failed`).
    fn report(&self, what: &str) {
        if !self.status.reported_failure.swap(true, Ordering::Relaxed) {
            eprintln!(
                "vantel-otlp: exporting to {} failed: {what} (further failures are counted, not reported)",
                self.endpoint
            );
        }
    }
}

/// `delay` give or take a quarter, so that many exporters do not retry in
/// step.
fn jitter(delay: Duration) -> Duration {
    let r = u64::from_be_bytes(crate::ids::span_id()) % 1000;
    delay.mul_f64(0.75 + r as f64 / 2000.0)
}
