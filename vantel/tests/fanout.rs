//! Several outputs at once: each child of a fan-out sees the same spans,
//! under its own ids, with the same parents and fields, minus what its own
//! filter leaves out.

use std::collections::HashMap;
use std::sync::{Arc, Mutex};
use vantel::filter::SubscriberExt as _;
use vantel::subscriber::{Attributes, Event, Fanout, Record};
use vantel::{Id, Level, Metadata, Subscriber};

/// Records what it is told, in its own words: spans by name, ids of its own
/// (starting at `base`), so that a call with an id it never gave shows up.
struct Recorder {
    base: u64,
    max: Level,
    state: Mutex<State>,
}

#[derive(Default)]
struct State {
    names: HashMap<u64, String>,
    log: Vec<String>,
}

impl Recorder {
    fn new(base: u64, max: Level) -> Arc<Recorder> {
        Arc::new(Recorder { base, max, state: Mutex::default() })
    }
    fn log(&self) -> Vec<String> {
        self.state.lock().unwrap().log.clone()
    }
    fn name(state: &State, id: &Id) -> String {
        state.names.get(&id.into_u64()).cloned().unwrap_or_else(|| format!("unknown id {}", id.into_u64()))
    }
}

impl Subscriber for Recorder {
    fn enabled(&self, m: &Metadata) -> bool {
        m.level() <= self.max
    }
    fn max_level(&self) -> Option<Level> {
        Some(self.max)
    }
    fn new_span(&self, a: &Attributes<'_>) -> Id {
        let mut s = self.state.lock().unwrap();
        let id = self.base + s.names.len() as u64;
        let parent = a.parent().map_or("none".to_string(), |p| Self::name(&s, p));
        s.names.insert(id, a.metadata().name().to_string());
        s.log.push(format!("new {} {:?} parent {parent}", a.metadata().name(), a.values()));
        Id::from_u64(id)
    }
    fn record(&self, id: &Id, r: &Record<'_>) {
        let mut s = self.state.lock().unwrap();
        let line = format!("record {} {:?}", Self::name(&s, id), r.values());
        s.log.push(line);
    }
    fn record_follows_from(&self, id: &Id, cause: &Id) {
        let mut s = self.state.lock().unwrap();
        let line = format!("{} follows {}", Self::name(&s, id), Self::name(&s, cause));
        s.log.push(line);
    }
    fn event(&self, e: &Event<'_>) {
        let mut s = self.state.lock().unwrap();
        let parent = e.parent().map_or("none".to_string(), |p| Self::name(&s, p));
        s.log.push(format!("event {:?} in {parent}", e.values()));
    }
    fn enter(&self, id: &Id) {
        let mut s = self.state.lock().unwrap();
        let line = format!("enter {}", Self::name(&s, id));
        s.log.push(line);
    }
    fn exit(&self, id: &Id) {
        let mut s = self.state.lock().unwrap();
        let line = format!("exit {}", Self::name(&s, id));
        s.log.push(line);
    }
    fn close(&self, id: Id) {
        let mut s = self.state.lock().unwrap();
        let line = format!("close {}", Self::name(&s, &id));
        s.log.push(line);
    }
}

fn program() {
    let root = vantel::info_span!("root", n = 1);
    let _r = root.enter();
    let mid = vantel::debug_span!("mid", late = vantel::field::Empty);
    let _m = mid.enter();
    mid.record("late", "set");
    vantel::debug!("in mid");
    let leaf = vantel::info_span!("leaf");
    leaf.follows_from(&root);
    leaf.follows_from(&mid);
    leaf.in_scope(|| vantel::info!(k = "v", "in leaf"));
    vantel::info!(parent: None, "orphan");
}

