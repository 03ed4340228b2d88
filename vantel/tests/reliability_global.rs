//! `set_global_default` while other threads log: a thread that finds the
//! global subscriber in place (its own installation lost the race) must
//! find the levels raised too, or the events it makes right after are
//! lost. A global subscriber is set once per process, so the race runs in
//! many child processes.

mod isolated;

use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Arc, Barrier};
use std::time::Duration;
use vantel::subscriber::{Attributes, Event, Subscriber};
use vantel::{Id, Level};

#[derive(Default)]
struct Count(AtomicU64);

impl Subscriber for Count {
    fn max_level(&self) -> Option<Level> {
        Some(Level::INFO)
    }
    fn new_span(&self, _: &Attributes<'_>) -> Id {
        Id::from_u64(1)
    }
    fn event(&self, _: &Event<'_>) {
        self.0.fetch_add(1, Ordering::Relaxed);
    }
}

const THREADS: usize = 8;

#[test]
fn first_event_after_installing_is_kept() {
    isolated::isolated_repeatedly("first_event_after_installing_is_kept", 200, Duration::from_secs(20), || {
        let count = Arc::new(Count::default());
        let start = Barrier::new(THREADS);
        std::thread::scope(|s| {
            for _ in 0..THREADS {
                s.spawn(|| {
                    start.wait();
                    // Each thread installs, as a per-test init does; all but
                    // one find the global subscriber already there.
                    let _ = vantel::set_global_default(count.clone());
                    vantel::info!("first line");
                });
            }
        });
        assert_eq!(count.0.load(Ordering::Relaxed), THREADS as u64, "events made after installing were lost");
    });
}
