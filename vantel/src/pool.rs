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

use crate::span::Inner;
use core::cell::Cell;
use core::mem::MaybeUninit;
use core::ptr::{self, NonNull};
use core::sync::atomic::{fence, AtomicU64, AtomicUsize, Ordering};
use std::sync::Mutex;

struct Node {
    refs: AtomicUsize,
    /// Changes each time the node is taken for a new span.
    generation: AtomicU64,
    /// Initialised while a handle refers to the node.
    value: MaybeUninit<Inner>,
    /// The next free node, while this one is free.
    next: *mut Node,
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

/// Free nodes kept per thread at most.
const KEEP: usize = 64;

struct FreeList {
    head: Cell<*mut Node>,
    len: Cell<usize>,
}

/// Free nodes that no thread keeps: beyond a thread's bound, and those of
/// threads that ended.
struct Shared(Vec<NonNull<Node>>);

// SAFETY: free nodes are owned by whichever list holds them.
unsafe impl Send for Shared {}

static SHARED: Mutex<Shared> = Mutex::new(Shared(Vec::new()));

fn shared() -> std::sync::MutexGuard<'static, Shared> {
    crate::lock(&SHARED)
}

impl Drop for FreeList {
    fn drop(&mut self) {
        let mut shared = shared();
        let mut node = self.head.replace(ptr::null_mut());
        while let Some(n) = NonNull::new(node) {
            // SAFETY: nodes on the list are valid and owned by the list.
            node = unsafe { n.as_ref().next };
            shared.0.push(n);
        }
    }
}

thread_local! {
    static FREE: FreeList = const { FreeList { head: Cell::new(ptr::null_mut()), len: Cell::new(0) } };
}

fn take_free() -> Option<NonNull<Node>> {
    let local = FREE.try_with(|list| {
        let node = NonNull::new(list.head.get())?;
        // SAFETY: nodes on the list are valid and owned by the list.
        list.head.set(unsafe { node.as_ref().next });
        list.len.set(list.len.get() - 1);
        Some(node)
    });
    match local {
        Ok(Some(node)) => Some(node),
        _ => shared().0.pop(),
    }
}

/// Puts a node whose value was dropped back on this thread's list, or on the
/// shared one when this thread's is full or the thread is ending.
fn give_back(node: NonNull<Node>) {
    let kept = FREE.try_with(|list| {
        if list.len.get() >= KEEP {
            return false;
        }
        // SAFETY: the node is owned by the caller, which hands it over.
        unsafe { (*node.as_ptr()).next = list.head.get() };
        list.head.set(node.as_ptr());
        list.len.set(list.len.get() + 1);
        true
    });
    if kept != Ok(true) {
        shared().0.push(node);
    }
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

impl Handle {
    pub(crate) fn new(value: Inner) -> Handle {
        let node = take_free().unwrap_or_else(|| {
            let node = Box::new(Node {
                refs: AtomicUsize::new(0),
                generation: AtomicU64::new(0),
                value: MaybeUninit::uninit(),
                next: ptr::null_mut(),
            });
            // SAFETY: `Box::into_raw` never returns null.
            unsafe { NonNull::new_unchecked(Box::into_raw(node)) }
        });
        // SAFETY: the node is free: no handle refers to it and its value is
        // not initialised.
        unsafe {
            let n = node.as_ptr();
            // Only this thread writes the generation of a free node.
            (*n).generation.store((*n).generation.load(Ordering::Relaxed) + 1, Ordering::Relaxed);
            (*n).value.write(value);
            (*n).refs.store(1, Ordering::Release);
        }
        Handle(node)
    }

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
    fn drop(&mut self) {
        if refs(self.0).fetch_sub(1, Ordering::Release) != 1 {
            return;
        }
        // The last handle: see every other handle's writes before dropping.
        fence(Ordering::Acquire);
        // SAFETY: no other handle refers to the node, so the value can be
        // dropped once; the node is then handed back, never used again here.
        unsafe { ptr::drop_in_place((*self.0.as_ptr()).value.as_mut_ptr()) };
        give_back(self.0);
    }
}
