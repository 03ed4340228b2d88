//! With the `log` feature, events reach the `log` crate when no vantel
//! subscriber is in effect.
#![cfg(feature = "log")]

use std::sync::{Mutex, Once};
use vantel::{capture, if_log_enabled, info, Level};

struct Recorder;

static RECORDS: Mutex<Vec<(log::Level, String, String)>> = Mutex::new(Vec::new());

impl log::Log for Recorder {
    fn enabled(&self, metadata: &log::Metadata<'_>) -> bool {
        !metadata.target().contains("muted")
    }
    fn log(&self, record: &log::Record<'_>) {
        if self.enabled(record.metadata()) {
            RECORDS.lock().unwrap().push((record.level(), record.target().to_owned(), record.args().to_string()));
        }
    }
    fn flush(&self) {}
}

fn install() {
    static ONCE: Once = Once::new();
    ONCE.call_once(|| {
        log::set_logger(&Recorder).unwrap();
        log::set_max_level(log::LevelFilter::Debug);
    });
}

/// The records logged for `target`.
fn records(target: &str) -> Vec<(log::Level, String)> {
    RECORDS.lock().unwrap().iter().filter(|r| r.1 == target).map(|r| (r.0, r.2.clone())).collect()
}

#[test]
fn events_go_to_log_without_a_subscriber() {
    install();
    let user = "ann";
    info!(target: "plain", user, n = 3, "logged in {}", 2);
    vantel::warn!(target: "plain", reason = ?Some(1));
    vantel::trace!(target: "plain", "above the log level");
    info!(target: "muted::x", "the logger refuses this target");
    assert_eq!(
        records("plain"),
        [(log::Level::Info, "logged in 2 user=ann n=3".to_string()), (log::Level::Warn, "reason=Some(1)".to_string())]
    );
    assert!(records("muted::x").is_empty());
}

#[test]
fn a_vantel_subscriber_takes_precedence_over_log() {
    install();
    let ((), c) = capture::run(|| info!(target: "scoped", "to the capture"));
    assert_eq!(c.events.len(), 1);
    assert!(records("scoped").is_empty());
    // Not even when the capture filters the event out.
    let ((), c) = capture::Capture::new().max_level(Level::ERROR).run(|| info!(target: "scoped", "dropped"));
    assert!(c.events.is_empty());
    assert!(records("scoped").is_empty());
}

#[test]
fn if_log_enabled_asks_the_logger() {
    install();
    assert!(if_log_enabled!(Level::DEBUG, { true } else { false }));
    assert!(!if_log_enabled!(Level::TRACE, { true } else { false }));
    mod muted {
        pub fn check() -> bool {
            ::vantel::if_log_enabled!(::vantel::Level::ERROR, { true } else { false })
        }
    }
    // The calling module is the target, and this logger refuses targets
    // that contain `muted`.
    assert!(!muted::check());
}
