//! What the hot path keeps per thread, in one thread-local: the serial and
//! maximum level of this thread's scoped default and how deep it is in
//! subscriber calls that record values (`dispatch`), its free span nodes
//! (`pool`) and the spans entered on it (`span`).
//!
//! One place, so that a call that needs several of them (making a span
//! takes a node and marks the thread as recording; releasing one marks it
//! and gives the node back; entering one pushes it and asks for the scoped
//! default) finds them from one address. It has nothing to drop, so that
//! reaching it costs no check of whether its destructor is registered; the
//! parts that hold memory or dispatches are emptied by thread-locals of
//! their own when the thread ends.

use crate::core::dispatch::Scope;
use crate::core::pool::FreeList;
use crate::core::span::Stack;
use core::mem::ManuallyDrop;

pub(crate) struct Local {
    pub(crate) scope: Scope,
    pub(crate) free: FreeList,
    /// Its storage is freed by `span`'s own thread-local when the thread
    /// ends.
    pub(crate) stack: ManuallyDrop<Stack>,
}

thread_local! {
    static LOCAL: Local = const {
        Local { scope: Scope::new(), free: FreeList::new(), stack: ManuallyDrop::new(Stack::new()) }
    };
}

/// Runs `f` on this thread's state; always reachable, also while the
/// thread ends.
#[inline(always)]
pub(crate) fn with<R>(f: impl FnOnce(&Local) -> R) -> R {
    LOCAL.with(f)
}
