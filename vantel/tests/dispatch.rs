//! Which subscriber receives what: scoped defaults, nesting, panics,
//! threads, level checks and per-subscriber filtering.

use std::panic::{catch_unwind, AssertUnwindSafe};
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Barrier, Mutex};
use vantel::subscriber::{Attributes, Event, Subscriber};
use vantel::{capture, if_log_enabled, info, level_enabled, Id, Level, Metadata};

#[test]
fn with_default_nests_and_restores_after_panics() {
    let ((), outer) = capture::run(|| {
        info!(n = 1);
        let result = catch_unwind(AssertUnwindSafe(|| {
            capture::run(|| {
                info!(n = 2);
                // A nested default that panics too.
                let _ = catch_unwind(|| {
                    capture::run(|| {
                        info!(n = 3);
                        panic!("inner");
                    })
                });
                info!(n = 4);
                panic!("middle");
            })
        }));
        assert!(result.is_err());
        // The outer capture is back in effect.
        info!(n = 5);
        assert!(level_enabled!(Level::TRACE));
    });
    let ns: Vec<_> = outer.events.iter().map(|e| e.field("n").unwrap()).collect();
    assert_eq!(ns, ["1", "5"]);
    // After everything, no subscriber is left on this thread.
    assert!(!level_enabled!(Level::ERROR));
    let ((), after) = capture::run(|| info!(n = 6));
    assert_eq!(after.events.len(), 1);
}

#[test]
fn level_enabled_follows_the_subscriber_in_effect() {
    assert!(!level_enabled!(Level::ERROR));
    capture::Capture::new().max_level(Level::WARN).run(|| {
        let got: Vec<bool> = Level::ALL.iter().map(|&l| level_enabled!(l)).collect();
        assert_eq!(got, [true, true, false, false, false]);
        capture::Capture::new().max_level(Level::DEBUG).run(|| {
            assert!(::vantel::level_enabled!(Level::DEBUG));
            assert!(!::vantel::level_enabled!(Level::TRACE));
        });
        assert!(!level_enabled!(Level::INFO));
        capture::Capture::new().max_level(None).run(|| assert!(!level_enabled!(Level::ERROR)));
    });
    // The generated condition is an expression of type bool.
    let on: bool = ::vantel::level_enabled!(Level::INFO) || ::vantel::if_log_enabled!(Level::INFO, { true } else { false });
    assert!(!on);
    let mut hit = false;
    if_log_enabled!(Level::ERROR, { hit = true; });
    assert_eq!(hit, cfg!(feature = "log") && log_accepts_error());
}

#[cfg(feature = "log")]
fn log_accepts_error() -> bool {
    log::max_level() >= log::Level::Error
}

#[cfg(not(feature = "log"))]
fn log_accepts_error() -> bool {
    false
}

#[test]
fn scoped_defaults_stay_on_their_thread() {
    let start = Arc::new(Barrier::new(2));
    let done = Arc::new(Barrier::new(2));
    let (s2, d2) = (start.clone(), done.clone());
    let other = std::thread::spawn(move || {
        capture::run(|| {
            s2.wait(); // the capture is in effect over there
            d2.wait(); // until this thread has checked
            info!("there");
        })
    });
    start.wait();
    assert!(!level_enabled!(Level::ERROR), "another thread's default does not apply here");
    assert!(vantel::info_span!("here").is_disabled());
    info!("here");
    done.wait();
    let ((), there) = other.join().unwrap();
    assert_eq!(there.events.len(), 1);
    assert!(there.spans.is_empty());
}

#[test]
fn many_threads_capture_independently() {
    let handles: Vec<_> = (0..8)
        .map(|t| {
            std::thread::spawn(move || {
                let ((), c) = capture::run(|| {
                    for i in 0..50 {
                        vantel::info_span!("work", t, i).in_scope(|| info!(t, i));
                    }
                });
                (t, c)
            })
        })
        .collect();
    for h in handles {
        let (t, c) = h.join().unwrap();
        assert_eq!(c.spans.len(), 50);
        assert_eq!(c.events.len(), 50);
        let t = t.to_string();
        assert!(c.events.iter().all(|e| e.field("t") == Some(t.as_str())));
        assert!(c.events.iter().enumerate().all(|(i, e)| e.span == Some(i)));
    }
}

