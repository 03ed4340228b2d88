//! The background thread: batches closed spans, encodes them and sends them,
//! retrying with backoff while the collector cannot take them.
//!
//! Nothing a collector does can stop it: every time it sends is clamped,
//! the backoff is a floor under its `Retry-After`, and a panic while a
//! batch is handled is caught, its spans counted as failed and reported
//! once, and export goes on with the next batch.

use crate::config::{Config, ConfigError, Protocol};
use crate::data::{self, SpanData};
use crate::proto::KeyValue;
use crate::queue::{Queue, Settled};
use crate::transport::{Outcome, Transport};
use prost::Message;
use std::panic::{self, AssertUnwindSafe};
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::Arc;
use std::time::{Duration, Instant};

pub(crate) struct Worker {
    queue: Arc<Queue>,
    transport: Transport,
    resource: Vec<KeyValue>,
    protocol: Protocol,
    batch_size: usize,
    flush_interval: Duration,
    max_retry_delay: Duration,
    timeout: Duration,
    endpoint: String,
    reported_failure: AtomicBool,
    reported_retry: AtomicBool,
    /// Shutdown found the collector unreachable: what is left is dropped
    /// at once.
    abandoned: AtomicBool,
    /// For tests only (see `Builder::__panic_on_span`).
    panic_on_span: Option<&'static str>,
}

const FIRST_RETRY_DELAY: Duration = Duration::from_millis(100);
/// The longest `Retry-After` obeyed; a longer one is cut to this.
const LONGEST_RETRY_AFTER: Duration = Duration::from_secs(60);

/// How long to wait before the next attempt: the backoff, or the
/// collector's hint when it is longer, cut to [`LONGEST_RETRY_AFTER`]. A
/// hint of zero or in the past never makes the thread spin.
fn retry_wait(backoff: Duration, hint: Option<Duration>) -> Duration {
    hint.map_or(backoff, |h| h.min(LONGEST_RETRY_AFTER).max(backoff))
}

fn panic_text(panic: &(dyn std::any::Any + Send)) -> &str {
    panic
        .downcast_ref::<&str>()
        .copied()
        .or_else(|| panic.downcast_ref::<String>().map(String::as_str))
        .unwrap_or("a panic")
}

/// Runs `f`; a panic in it becomes `Err` with its message.
fn guarded<R>(f: impl FnOnce() -> R) -> Result<R, String> {
    panic::catch_unwind(AssertUnwindSafe(f)).map_err(|p| panic_text(&*p).to_owned())
}

impl Worker {
    pub(crate) fn new(config: &Config, queue: Arc<Queue>) -> Result<Worker, ConfigError> {
        Ok(Worker {
            queue,
            transport: Transport::new(config)?,
            resource: config.resource_attributes(),
            protocol: config.protocol,
            batch_size: config.batch_size,
            flush_interval: config.flush_interval,
            max_retry_delay: config.max_retry_delay,
            timeout: config.timeout,
            endpoint: config.endpoint.clone(),
            reported_failure: AtomicBool::new(false),
            reported_retry: AtomicBool::new(false),
            abandoned: AtomicBool::new(false),
            panic_on_span: config.panic_on_span,
        })
    }

    /// Takes what is queued (a full batch, a flush, the shutdown, or the
    /// flush interval wakes it) and sends it in full batches; what is left
    /// of a batch waits for more until the flush interval ends. Stops at
    /// shutdown.
    pub(crate) fn run(self) {
        let mut pending = Vec::with_capacity(self.batch_size);
        let (mut fresh, mut spares) = (Vec::with_capacity(self.batch_size), Vec::new());
        let mut next_flush = Instant::now() + self.flush_interval;
        loop {
            let t = self.queue.take(&mut spares, &mut fresh, next_flush.saturating_duration_since(Instant::now()));
            pending.append(&mut fresh);
            let all = t.shut || t.flushing || Instant::now() >= next_flush;
            let batches = if all { pending.len().div_ceil(self.batch_size) } else { pending.len() / self.batch_size };
            if batches > 0 {
                let mut spans = std::mem::take(&mut pending).into_iter();
                for _ in 0..batches {
                    self.send(spans.by_ref().take(self.batch_size).collect());
                }
                pending.extend(spans);
            }
            if all {
                next_flush = Instant::now() + self.flush_interval;
                self.queue.flush_done(t.flush_ticket);
            }
            if t.shut {
                return;
            }
        }
    }

    /// Sends one batch (spans with the bytes each counts in the queue) and
    /// settles it (exported, dropped or failed) exactly once, also when
    /// handling it panics.
    fn send(&self, batch: Vec<(SpanData, usize)>) {
        let n = batch.len();
        let (batch, bytes): (Vec<SpanData>, Vec<usize>) = batch.into_iter().unzip();
        let bytes = bytes.iter().sum();
        let settled = guarded(|| self.export(batch)).unwrap_or_else(|panic| {
            self.report(&format!("the export thread caught a panic ({panic}); {n} spans lost"));
            Settled::Failed
        });
        self.queue.settle(n, bytes, settled);
    }

