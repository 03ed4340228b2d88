//! Shared handles to open spans, in storage that each thread recycles: once
//! a thread has closed a span, making the next one does not allocate.
//!
//! A handle is a reference-counted pointer like `Arc`, but a released node
//! goes to a free list of the thread that released it instead of back to the
//! allocator. The lists are bounded; a thread's list is freed when the
//! thread ends.

use crate::span::Inner;
use core::cell::Cell;
use core::mem::MaybeUninit;
use core::ptr::{self, NonNull};
use core::sync::atomic::{fence, AtomicUsize, Ordering};

struct Node {
    refs: AtomicUsize,
    /// Initialised while a handle refers to the node.
    value: MaybeUninit<Inner>,
    /// The next free node, while this one is free.
    next: *mut Node,
}

/// Free nodes kept per thread at most.
const KEEP: usize = 64;

struct FreeList {
    head: Cell<*mut Node>,
    len: Cell<usize>,
}

impl Drop for FreeList {
    fn drop(&mut self) {
        let mut node = self.head.replace(ptr::null_mut());
        while !node.is_null() {
            // SAFETY: every node on the list came from `Box::into_raw` and is
            // owned by the list alone; its value is not initialised.
            let boxed = unsafe { Box::from_raw(node) };
            node = boxed.next;
        }
    }
}

thread_local! {
    static FREE: FreeList = const { FreeList { head: Cell::new(ptr::null_mut()), len: Cell::new(0) } };
}

fn take_free() -> Option<NonNull<Node>> {
    FREE.try_with(|list| {
        let node = NonNull::new(list.head.get())?;
        // SAFETY: nodes on the list are valid and owned by the list.
        list.head.set(unsafe { node.as_ref().next });
        list.len.set(list.len.get() - 1);
        Some(node)
    })
    .ok()
    .flatten()
}

/// Puts a node whose value was dropped back on this thread's list, or frees
/// it when the list is full or the thread is ending.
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
        // SAFETY: the node came from `Box::into_raw` and nothing else refers
        // to it; its value is already dropped (`MaybeUninit` drops nothing).
        drop(unsafe { Box::from_raw(node.as_ptr()) });
    }
}

/// A shared handle to an open span.
pub(crate) struct Handle(NonNull<Node>);

// SAFETY: a handle gives shared access to an `Inner`, which is `Send` and
// `Sync`; the count is atomic and the free-list link is only used by the
// thread that holds the freed node.
unsafe impl Send for Handle {}
unsafe impl Sync for Handle {}

impl Handle {
    pub(crate) fn new(value: Inner) -> Handle {
        let node = take_free().unwrap_or_else(|| {
            let node = Box::new(Node { refs: AtomicUsize::new(0), value: MaybeUninit::uninit(), next: ptr::null_mut() });
            // SAFETY: `Box::into_raw` never returns null.
            unsafe { NonNull::new_unchecked(Box::into_raw(node)) }
        });
        // SAFETY: the node is free: no handle refers to it and its value is
        // not initialised.
        unsafe {
            let n = node.as_ptr();
            (*n).refs.store(1, Ordering::Relaxed);
            (*n).value.write(value);
        }
        Handle(node)
    }

    /// Whether both handles refer to the same span.
    pub(crate) fn same(a: &Handle, b: &Handle) -> bool {
        a.0 == b.0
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
        // SAFETY: the node is valid while this handle lives.
        let old = unsafe { self.0.as_ref() }.refs.fetch_add(1, Ordering::Relaxed);
        if old > isize::MAX as usize {
            std::process::abort();
        }
        Handle(self.0)
    }
}

impl Drop for Handle {
    fn drop(&mut self) {
        // SAFETY: the node is valid while this handle lives.
        if unsafe { self.0.as_ref() }.refs.fetch_sub(1, Ordering::Release) != 1 {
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