/// Accepts only the target "keep", and counts what reaches it.
#[derive(Default)]
struct ByTarget {
    spans: AtomicUsize,
    events: AtomicUsize,
    asked: AtomicUsize,
}

impl Subscriber for ByTarget {
    fn enabled(&self, metadata: &Metadata) -> bool {
        self.asked.fetch_add(1, Ordering::Relaxed);
        metadata.target() == "keep"
    }
    fn max_level(&self) -> Option<Level> {
        Some(Level::DEBUG)
    }
    fn new_span(&self, _: &Attributes<'_>) -> Id {
        Id::from_u64(self.spans.fetch_add(1, Ordering::Relaxed) as u64 + 1)
    }
    fn event(&self, _: &Event<'_>) {
        self.events.fetch_add(1, Ordering::Relaxed);
    }
}

#[test]
fn a_subscriber_filters_before_values_are_evaluated() {
    let sub = Arc::new(ByTarget::default());
    let evaluated = AtomicUsize::new(0);
    let value = || evaluated.fetch_add(1, Ordering::Relaxed);
    vantel::with_default(sub.clone(), || {
        assert!(vantel::info_span!(target: "drop", "s", v = value()).is_disabled());
        assert!(!vantel::info_span!(target: "keep", "s", v = value()).is_disabled());
        info!(target: "drop", v = value());
        info!(target: "keep", v = value());
        // Above the subscriber's maximum level it is not even asked.
        vantel::trace!(target: "keep", v = value());
    });
    assert_eq!(evaluated.load(Ordering::Relaxed), 2);
    assert_eq!(sub.spans.load(Ordering::Relaxed), 1);
    assert_eq!(sub.events.load(Ordering::Relaxed), 1);
    assert_eq!(sub.asked.load(Ordering::Relaxed), 4);
}

/// Accepts one target, chosen when it is made, and counts what it is asked
/// and what reaches it.
struct Only {
    target: &'static str,
    asked: AtomicUsize,
    events: AtomicUsize,
}

impl Only {
    fn new(target: &'static str) -> Arc<Only> {
        Arc::new(Only { target, asked: AtomicUsize::new(0), events: AtomicUsize::new(0) })
    }
}

impl Subscriber for Only {
    fn enabled(&self, metadata: &Metadata) -> bool {
        self.asked.fetch_add(1, Ordering::Relaxed);
        metadata.target() == self.target
    }
    fn new_span(&self, _: &Attributes<'_>) -> Id {
        Id::from_u64(1)
    }
    fn event(&self, _: &Event<'_>) {
        self.events.fetch_add(1, Ordering::Relaxed);
    }
}

// One site per target, called by every subscriber of a test. A site keeps one
// answer, so a test that counts questions gets sites of its own: a subscriber
// of a test running at the same time would otherwise replace that answer.
macro_rules! sites {
    ($name:ident) => {
        fn $name() -> (bool, bool) {
            info!(target: "a", "a");
            info!(target: "b", "b");
            let a = vantel::info_span!(target: "a", "a");
            let b = vantel::info_span!(target: "b", "b");
            (!a.is_disabled(), !b.is_disabled())
        }
    };
}
sites!(both_sites);
sites!(thread_sites);

#[test]
fn each_site_asks_a_subscriber_once_and_asks_again_for_another() {
    let (first, second) = (Only::new("a"), Only::new("b"));
    vantel::with_default(first.clone(), || {
        for _ in 0..10 {
            assert_eq!(both_sites(), (true, false));
        }
        // Another subscriber in effect at the same sites gets its own answers.
        vantel::with_default(second.clone(), || {
            for _ in 0..10 {
                assert_eq!(both_sites(), (false, true));
            }
        });
        assert_eq!(both_sites(), (true, false));
    });
    // The same subscriber put in effect again is a new dispatch: asked again.
    vantel::with_default(second.clone(), || assert_eq!(both_sites(), (false, true)));
    assert_eq!(first.asked.load(Ordering::Relaxed), 4 + 4, "four sites, asked again after the inner default");
    assert_eq!(second.asked.load(Ordering::Relaxed), 4 + 4);
    assert_eq!(first.events.load(Ordering::Relaxed), 11);
    assert_eq!(second.events.load(Ordering::Relaxed), 11);
}

