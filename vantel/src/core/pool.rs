//! Shared handles to open spans, in storage that is recycled and never
//! freed: once a thread has closed a span, making the next one does not
//! allocate.
//!
//! A handle is a reference-counted pointer like `Arc`, but a released node
//! goes to a free list of the thread that released it instead of back to the
//! allocator (past a bound, and when the thread ends, to a list shared by all
//! threads). Because node memory stays a node forever, a [`Weak`] reference,
//! which counts nothing, can be checked and upgraded at any time: a node
//! carries a generation that changes whenever it is reused.
//!
//! A node freed onto its thread's list keeps the dispatch of its span in
//! place when that is the subscriber in effect on the thread: the thread's
//! scoped default, or the global subscriber when it has none. The next span
//! made there takes it over, without looking the subscriber up again and
//! without counting one more reference to a scoped one (nor one less when the
//! span closes). The kept dispatches of a scoped default are dropped when the
//! default ends, so its subscriber still goes when the last default or span
//! holding it goes, not later.

use crate::core::dispatch::{Dispatch, Scope};
use crate::core::local;
use crate::core::span::Inner;
use core::cell::Cell;
use core::mem::MaybeUninit;
use core::ptr::{self, NonNull};
use core::sync::atomic::{fence, AtomicU64, AtomicUsize, Ordering};
use std::sync::Mutex;

struct Node {
    refs: AtomicUsize,
    /// Changes each time the node is taken for a new span.
    generation: AtomicU64,
    /// Initialised while a handle refers to the node. While the node is free,
    /// its `dispatch` alone is initialised when `kept` says so.
    value: MaybeUninit<Inner>,
    /// The next free node, while this one is free.
    next: *mut Node,
    /// Whether the dispatch of a free node is initialised.
    kept: bool,
}

/// The count of a node. Only the field is borrowed, never the whole node:
/// another thread may be writing the node's value or link meanwhile.
#[inline(always)]
fn refs<'a>(node: NonNull<Node>) -> &'a AtomicUsize {
    // SAFETY: node memory is never freed, and an atomic may be shared.
    unsafe { &*ptr::addr_of!((*node.as_ptr()).refs) }
}

/// The generation of a node, borrowed alone as [`refs`] is.
#[inline(always)]
fn generation<'a>(node: NonNull<Node>) -> &'a AtomicU64 {
    // SAFETY: as for `refs`.
    unsafe { &*ptr::addr_of!((*node.as_ptr()).generation) }
}

/// What only the owner of a free node (the list that holds it, or the
/// thread that took it) uses: its link, whether it keeps a dispatch, and
/// where that dispatch is.
///
/// # Safety
///
/// The caller owns the free node, and uses the references only while it
/// does.
#[inline(always)]
unsafe fn parts<'a>(node: NonNull<Node>) -> (&'a mut *mut Node, &'a mut bool, *mut Dispatch) {
    let n = node.as_ptr();
    let value = ptr::addr_of_mut!((*n).value) as *mut Inner;
    (&mut *ptr::addr_of_mut!((*n).next), &mut *ptr::addr_of_mut!((*n).kept), ptr::addr_of_mut!((*value).dispatch))
}

/// Moves the kept dispatch out of a free node, if it keeps one.
///
/// # Safety
///
/// The caller owns the free node.
#[inline]
unsafe fn unkeep(node: NonNull<Node>) -> Option<Dispatch> {
    let (_, kept, dispatch) = parts(node);
    core::mem::replace(kept, false).then(|| ptr::read(dispatch))
}

/// Free nodes kept per thread at most.
const KEEP: usize = 64;

