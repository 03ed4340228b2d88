//! The core of the runtime: what the generated code and the macros call.
//! Nothing here depends on an output.

pub(crate) mod dispatch;
pub mod field;
pub(crate) mod instrument;
pub(crate) mod level;
pub(crate) mod local;
#[cfg(feature = "log")]
pub(crate) mod log_fallback;
mod macros;
pub(crate) mod metadata;
pub(crate) mod panic;
pub(crate) mod pool;
pub mod private;
pub(crate) mod site;
pub(crate) mod span;
pub mod subscriber;
pub(crate) mod trace_ids;

/// Locks `m`, going on when a thread panicked while holding it: what the
/// locks of this crate guard stays consistent between their uses.
pub(crate) fn lock<T>(m: &std::sync::Mutex<T>) -> std::sync::MutexGuard<'_, T> {
    m.lock().unwrap_or_else(|poisoned| poisoned.into_inner())
}
