//! Making, entering, exiting and closing spans allocates nothing once a
//! thread has done it before: span storage and the stack of entered spans
//! are reused.

use std::alloc::{GlobalAlloc, Layout, System};
use std::cell::Cell;
use vantel::subscriber::{Attributes, Event, Subscriber};
use vantel::{info_span, Id, Level};

thread_local! {
    /// Allocations made on this thread (other tests' threads count apart).
    static ALLOCATIONS: Cell<u64> = const { Cell::new(0) };
}

struct Counting;

unsafe impl GlobalAlloc for Counting {
    unsafe fn alloc(&self, layout: Layout) -> *mut u8 {
        let _ = ALLOCATIONS.try_with(|n| n.set(n.get() + 1));
        System.alloc(layout)
    }
    unsafe fn dealloc(&self, ptr: *mut u8, layout: Layout) {
        System.dealloc(ptr, layout)
    }
}

#[global_allocator]
static ALLOC: Counting = Counting;

/// Accepts everything and keeps nothing.
struct Keeps;

impl Subscriber for Keeps {
    fn new_span(&self, _: &Attributes<'_>) -> Id {
        Id::from_u64(1)
    }
    fn event(&self, _: &Event<'_>) {}
}

#[vantel::instrument]
fn traced(a: u64, b: &str) -> usize {
    let inner = info_span!("inner", a);
    let _g = inner.enter();
    b.len()
}

fn allocations_of(f: impl FnOnce()) -> u64 {
    let before = ALLOCATIONS.with(Cell::get);
    f();
    ALLOCATIONS.with(Cell::get) - before
}

#[test]
fn spans_allocate_nothing_once_warm() {
    vantel::with_default(Keeps, || {
        let round = |i: u64| {
            assert_eq!(traced(i, "key"), 3);
            let outer = vantel::span!(Level::WARN, "outer", i);
            let entered = outer.entered();
            drop(entered);
        };
        // The first spans of the thread take storage: nodes, stack capacity,
        // each site's cache and metadata.
        round(0);
        let counted = allocations_of(|| {
            for i in 0..100 {
                round(i);
            }
        });
        assert_eq!(counted, 0);
    });
}