/// A thread's free nodes, in its hot-path state (see `local.rs`). A node
/// on it keeps only the dispatch in effect on the thread: the scoped
/// default's, or when there is none the global one. A kept dispatch of an
/// outer default that a nested one hides is dropped when its node is taken,
/// and those of a default that ends are dropped then (see [`scope_ended`]).
pub(crate) struct FreeList {
    head: Cell<*mut Node>,
    /// How many more nodes the list takes: [`KEEP`] less the nodes on it
    /// while it is `OPEN`, 0 otherwise; so giving a node back asks one
    /// thing of the list.
    room: Cell<usize>,
    /// `UNREGISTERED` until the list first keeps a node, then `OPEN` once
    /// `FREE_OWNER` is registered to empty it when the thread ends, and
    /// `CLOSED` from then on (or when that cannot be arranged): nodes given
    /// back then go to the shared list.
    state: Cell<u8>,
}

const UNREGISTERED: u8 = 0;
const OPEN: u8 = 1;
const CLOSED: u8 = 2;

impl FreeList {
    pub(crate) const fn new() -> FreeList {
        FreeList { head: Cell::new(ptr::null_mut()), room: Cell::new(0), state: Cell::new(UNREGISTERED) }
    }
}

/// Whether `dispatch` is the one in effect on a thread of this scope.
#[inline(always)]
fn in_effect(scope: &Scope, dispatch: &Dispatch) -> bool {
    let serial = scope.serial();
    if serial == 0 {
        dispatch.is_global()
    } else {
        dispatch.serial() == serial
    }
}

/// Free nodes that no thread keeps: beyond a thread's bound, and those of
/// threads that ended. They keep no dispatch.
struct Shared(Vec<NonNull<Node>>);

// SAFETY: free nodes are owned by whichever list holds them.
unsafe impl Send for Shared {}

static SHARED: Mutex<Shared> = Mutex::new(Shared(Vec::new()));

fn shared() -> std::sync::MutexGuard<'static, Shared> {
    crate::core::lock(&SHARED)
}

/// Empties this thread's list when the thread ends.
struct FreeOwner;

impl Drop for FreeOwner {
    fn drop(&mut self) {
        local::with(|l| l.free.close());
    }
}

impl FreeList {
    /// Hands every node to the shared list, dropping the dispatches they
    /// keep, and keeps no node from now on.
    fn close(&self) {
        self.state.set(CLOSED);
        self.room.set(0);
        let mut kept = Vec::new();
        let mut nodes = Vec::new();
        let mut node = self.head.replace(ptr::null_mut());
        while let Some(n) = NonNull::new(node) {
            // SAFETY: nodes on the list are valid and owned by the list.
            unsafe {
                node = *parts(n).0;
                kept.extend(unkeep(n));
            }
            nodes.push(n);
        }
        shared().0.extend(nodes);
        // Outside the lock: dropping one may run a subscriber's drop code.
        drop(kept);
    }
}

thread_local! {
    /// Registered when this thread's list first keeps a node, to empty it
    /// when the thread ends.
    static FREE_OWNER: FreeOwner = const { FreeOwner };
}

/// Takes the node on top of this thread's list if it keeps the dispatch in
/// effect here: what making a span usually finds.
#[inline(always)]
fn take_kept() -> Option<NonNull<Node>> {
    local::with(|l| {
        let list = &l.free;
        let node = NonNull::new(list.head.get())?;
        // SAFETY: nodes on the list are valid and owned by the list; a kept
        // dispatch is initialised. The node is handed over only when taken.
        let (next, kept, dispatch) = unsafe { parts(node) };
        if !*kept || !in_effect(&l.scope, unsafe { &*dispatch }) {
            return None;
        }
        list.head.set(*next);
        list.room.set(list.room.get() + 1);
        Some(node)
    })
}

