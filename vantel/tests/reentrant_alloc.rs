//! An allocator that makes and enters spans itself, called while the span
//! stack of its thread grows: the spans entered around it keep their places;
//! and one that records an event while the runtime makes a site's cache.

use std::alloc::{GlobalAlloc, Layout, System};
use std::cell::Cell;
use vantel::{capture, info_span, Span};

thread_local! {
    /// Set: the next allocation on this thread enters a span.
    static ARMED: Cell<bool> = const { Cell::new(false) };
    /// Set: the next allocation on this thread records an event.
    static EVENT_ARMED: Cell<bool> = const { Cell::new(false) };
}

struct Entering;

unsafe impl GlobalAlloc for Entering {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        if ARMED.try_with(|a| a.replace(false)).unwrap_or(false) {
            let inside = info_span!("inside allocator");
            let _g = inside.enter();
            // A span entered within the allocator is the current one there.
            assert_eq!(Span::current().id(), inside.id());
        }
        if EVENT_ARMED.try_with(|a| a.replace(false)).unwrap_or(false) {
            vantel::info!("from allocator");
        }
        System.alloc(layout)
    }
    unsafe fn dealloc(&self, ptr: *mut u8, layout: Layout) {
        System.dealloc(ptr, layout)
    }
}

#[global_allocator]
static ALLOC: Entering = Entering;

#[test]
fn an_allocator_entering_spans_while_the_stack_grows() {
    let ((), c) = capture::run(|| {
        let mut spans = Vec::new();
        let mut guards = Vec::new();
        let names = ["s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"];
        // Made first, so that only the stack allocates while they are entered.
        for name in names {
            spans.push(info_span!("s", which = name));
        }
        guards.reserve(names.len());
        for span in &spans {
            // Every entry may be the one that grows the stack.
            ARMED.with(|a| a.set(true));
            guards.push(span.enter());
            ARMED.with(|a| a.set(false));
            assert_eq!(Span::current().id(), span.id());
        }
        let _child = info_span!("child");
        drop(guards);
        assert!(Span::current().is_disabled());
    });
    let innermost = c.spans.iter().rfind(|s| s.name == "s").unwrap().index;
    assert_eq!(c.span("child").parent, Some(innermost));
    // The stack grew at least once with the allocator entering a span.
    assert!(c.spans.iter().any(|s| s.name == "inside allocator"));
}

#[test]
fn an_allocator_recording_while_a_site_is_made() {
    let (done, finished) = std::sync::mpsc::channel();
    std::thread::spawn(move || {
        let ((), c) = capture::run(|| {
            // The first call of this site makes its cache, which allocates:
            // the allocator's event comes back into the runtime meanwhile.
            EVENT_ARMED.with(|a| a.set(true));
            let _fresh = info_span!("fresh site");
            EVENT_ARMED.with(|a| a.set(false));
            // Outside a site's making, the allocator's event is recorded.
            EVENT_ARMED.with(|a| a.set(true));
            drop(Vec::<u8>::with_capacity(64));
            EVENT_ARMED.with(|a| a.set(false));
        });
        let _ = done.send(c);
    });
    let c = finished
        .recv_timeout(std::time::Duration::from_secs(60))
        .expect("the runtime waited for itself while making a site");
    assert!(c.spans.iter().any(|s| s.name == "fresh site"));
    assert_eq!(c.events.iter().filter(|e| e.field("message") == Some("from allocator")).count(), 1);
}
