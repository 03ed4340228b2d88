//! The global default subscriber. One test only: the global default can be
//! set once per process.

use std::sync::{Arc, Mutex};
use vantel::field::{Field, Visit};
use vantel::subscriber::{Attributes, Event, Subscriber};
use vantel::{capture, info, level_enabled, Id, Level};

#[derive(Default)]
struct Messages(Mutex<Vec<String>>);

struct Global(Arc<Messages>);

struct MessageText(String);
impl Visit for MessageText {
    fn record_debug(&mut self, field: &Field, value: &dyn std::fmt::Debug) {
        if field.name() == "message" {
            self.0 = format!("{value:?}");
        }
    }
}

impl Subscriber for Global {
    fn max_level(&self) -> Option<Level> {
        Some(Level::INFO)
    }
    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        self.0 .0.lock().unwrap().push(format!("span {}", attributes.metadata().name()));
        Id::from_u64(1)
    }
    fn event(&self, event: &Event<'_>) {
        let mut m = MessageText(String::new());
        event.values().record(&mut m);
        self.0 .0.lock().unwrap().push(m.0);
    }
}

struct Second;
impl Subscriber for Second {
    fn new_span(&self, _: &Attributes<'_>) -> Id {
        unreachable!("never installed")
    }
    fn event(&self, _: &Event<'_>) {
        unreachable!("never installed")
    }
}

#[test]
fn the_global_default_is_set_once_and_yields_to_scoped_ones() {
    assert!(!level_enabled!(Level::ERROR));
    info!("before: lost");

    let messages = Arc::new(Messages::default());
    vantel::set_global_default(Global(messages.clone())).unwrap();
    let again = vantel::set_global_default(Second);
    assert_eq!(again.unwrap_err().to_string(), "a global default subscriber has already been set");

    assert!(level_enabled!(Level::INFO));
    assert!(!level_enabled!(Level::DEBUG));
    info!("main");
    vantel::info_span!("g1").in_scope(|| {});
    vantel::debug!("too verbose");
    std::thread::spawn(|| info!("other thread")).join().unwrap();

    // A scoped default wins on its thread, and the global one is back after.
    // Spans too, though their storage was last used by a global one.
    let ((), scoped) = capture::run(|| {
        assert!(level_enabled!(Level::TRACE));
        info!("scoped");
        vantel::info_span!("s1").in_scope(|| {});
    });
    assert_eq!(scoped.events.len(), 1);
    assert_eq!(scoped.spans.len(), 1);
    assert!(!level_enabled!(Level::DEBUG), "the scoped maximum level no longer applies");
    info!("after");
    vantel::info_span!("g2").in_scope(|| {});

    assert_eq!(*messages.0.lock().unwrap(), ["main", "span g1", "other thread", "after", "span g2"]);
}