/// Takes a node off this thread's list, else off the shared one; with
/// whether its dispatch is kept, and then the one in effect here.
#[inline]
fn take_free() -> Option<(NonNull<Node>, bool)> {
    let local = local::with(|l| {
        let list = &l.free;
        let node = NonNull::new(list.head.get())?;
        // SAFETY: nodes on the list are valid and owned by the list, which
        // hands this one over.
        let (next, kept, dispatch) = unsafe { parts(node) };
        list.head.set(*next);
        list.room.set(list.room.get() + 1);
        // SAFETY: a kept dispatch is initialised.
        Some((node, !*kept || in_effect(&l.scope, unsafe { &*dispatch })))
    });
    match local {
        Some((node, true)) => {
            // SAFETY: the node is this thread's now.
            Some((node, unsafe { *parts(node).1 }))
        }
        Some((node, false)) => {
            // Kept under an outer default that a nested one hides now; that
            // outer default still holds its subscriber.
            // SAFETY: the node is this thread's now.
            drop(unsafe { unkeep(node) });
            Some((node, false))
        }
        None => shared().0.pop().map(|node| (node, false)),
    }
}

/// Puts a free node back on this thread's list, or on the shared one when
/// this thread's is full or the thread is ending. A dispatch that the node
/// keeps stays with it if it is the one in effect here, and is dropped
/// otherwise, once the node is back.
#[inline(always)]
fn give_back(node: NonNull<Node>) {
    let done = local::with(|l| {
        let list = &l.free;
        // SAFETY: the node is owned by the caller; a kept dispatch is
        // initialised.
        let (next, kept, dispatch) = unsafe { parts(node) };
        if list.room.get() == 0 || (*kept && !in_effect(&l.scope, unsafe { &*dispatch })) {
            return false;
        }
        *next = list.head.get();
        list.head.set(node.as_ptr());
        list.room.set(list.room.get() - 1);
        true
    });
    if !done {
        give_back_slowly(node);
    }
}

/// [`give_back`] for a node whose dispatch is to be dropped, or that goes to
/// the shared list.
#[cold]
#[inline(never)]
fn give_back_slowly(node: NonNull<Node>) {
    // SAFETY: the node is still the caller's: it is on no list.
    let rest = unsafe { unkeep(node) };
    if local::with(|l| l.free.state.get()) == UNREGISTERED {
        // Nodes kept here must go to the shared list when the thread ends.
        let open = FREE_OWNER.try_with(|_| ()).is_ok();
        local::with(|l| {
            // Nothing is on the list before it is open.
            l.free.state.set(if open { OPEN } else { CLOSED });
            l.free.room.set(if open { KEEP } else { 0 });
        });
    }
    let on_list = local::with(|l| {
        let list = &l.free;
        if list.room.get() == 0 {
            return false;
        }
        // SAFETY: as above; it keeps no dispatch now.
        let next = unsafe { parts(node).0 };
        *next = list.head.get();
        list.head.set(node.as_ptr());
        list.room.set(list.room.get() - 1);
        true
    });
    if !on_list {
        shared().0.push(node);
    }
    // The node is back: a subscriber's drop code run here may take it.
    drop(rest);
}

/// A scoped default of this thread, of serial `ended`, has just ended: the
/// dispatches of it that free nodes keep are dropped here.
pub(crate) fn scope_ended(ended: u64) {
    let ended_kept = local::with(|l| {
        let mut found = Vec::new();
        let mut node = l.free.head.get();
        while let Some(n) = NonNull::new(node) {
            // SAFETY: nodes on the list are valid and owned by the list; a
            // kept dispatch is initialised.
            unsafe {
                let (next, kept, dispatch) = parts(n);
                node = *next;
                if *kept && (*dispatch).serial() == ended {
                    found.extend(unkeep(n));
                }
            }
        }
        found
    });
    // Outside the walk: dropping one may run a subscriber's drop code, which
    // may make spans.
    drop(ended_kept);
}

/// A shared handle to an open span.
pub(crate) struct Handle(NonNull<Node>);

// SAFETY: a handle gives shared access to an `Inner`, which is `Send` and
// `Sync`; the count is atomic and the free-list link is only used by the
// thread that holds the freed node.
unsafe impl Send for Handle {}
unsafe impl Sync for Handle {}