#[test]
fn each_child_sees_a_consistent_tree_under_its_own_ids() {
    let all = Recorder::new(100, Level::TRACE);
    let info = Recorder::new(500, Level::INFO);
    vantel::with_default(Fanout::new().with(all.clone()).with(info.clone()), program);
    assert_eq!(
        all.log(),
        [
            "new root {\"n\": 1} parent none",
            "enter root",
            "new mid {} parent root",
            "enter mid",
            "record mid {\"late\": \"set\"}",
            "event {\"message\": in mid} in mid",
            "new leaf {} parent mid",
            "leaf follows root",
            "leaf follows mid",
            "enter leaf",
            "event {\"k\": \"v\", \"message\": in leaf} in leaf",
            "exit leaf",
            "event {\"message\": orphan} in none",
            "close leaf",
            "exit mid",
            "close mid",
            "exit root",
            "close root",
        ]
    );
    // Without the debug span, its child hangs from the nearest ancestor.
    assert_eq!(
        info.log(),
        [
            "new root {\"n\": 1} parent none",
            "enter root",
            "new leaf {} parent root",
            "leaf follows root",
            "enter leaf",
            "event {\"k\": \"v\", \"message\": in leaf} in leaf",
            "exit leaf",
            "event {\"message\": orphan} in none",
            "close leaf",
            "exit root",
            "close root",
        ]
    );
}

#[test]
fn the_level_of_a_fanout_is_the_most_verbose_childs() {
    let cases: &[(&[Option<Level>], Option<Level>)] = &[
        (&[], None),
        (&[Some(Level::INFO)], Some(Level::INFO)),
        (&[Some(Level::WARN), Some(Level::DEBUG), None], Some(Level::DEBUG)),
        (&[None, None], None),
    ];
    for (levels, want) in cases {
        let mut fanout = Fanout::new();
        for level in *levels {
            fanout = fanout.with(vantel::fmt::builder().with_max_level(*level).with_writer(std::io::sink()).build());
        }
        assert_eq!(fanout.max_level(), *want, "{levels:?}");
        vantel::with_default(fanout, || {
            for l in Level::ALL {
                assert_eq!(vantel::level_enabled!(l), Some(l) <= *want, "{levels:?} at {l}");
            }
        });
    }
}

#[test]
fn children_filter_on_their_own() {
    let web = Recorder::new(1, Level::TRACE);
    let db = Recorder::new(1, Level::TRACE);
    let fanout = Fanout::new()
        .with(web.clone().with_filter("off,web=debug".parse().unwrap()))
        .with(db.clone().with_filter("off,db=trace".parse().unwrap()));
    vantel::with_default(fanout, || {
        vantel::debug!(target: "web", "w");
        vantel::trace!(target: "db::pool", "d");
        vantel::trace!(target: "web", "neither");
        vantel::info!(target: "other", "neither");
    });
    assert_eq!(web.log(), ["event {\"message\": w} in none"]);
    assert_eq!(db.log(), ["event {\"message\": d} in none"]);
}

#[test]
fn spans_from_many_threads_keep_their_ids_apart() {
    let a = Recorder::new(1, Level::TRACE);
    let b = Recorder::new(1_000_000, Level::TRACE);
    let fanout = Arc::new(Fanout::new().with(a.clone()).with(b.clone()));
    std::thread::scope(|scope| {
        for t in 0..4 {
            let fanout = fanout.clone();
            scope.spawn(move || {
                vantel::with_default(fanout, || {
                    for i in 0..50 {
                        let outer = vantel::info_span!("outer", t, i);
                        outer.in_scope(|| vantel::info_span!("inner", t, i).in_scope(|| vantel::info!(t, i)));
                    }
                })
            });
        }
    });
    for log in [a.log(), b.log()] {
        assert_eq!(log.iter().filter(|l| l.starts_with("new inner") && l.ends_with("parent outer")).count(), 200);
        assert_eq!(log.iter().filter(|l| l.starts_with("event") && l.ends_with("in inner")).count(), 200);
        assert!(!log.iter().any(|l| l.contains("unknown")), "a child got an id it never gave");
    }
}

#[test]
fn many_children_all_see_the_same_tree() {
    // More children than the fan-out keeps ids for in place.
    let recorders: Vec<Arc<Recorder>> = (0..11).map(|i| Recorder::new(1 + i * 1000, Level::TRACE)).collect();
    let fanout = recorders.iter().fold(Fanout::new(), |f, r| f.with(r.clone()));
    vantel::with_default(fanout, program);
    let first = recorders[0].log();
    assert_eq!(first.len(), 18, "{first:?}");
    for r in &recorders[1..] {
        assert_eq!(r.log(), first);
    }
}
