//! Span trees: contextual and explicit parents, follows-from, entering,
//! closing and the current span.

use vantel::{capture, debug_span, error_span, info, info_span, span, trace_span, warn_span, Id, Level, Span};

#[test]
fn contextual_parents_follow_the_entered_spans() {
    let ((), c) = capture::run(|| {
        let root = info_span!("root");
        let _g = root.enter();
        let mid = info_span!("mid");
        mid.in_scope(|| {
            let _leaf = info_span!("leaf");
            info!("in mid");
        });
        // Back in `root` only.
        let _sibling = info_span!("sibling");
        info!("in root");
    });
    let idx = |n| c.span(n).index;
    assert_eq!(c.span("root").parent, None);
    assert_eq!(c.span("mid").parent, Some(idx("root")));
    assert_eq!(c.span("leaf").parent, Some(idx("mid")));
    assert_eq!(c.span("sibling").parent, Some(idx("root")));
    assert_eq!(c.events[0].span, Some(idx("mid")));
    assert_eq!(c.events[1].span, Some(idx("root")));
}

#[test]
fn explicit_parents_of_every_accepted_form() {
    let ((), c) = capture::run(|| {
        let a = info_span!("a");
        let b = info_span!("b");
        let _g = b.enter();
        let id: Id = a.id().unwrap();
        let _root = span!(parent: None, Level::INFO, "root");
        let _by_ref = span!(parent: &a, Level::INFO, "by_ref");
        let _by_opt = span!(parent: a.id(), Level::INFO, "by_opt");
        let _by_id = span!(target: "t", parent: id, Level::INFO, "by_id");
        let _by_id_ref = span!(parent: &id, Level::INFO, "by_id_ref");
        let _short = warn_span!(parent: None, "short");
        let _short_t = error_span!(target: "x", parent: &a, "short_t");
        let _contextual = info_span!("contextual");
        info!(parent: &a, "to a");
        info!(parent: None, "to nobody");
        vantel::event!(target: "t", parent: id, Level::WARN, "to a by id");
    });
    let a = c.span("a").index;
    let b = c.span("b").index;
    for (name, want) in [
        ("root", None),
        ("by_ref", Some(a)),
        ("by_opt", Some(a)),
        ("by_id", Some(a)),
        ("by_id_ref", Some(a)),
        ("short", None),
        ("short_t", Some(a)),
        ("contextual", Some(b)),
    ] {
        assert_eq!(c.span(name).parent, want, "span {name}");
    }
    let spans: Vec<_> = c.events.iter().map(|e| e.span).collect();
    assert_eq!(spans, [Some(a), None, Some(a)]);
    assert_eq!(c.span("short_t").target, "x");
}

#[test]
fn follows_from_accepts_every_cause_form() {
    let ((), c) = capture::run(|| {
        let a = info_span!("a");
        let b = info_span!("b");
        let d = info_span!("d");
        let s = info_span!("s");
        // The shapes a generated `for cause in $causes` loop produces.
        for cause in [&a, &b] {
            s.follows_from(cause);
        }
        #[allow(for_loops_over_fallibles)]
        for cause in Some(d.id().unwrap()) {
            s.follows_from(cause);
        }
        let ids: Vec<Id> = vec![b.id().unwrap(), a.id().unwrap()];
        for cause in ids.iter() {
            s.follows_from(cause);
        }
        let refs = [&a, &d];
        for cause in refs.iter() {
            s.follows_from(cause);
        }
        for cause in ids.iter().collect::<Vec<&Id>>().iter() {
            s.follows_from(cause);
        }
        for cause in ids {
            s.follows_from(cause);
        }
        s.follows_from(d.clone()).follows_from(None).follows_from(Span::none());
        // A disabled span ignores its causes.
        Span::none().follows_from(&a);
    });
    assert_eq!(c.span("s").follows_from, [0, 1, 2, 1, 0, 0, 2, 1, 0, 1, 0, 2]);
    assert!(c.span("a").follows_from.is_empty());
}

#[test]
fn entering_counts_and_guards_dropped_out_of_order() {
    let ((), c) = capture::run(|| {
        let a = info_span!("a");
        let b = info_span!("b");
        let ga = a.enter();
        let gb = b.enter();
        drop(ga); // out of order: `b` stays current
        info!("after a left");
        assert_eq!(Span::current().id(), b.id());
        drop(gb);
        assert!(Span::current().is_disabled());
        for _ in 0..3 {
            a.in_scope(|| {});
        }
        let e = a.clone().entered();
        assert_eq!(Span::current(), a);
        let back = e.exit();
        assert_eq!(back, a);
        assert_ne!(back, b);
    });
    assert_eq!(c.span("a").entered, 5);
    assert_eq!(c.span("b").entered, 1);
    assert_eq!(c.events[0].span, Some(1));
}