// What the two impls above rely on.
const _: () = {
    const fn send_and_sync<T: Send + Sync>() {}
    send_and_sync::<Inner>()
};

/// A node taken for a span that is being made. It holds the span's
/// dispatch already, and is given back unless it is filled (a subscriber's
/// `new_span` may panic in between).
pub(crate) struct Slot(NonNull<Node>);

impl Slot {
    /// A free node holding the dispatch in effect here: the one it kept, or
    /// else the one `current` finds (`None` when it finds none).
    pub(crate) fn take(current: fn() -> Option<Dispatch>) -> Option<Slot> {
        let (node, kept) = take_free().unwrap_or_else(|| {
            let node = Box::new(Node {
                refs: AtomicUsize::new(0),
                generation: AtomicU64::new(0),
                value: MaybeUninit::uninit(),
                next: ptr::null_mut(),
                kept: false,
            });
            // SAFETY: `Box::into_raw` never returns null.
            (unsafe { NonNull::new_unchecked(Box::into_raw(node)) }, false)
        });
        if !kept {
            let Some(dispatch) = current() else {
                give_back(node);
                return None;
            };
            // SAFETY: the node is ours and keeps no dispatch.
            unsafe {
                let (_, kept, place) = parts(node);
                place.write(dispatch);
                *kept = true;
            }
        }
        Some(Slot(node))
    }

    /// The node on top of this thread's list, if it keeps the dispatch in
    /// effect here: what making a span usually finds.
    #[inline(always)]
    pub(crate) fn take_kept() -> Option<Slot> {
        take_kept().map(Slot)
    }

    /// The dispatch the node holds.
    #[inline]
    pub(crate) fn dispatch(&self) -> &Dispatch {
        // SAFETY: the slot owns the free node, whose dispatch is initialised.
        unsafe { &*parts(self.0).2 }
    }

    /// Makes the span of `id` and `metadata` with the dispatch the node
    /// holds, and returns the first handle to it.
    #[inline]
    pub(crate) fn fill(self, id: crate::Id, metadata: &'static crate::Metadata) -> Handle {
        let node = self.0;
        core::mem::forget(self);
        // SAFETY: the node is free and ours: no handle refers to it. Its
        // dispatch is initialised and the rest of its value is written here,
        // so the whole value is initialised before the count is 1.
        unsafe {
            let (_, kept, _) = parts(node);
            *kept = false;
            let n = node.as_ptr();
            // Only this thread writes the generation of a free node.
            (*n).generation.store((*n).generation.load(Ordering::Relaxed) + 1, Ordering::Relaxed);
            Inner::fill((*n).value.as_mut_ptr(), id, metadata);
            (*n).refs.store(1, Ordering::Release);
        }
        Handle(node)
    }
}

impl Drop for Slot {
    fn drop(&mut self) {
        give_back(self.0);
    }
}

impl Handle {
    /// A reference to this span that keeps nothing alive.
    #[inline]
    pub(crate) fn weak(&self) -> Weak {
        Weak { node: self.0, generation: generation(self.0).load(Ordering::Relaxed) }
    }
}

/// A reference to a span that keeps nothing alive; see [`Weak::upgrade`].
#[derive(Clone, Copy, PartialEq, Eq)]
pub(crate) struct Weak {
    node: NonNull<Node>,
    generation: u64,
}

impl Weak {
    /// Whether the span is still open; a hint, for a span that this thread
    /// does not hold.
    #[inline]
    pub(crate) fn is_open(&self) -> bool {
        refs(self.node).load(Ordering::Relaxed) != 0 && generation(self.node).load(Ordering::Relaxed) == self.generation
    }