#[test]
fn threads_with_different_subscribers_share_sites() {
    let barrier = Arc::new(Barrier::new(2));
    let run = |target: &'static str, want: (bool, bool)| {
        let barrier = barrier.clone();
        std::thread::spawn(move || {
            let sub = Only::new(target);
            vantel::with_default(sub.clone(), || {
                barrier.wait();
                for _ in 0..1000 {
                    assert_eq!(thread_sites(), want);
                }
            });
            sub.events.load(Ordering::Relaxed)
        })
    };
    let (a, b) = (run("a", (true, false)), run("b", (false, true)));
    assert_eq!(a.join().unwrap(), 1000);
    assert_eq!(b.join().unwrap(), 1000);
}

/// Accepts INFO and less verbose, while its maximum level lets everything
/// through to `enabled`.
struct UpToInfo;

impl Subscriber for UpToInfo {
    fn enabled(&self, metadata: &Metadata) -> bool {
        metadata.level() <= Level::INFO
    }
    fn new_span(&self, _: &Attributes<'_>) -> Id {
        Id::from_u64(1)
    }
    fn event(&self, _: &Event<'_>) {}
}

#[test]
fn a_site_whose_level_name_or_target_changes_gets_them_each_time() {
    vantel::with_default(UpToInfo, || {
        for level in [Level::DEBUG, Level::INFO, Level::TRACE, Level::INFO, Level::DEBUG, Level::WARN] {
            let span = vantel::span!(level, "s");
            assert_eq!(span.is_disabled(), level > Level::INFO, "{level}");
        }
        // Name and target may be any `&'static str`, also ones that change.
        let names = ["a", "b", "a"];
        let targets = ["t1", "t2", "t2"];
        for (name, target) in names.into_iter().zip(targets) {
            for level in [Level::ERROR, Level::INFO] {
                let span = vantel::span!(target: target, level, name, n = 1);
                let meta = span.metadata().expect("enabled");
                assert_eq!((meta.name(), meta.target(), meta.level(), meta.fields()), (name, target, level, &["n"][..]));
            }
        }
    });
}

/// Logs the spans it makes and closes, and its own drop, under its name.
struct Named {
    name: &'static str,
    log: Arc<Mutex<Vec<String>>>,
}

impl Named {
    fn push(&self, what: String) {
        // Also after a failed assertion poisoned the log: a subscriber kept
        // too long is dropped when the thread ends.
        let mut log = self.log.lock().unwrap_or_else(|e| e.into_inner());
        log.push(format!("{} {what}", self.name));
    }
}

impl Subscriber for Named {
    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        self.push(format!("new {}", attributes.metadata().name()));
        Id::from_u64(1)
    }
    fn event(&self, _: &Event<'_>) {}
    fn close(&self, _: Id) {
        self.push("close".into());
    }
}

impl Drop for Named {
    fn drop(&mut self) {
        self.push("dropped".into());
    }
}

#[test]
fn a_subscriber_goes_when_its_default_ends_though_span_storage_is_reused() {
    let log = Arc::new(Mutex::new(Vec::new()));
    let named = |name| Named { name, log: log.clone() };
    let mark = |what: &str| log.lock().unwrap().push(what.to_string());
    let held = vantel::with_default(named("a"), || {
        vantel::info_span!("a1").in_scope(|| {});
        vantel::with_default(named("b"), || {
            vantel::info_span!("b1").in_scope(|| {});
            drop(vantel::info_span!("b2"));
        });
        mark("b ended");
        // Made in storage that the inner default's spans used.
        vantel::info_span!("a2").in_scope(|| {});
        vantel::info_span!("a3")
    });
    mark("a ended");
    assert!(vantel::info_span!("none").is_disabled(), "no default is in effect any more");
    drop(held);
    mark("a3 dropped");
    vantel::with_default(named("c"), || {
        for _ in 0..3 {
            drop(vantel::info_span!("c1"));
        }
    });
    mark("c ended");
    let expected = [
        "a new a1", "a close", "b new b1", "b close", "b new b2", "b close", "b dropped", "b ended", "a new a2",
        "a close", "a new a3", "a ended", "a close", "a dropped", "a3 dropped", "c new c1", "c close", "c new c1",
        "c close", "c new c1", "c close", "c dropped", "c ended",
    ];
    assert_eq!(*log.lock().unwrap(), expected);
}