#[test]
fn a_span_closes_when_its_last_handle_goes() {
    let ((), c) = capture::run(|| {
        let a = info_span!("a");
        let a2 = a.clone();
        drop(a);
        let b = info_span!("b");
        let guard_span = b.clone();
        let g = guard_span.enter();
        drop(b);
        info!(open = true);
        drop(g);
        drop(guard_span);
        std::mem::forget(a2);
    });
    assert!(!c.span("a").closed, "a clone is still alive");
    assert!(c.span("b").closed);
}

#[test]
fn disabled_spans_are_inert() {
    let ((), c) = capture::Capture::new().max_level(Level::INFO).run(|| {
        let s = debug_span!("off", a = 1);
        assert!(s.is_disabled());
        assert_eq!(s.id(), None);
        assert!(s.metadata().is_none());
        let _g = s.enter();
        s.record("a", 2);
        s.follows_from(&s);
        let child = info_span!("child");
        info!("event");
        assert!(trace_span!("also off").is_disabled());
        drop(child);
    });
    assert_eq!(c.spans.len(), 1);
    assert_eq!(c.span("child").parent, None, "a disabled span is nobody's parent");
    assert_eq!(c.events[0].span, None);
    // With no subscriber at all every span is disabled.
    assert!(info_span!("nobody").is_disabled());
    assert!(Span::current().is_disabled());
}

#[test]
fn spans_keep_their_subscriber_on_other_threads() {
    let ((), c) = capture::run(|| {
        let s = info_span!("shared", n = vantel::field::Empty);
        let s2 = s.clone();
        std::thread::spawn(move || {
            // No subscriber is in effect on this thread, yet the span still
            // belongs to the capture, and while it is entered here so does
            // what is made inside it.
            s2.record("n", 3);
            assert!(info_span!("before").is_disabled());
            s2.in_scope(|| assert!(!info_span!("inside").is_disabled()));
            assert!(info_span!("after").is_disabled());
        })
        .join()
        .unwrap();
    });
    assert_eq!(c.spans.len(), 2);
    assert_eq!(c.span("shared").field("n"), Some("3"));
    assert_eq!(c.span("shared").entered, 1);
    assert_eq!(c.span("inside").parent, Some(0));
}

#[test]
fn a_thread_keeps_the_subscriber_of_its_entered_spans_until_the_last_is_exited() {
    let ((), c) = capture::run(|| {
        let (a, b) = (info_span!("a"), info_span!("b"));
        std::thread::spawn(move || {
            let a = a.entered();
            let b = b.entered();
            // Exited out of order: `b`, still entered, keeps the capture.
            drop(a);
            info!("in b");
            drop(b);
            info!("after both");
            let nested = info_span!("made after both");
            assert!(nested.is_disabled());
        })
        .join()
        .unwrap();
    });
    let seen: Vec<_> = c.events.iter().map(|e| (e.field("message").unwrap(), e.span)).collect();
    assert_eq!(seen, [("in b", Some(c.span("b").index))]);
}

#[test]
fn a_thread_keeps_the_subscriber_of_its_entered_spans_through_nested_exits_in_order() {
    let ((), c) = capture::run(|| {
        let (a, b) = (info_span!("a"), info_span!("b"));
        std::thread::spawn(move || {
            let a = a.entered();
            {
                let _b = b.enter();
                let _c = info_span!("c").entered();
                info!("in c");
            }
            // `b` and `c`, entered above `a`, are exited: `a` keeps the capture.
            info!("in a");
            drop(a);
            info!("after a");
            assert!(info_span!("made after a").is_disabled());
        })
        .join()
        .unwrap();
    });
    let seen: Vec<_> = c.events.iter().map(|e| (e.field("message").unwrap(), e.span)).collect();
    assert_eq!(seen, [("in c", Some(c.span("c").index)), ("in a", Some(c.span("a").index))]);
    assert_eq!(c.span("c").parent, Some(c.span("b").index));
}

#[test]
fn spans_of_an_outer_subscriber_are_not_parents_for_an_inner_one() {
    let ((), outer) = capture::run(|| {
        let o = info_span!("outer");
        let _g = o.enter();
        let ((), inner) = capture::run(|| {
            let _i = info_span!("inner");
            assert!(Span::current().is_disabled());
        });
        assert_eq!(inner.span("inner").parent, None);
        assert_eq!(Span::current(), o);
    });
    assert_eq!(outer.spans.len(), 1);
}