    /// A handle to the span, if it is still open.
    pub(crate) fn upgrade(&self) -> Option<Handle> {
        let count = refs(self.node);
        let mut now = count.load(Ordering::Relaxed);
        loop {
            if now == 0 {
                return None;
            }
            match count.compare_exchange_weak(now, now + 1, Ordering::Acquire, Ordering::Relaxed) {
                Ok(_) => break,
                Err(seen) => now = seen,
            }
        }
        // Counted now; still the same span?
        let handle = Handle(self.node);
        (generation(self.node).load(Ordering::Acquire) == self.generation).then_some(handle)
    }
}

impl core::ops::Deref for Handle {
    type Target = Inner;

    #[inline]
    fn deref(&self) -> &Inner {
        // SAFETY: the value is initialised while this handle lives.
        unsafe { self.0.as_ref().value.assume_init_ref() }
    }
}

impl Clone for Handle {
    #[inline]
    fn clone(&self) -> Handle {
        let old = refs(self.0).fetch_add(1, Ordering::Relaxed);
        if old > isize::MAX as usize {
            std::process::abort();
        }
        Handle(self.0)
    }
}

impl Drop for Handle {
    #[inline]
    fn drop(&mut self) {
        if refs(self.0).fetch_sub(1, Ordering::Release) != 1 {
            return;
        }
        // The last handle: see every other handle's writes before dropping.
        fence(Ordering::Acquire);
        release(self.0);
    }
}

/// Closes the span of a node that no handle refers to any more, and hands
/// the node back, keeping the span's dispatch. Inline: dropping the last
/// handle is the end of every span (`Span`'s drop, out of line, holds the one
/// copy that runs), and a call more there costs about a nanosecond.
#[inline(always)]
fn release(node: NonNull<Node>) {
    /// Drops the value if `close` panics, as dropping it whole would; the
    /// node is then not reused.
    struct Unwinding(*mut Inner);
    impl Drop for Unwinding {
        fn drop(&mut self) {
            // SAFETY: the value is initialised and dropped only here.
            unsafe { ptr::drop_in_place(self.0) }
        }
    }
    // SAFETY: no handle refers to the node, so it and its value are this
    // function's alone: the span is closed, and then only the dispatch (the
    // one part of the value that needs dropping) counts as initialised.
    unsafe {
        let value = (*node.as_ptr()).value.as_mut_ptr();
        let unwinding = Unwinding(value);
        (*value).close();
        core::mem::forget(unwinding);
        *parts(node).1 = true;
    }
    give_back(node);
}

#[cfg(test)]
mod tests {
    use super::{parts, KEEP};
    use crate::core::local;
    use crate::core::span::Parent;
    use crate::subscriber::{Attributes, Event, Subscriber};
    use crate::{Id, Kind, Level, Metadata, Span};
    use core::ptr::NonNull;

    struct Keeps;

    impl Subscriber for Keeps {
        fn new_span(&self, _: &Attributes<'_>) -> Id {
            Id::from_u64(1)
        }
        fn event(&self, _: &Event<'_>) {}
    }

    static META: Metadata = Metadata::new("s", "t", Level::INFO, Kind::SPAN, &[]);

    /// The nodes on this thread's list, and the room it says it has left.
    fn list() -> (usize, usize) {
        local::with(|l| {
            let (mut nodes, mut node) = (0, l.free.head.get());
            while let Some(n) = NonNull::new(node) {
                nodes += 1;
                // SAFETY: nodes on the list are valid and owned by the list.
                node = unsafe { *parts(n).0 };
            }
            (nodes, l.free.room.get())
        })
    }

    #[test]
    fn a_thread_keeps_at_most_keep_free_nodes() {
        crate::with_default(Keeps, || {
            for made in [1, KEEP, 3 * KEEP] {
                let spans: Vec<Span> = (0..made).map(|_| Span::__new(&META, Parent::Contextual, &[])).collect();
                assert!(spans.iter().all(|s| !s.is_disabled()));
                drop(spans);
                let kept = made.min(KEEP);
                assert_eq!(list(), (kept, KEEP - kept), "after {made} spans at once");
            }
        });
    }
}