    /// Sends one batch; says how it ended.
    fn export(&self, batch: Vec<SpanData>) -> Settled {
        let n = batch.len();
        if self.abandoned.load(Ordering::Relaxed) || self.past_deadline() {
            return Settled::Dropped;
        }
        if let Some(name) = self.panic_on_span.filter(|name| batch.iter().any(|s| s.meta.name() == *name)) {
            panic!("a fault made for a test, in a batch with the span `{name}`");
        }
        let request = data::request(&self.resource, batch);
        let body = match self.protocol {
            Protocol::HttpProtobuf => request.encode_to_vec(),
            Protocol::HttpJson => crate::json::encode(&request),
        };
        drop(request);
        let mut backoff = FIRST_RETRY_DELAY;
        loop {
            let Some(timeout) = self.request_timeout() else { return Settled::Dropped };
            match self.transport.send(&body, timeout) {
                Outcome::Sent { rejected, message } => {
                    let rejected = rejected.clamp(0, n as i64) as u64;
                    if rejected > 0 {
                        self.report(&format!("the collector rejected {rejected} of {n} spans: {message}"));
                    }
                    return Settled::Sent { rejected };
                }
                Outcome::Unreachable(_) if self.queue.is_shut() => {
                    // That was the last attempt: at shutdown an unreachable
                    // collector is not waited for, whatever the time left.
                    self.abandoned.store(true, Ordering::Relaxed);
                    return Settled::Dropped;
                }
                Outcome::Retry { after, reason } => {
                    if !self.wait_to_retry(&reason, retry_wait(jitter(backoff), after), &mut backoff, false) {
                        return Settled::Dropped;
                    }
                }
                Outcome::Unreachable(reason) => {
                    // Woken when shutdown begins, for the last attempt.
                    if !self.wait_to_retry(&reason, jitter(backoff), &mut backoff, true) {
                        return Settled::Dropped;
                    }
                }
                Outcome::Fail(reason) => {
                    self.report(&format!("{reason}; {n} spans lost"));
                    return Settled::Failed;
                }
            }
        }
    }

    /// Waits `wait` before the next attempt (or, `until_shutdown`, until
    /// shutdown begins) and doubles the backoff; false once the shutdown
    /// deadline has passed. The first retry is reported.
    fn wait_to_retry(&self, reason: &str, wait: Duration, backoff: &mut Duration, until_shutdown: bool) -> bool {
        if !self.reported_retry.swap(true, Ordering::Relaxed) {
            vantel::fmt::report_once(format!(
                "vantel-otlp: cannot export to {} ({reason}); retrying with backoff",
                self.endpoint
            ));
        }
        *backoff = (*backoff * 2).min(self.max_retry_delay.max(FIRST_RETRY_DELAY));
        self.queue.sleep(wait, until_shutdown)
    }

    fn past_deadline(&self) -> bool {
        self.queue.deadline().is_some_and(|d| Instant::now() >= d)
    }

    /// The time limit of the next request: the configured one, and no
    /// later than the shutdown deadline; `None` once that has passed.
    fn request_timeout(&self) -> Option<Duration> {
        match self.queue.deadline() {
            None => Some(self.timeout),
            Some(d) => {
                let left = d.saturating_duration_since(Instant::now());
                (!left.is_zero()).then(|| left.min(self.timeout))
            }
        }
    }

    /// Reports the first failure on standard error (escaped and bounded);
    /// later ones are only counted (`Exporter::failed`).
    fn report(&self, what: &str) {
        if !self.reported_failure.swap(true, Ordering::Relaxed) {
            vantel::fmt::report_once(format!(
                "vantel-otlp: exporting to {} failed: {what} (further failures are counted, not reported)",
                self.endpoint
            ));
        }
    }
}

/// `delay` give or take a quarter, so that many exporters do not retry in
/// step.
fn jitter(delay: Duration) -> Duration {
    let r = u64::from_be_bytes(crate::ids::span_id()) % 1000;
    delay.mul_f64(0.75 + r as f64 / 2000.0)
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn the_backoff_is_a_floor_under_any_hint_and_hints_are_cut() {
        let ms = Duration::from_millis;
        let cases = [
            (None, ms(100)),
            (Some(Duration::ZERO), ms(100)),
            (Some(ms(30)), ms(100)),
            (Some(ms(2500)), ms(2500)),
            (Some(Duration::from_secs(3600)), LONGEST_RETRY_AFTER),
            (Some(Duration::MAX), LONGEST_RETRY_AFTER),
        ];
        for (hint, want) in cases {
            assert_eq!(retry_wait(ms(100), hint), want, "{hint:?}");
        }
        let j = jitter(ms(100));
        assert!((ms(75)..=ms(125)).contains(&j), "{j:?}");
    }

    #[test]
    fn a_panic_becomes_an_error_with_its_message() {
        let quiet = std::panic::take_hook();
        std::panic::set_hook(Box::new(|_| {}));
        let text: Result<(), String> = guarded(|| panic!("bad {}", 42));
        let literal: Result<(), String> = guarded(|| panic!("literal"));
        std::panic::set_hook(quiet);
        assert_eq!(text, Err("bad 42".to_owned()));
        assert_eq!(literal, Err("literal".to_owned()));
        assert_eq!(guarded(|| 7), Ok(7));
    }
}