#[test]
fn missing_span_names_are_listed_in_the_panic() {
    let ((), c) = capture::run(|| {
        let _a = info_span!("alpha");
        let _b = info_span!("beta");
    });
    let err = std::panic::catch_unwind(|| c.span("gamma").index).unwrap_err();
    let msg = err.downcast_ref::<String>().unwrap();
    assert!(msg.contains("`gamma`") && msg.contains("[\"alpha\", \"beta\"]"), "{msg}");
}

/// Counts, per span id, how often it was made and closed; ids are never
/// reused, so a double close or a lost close shows.
#[derive(Default)]
struct Closes {
    next: std::sync::atomic::AtomicU64,
    made: std::sync::Mutex<Vec<(u64, String)>>,
    closed: std::sync::Mutex<Vec<u64>>,
}

impl vantel::Subscriber for Closes {
    fn new_span(&self, a: &vantel::subscriber::Attributes<'_>) -> Id {
        let id = self.next.fetch_add(1, std::sync::atomic::Ordering::Relaxed) + 1;
        self.made.lock().unwrap().push((id, format!("{:?}", a.values())));
        Id::from_u64(id)
    }
    fn event(&self, _: &vantel::subscriber::Event<'_>) {}
    fn close(&self, id: Id) {
        self.closed.lock().unwrap().push(id.into_u64());
    }
}

#[test]
fn spans_made_and_released_on_many_threads_close_once_each() {
    let sub = std::sync::Arc::new(Closes::default());
    let handoff = std::sync::Mutex::new(Vec::new());
    vantel::with_default(sub.clone(), || {
        // Spans made here, some released here, some on other threads, some
        // while entered there; storage freed on one thread is reused by
        // another.
        for round in 0..50 {
            let outer = info_span!("outer", round);
            let _g = outer.enter();
            let kept = info_span!("kept", round);
            handoff.lock().unwrap().push(kept.clone());
            drop(kept);
        }
    });
    let spans: Vec<Span> = std::mem::take(&mut *handoff.lock().unwrap());
    std::thread::scope(|s| {
        for chunk in spans.chunks(10) {
            let chunk = chunk.to_vec();
            s.spawn(move || {
                for span in chunk {
                    let again = span.clone();
                    let entered = span.entered();
                    drop(again);
                    drop(entered);
                }
            });
        }
    });
    drop(spans);
    let made = sub.made.lock().unwrap();
    let mut closed = sub.closed.lock().unwrap().clone();
    closed.sort_unstable();
    assert_eq!(made.len(), 100);
    assert_eq!(closed, (1..=100).collect::<Vec<u64>>());
    assert_eq!(made[1], (2, "{\"round\": 0}".to_string()));
}

#[test]
fn a_leaked_guard_leaves_no_current_span_once_the_span_is_gone() {
    let ((), c) = capture::run(|| {
        let leaked = info_span!("leaked");
        std::mem::forget(leaked.enter());
        assert_eq!(Span::current().id(), leaked.id());
        drop(leaked);
        // Its storage is reused by the next span; the stale entry is skipped.
        let next = info_span!("next");
        assert!(Span::current().is_disabled());
        let _g = next.enter();
        assert_eq!(Span::current().id(), next.id());
        let _child = info_span!("child");
    });
    assert!(c.span("leaked").closed);
    assert_eq!(c.span("next").parent, None);
    assert_eq!(c.span("child").parent, Some(c.span("next").index));
}

#[test]
fn spans_released_while_a_thread_ends_close_once_each() {
    thread_local! {
        // Touched before any span is released on the thread, so that it is
        // dropped either before or after the thread's span storage, depending
        // on the order in which the platform runs the destructors.
        static HELD: std::cell::RefCell<Vec<Span>> = const { std::cell::RefCell::new(Vec::new()) };
    }
    let sub = std::sync::Arc::new(Closes::default());
    let on_thread = sub.clone();
    std::thread::spawn(move || {
        HELD.with(|_| ());
        vantel::with_default(on_thread, || {
            for round in 0..3 {
                // Released here: the thread's storage keeps the node.
                drop(info_span!("released", round));
                let held = info_span!("held", round);
                let _g = held.enter();
                HELD.with(|h| h.borrow_mut().push(held.clone()));
            }
        });
    })
    .join()
    .unwrap();
    // Storage the ended thread kept is taken by spans made here.
    vantel::with_default(sub.clone(), || {
        for _ in 0..3 {
            drop(info_span!("after"));
        }
    });
    let mut closed = sub.closed.lock().unwrap().clone();
    closed.sort_unstable();
    assert_eq!(closed, (1..=9).collect::<Vec<u64>>());
}
