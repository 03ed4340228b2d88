//! Which subscriber is in effect, and the process-wide level filter.
//!
//! `MAX_LEVEL` holds the most verbose level that any subscriber in effect
//! anywhere (the global one and every thread's scoped ones) may accept, as
//! the number of [`Level`] (0 when none accepts anything). The macros test
//! it first, so that with no subscriber a disabled span or event costs one
//! relaxed load and a compare. It is only a hint: the subscriber found for
//! the current thread is consulted again before anything is recorded, so a
//! stale value costs time, never correctness.
//!
//! What that subscriber answers for a span or event site is cached in the
//! site's [`Callsite`], which the runtime finds by the site's place in the
//! source (`site.rs`).

use crate::core::local;
use crate::subscriber::{Interest, Subscriber};
use crate::{Level, Metadata};
use std::cell::{Cell, RefCell};
use core::ptr::NonNull;
use std::sync::atomic::{AtomicU64, AtomicUsize, Ordering};
use std::sync::{Arc, Mutex, OnceLock};

static MAX_LEVEL: AtomicUsize = AtomicUsize::new(0);

/// How many scoped defaults are in effect on all threads together. While it
/// is zero no thread-local state needs to be looked at.
static SCOPED_LIVE: AtomicUsize = AtomicUsize::new(0);

static GLOBAL: OnceLock<Dispatch> = OnceLock::new();

/// The maximum level of the global subscriber (0 while there is none), read
/// without looking at `GLOBAL`.
static GLOBAL_MAX: AtomicUsize = AtomicUsize::new(0);

/// Live scoped defaults per maximum level (index = level number, 0 = off),
/// so that `MAX_LEVEL` can be lowered again when one ends.
static SCOPED_LEVELS: Mutex<[usize; 6]> = Mutex::new([0; 6]);

thread_local! {
    /// This thread's scoped default.
    static SCOPED: RefCell<Option<Dispatch>> = const { RefCell::new(None) };
}

/// What a thread keeps of its scoped default in its hot-path state (see
/// `local.rs`): the serial and maximum level (0 and 0 while there is none),
/// which the level checks and cached answers read without borrowing the
/// default; and how deep the thread is in subscriber calls that record
/// values (see [`Recording`]), beside them, so that the check of a cached
/// answer reads it from the place it has found already.
pub(crate) struct Scope {
    serial: Cell<u64>,
    max: Cell<usize>,
    depth: Cell<u32>,
}

impl Scope {
    pub(crate) const fn new() -> Scope {
        Scope { serial: Cell::new(0), max: Cell::new(0), depth: Cell::new(0) }
    }

    /// Says that this thread has no scoped default.
    fn clear(&self) {
        self.serial.set(0);
        self.max.set(0);
    }

    /// The serial of this thread's scoped default, 0 when there is none.
    #[inline(always)]
    pub(crate) fn serial(&self) -> u64 {
        self.serial.get()
    }
}

/// Whether this thread is inside the runtime recording values: in a
/// subscriber's `new_span`, `record`, `event` or `close`, where user code
/// runs (a value's `Debug` or `Display`, a user's writer). Spans and events
/// made there are not recorded, so that such code may log or call
/// instrumented code without recursing without end or waiting for a lock
/// its own thread holds. Asked only once a level passed, so a disabled site
/// never reaches it.
#[inline(always)]
pub(crate) fn recording() -> bool {
    local::with(|l| l.scope.depth.get()) != 0
}

/// Marks this thread as recording values (see [`recording`]) until dropped,
/// also while unwinding. Marks nest (a span that a value's `Debug` drops
/// closes inside the mark): a depth, counted up and down, so that nothing
/// is kept across the subscriber's call.
pub(crate) struct Recording(());

impl Recording {
    #[inline(always)]
    pub(crate) fn start() -> Recording {
        local::with(|l| l.scope.depth.set(l.scope.depth.get() + 1));
        Recording(())
    }
}

impl Drop for Recording {
    #[inline(always)]
    fn drop(&mut self) {
        local::with(|l| l.scope.depth.set(l.scope.depth.get() - 1));
    }
}

/// Puts `dispatch` in effect as this thread's scoped default and returns the
/// one it replaces.
fn replace_scoped(scoped: &RefCell<Option<Dispatch>>, dispatch: Option<Dispatch>) -> Option<Dispatch> {
    let (serial, max) = dispatch.as_ref().map_or((0, 0), |d| (d.serial, d.max));
    let previous = scoped.replace(dispatch);
    local::with(|l| {
        l.scope.serial.set(serial);
        l.scope.max.set(max);
    });
    previous
}

/// A subscriber in effect, with its maximum level read once. Public only
/// because the macros pass it along; it has no public methods.
#[derive(Clone)]
pub struct Dispatch {
    /// The subscriber, which `owner` keeps alive: reached without looking at
    /// `owner`, so that a call costs a load of the pointer whoever owns it.
    subscriber: NonNull<dyn Subscriber>,
    /// `None` for the global subscriber, which is never dropped.
    owner: Option<Arc<dyn Subscriber>>,
    max: usize,
    /// Unique to each subscriber put in effect (shared by the clones of its
    /// dispatch); what a callsite keeps its cached interest under.
    serial: u64,
}

// SAFETY: `subscriber` points to a `Subscriber`, which is `Send + Sync`, kept
// alive by `owner` or leaked for the rest of the program; the dispatch only
// hands out shared references to it.
unsafe impl Send for Dispatch {}
unsafe impl Sync for Dispatch {}

/// The next dispatch serial; 0 is never handed out, so a fresh callsite
/// matches no dispatch.
static NEXT_SERIAL: AtomicU64 = AtomicU64::new(1);

fn next_serial() -> u64 {
    NEXT_SERIAL.fetch_add(1, Ordering::Relaxed)
}

fn level_number(level: Option<Level>) -> usize {
    level.map_or(0, Level::as_usize)
}

impl Dispatch {
    pub(crate) fn scoped(subscriber: Arc<dyn Subscriber>) -> Dispatch {
        let max = level_number(subscriber.max_level());
        Dispatch { subscriber: NonNull::from(&*subscriber), owner: Some(subscriber), max, serial: next_serial() }
    }

    /// What tells this dispatch (and its clones) from every other one.
    #[inline]
    pub(crate) fn serial(&self) -> u64 {
        self.serial
    }

    /// Whether this is the global subscriber's dispatch.
    #[inline]
    pub(crate) fn is_global(&self) -> bool {
        self.owner.is_none()
    }

    #[inline]
    pub(crate) fn subscriber(&self) -> &dyn Subscriber {
        // SAFETY: `owner` keeps the subscriber alive as long as this
        // dispatch, or it is the global one, leaked.
        unsafe { self.subscriber.as_ref() }
    }

    /// Whether the subscriber accepts what this callsite describes, asking
    /// it only when the callsite holds no answer for it.
    #[inline]
    pub(crate) fn accepts_at(&self, callsite: &Callsite) -> bool {
        let metadata = &callsite.metadata;
        if metadata.level().as_usize() > self.max {
            return false;
        }
        let key = cache_key(self.serial);
        let cached = callsite.state.load(Ordering::Relaxed);
        let interest = if cached & !INTEREST == key {
            cached & INTEREST
        } else {
            let interest = match self.subscriber().interest(metadata) {
                Interest::Never => NEVER,
                Interest::Always => ALWAYS,
                Interest::EachCall => EACH_CALL,
            };
            callsite.state.store(key | interest, Ordering::Relaxed);
            interest
        };
        match interest {
            ALWAYS => true,
            EACH_CALL => self.subscriber().enabled(metadata),
            _ => false,
        }
    }

    /// Whether the subscriber accepts this metadata, asked now.
    pub(crate) fn accepts(&self, metadata: &Metadata) -> bool {
        metadata.level().as_usize() <= self.max && self.subscriber().enabled(metadata)
    }

    /// Whether both are the same subscriber.
    pub(crate) fn same(&self, other: &Dispatch) -> bool {
        self.key() == other.key()
    }

    /// What tells this subscriber from others: its address.
    #[inline]
    pub(crate) fn key(&self) -> *const () {
        self.subscriber() as *const dyn Subscriber as *const ()
    }
}

/// What a cached answer is kept under: the serial of the subscriber that
/// gave it. A site's calls share its metadata (level, name, target), so the
/// serial alone tells whose answer it is.
#[inline(always)]
fn cache_key(serial: u64) -> u64 {
    serial << SERIAL_SHIFT
}

/// The answer cached at `callsite` for the dispatch of `serial` and `max`,
/// if it is one that needs no call.
#[inline(always)]
fn cached(serial: u64, max: usize, callsite: &Callsite) -> Option<bool> {
    if callsite.metadata.level().as_usize() > max {
        return Some(false);
    }
    let cached = callsite.state.load(Ordering::Relaxed);
    if cached & !INTEREST != cache_key(serial) {
        return None;
    }
    match cached & INTEREST {
        ALWAYS => Some(true),
        NEVER => Some(false),
        _ => None,
    }
}

// A cached answer: `serial | interest`, from the top bit.
const INTEREST: u64 = 0b11;
const NEVER: u64 = 0;
const ALWAYS: u64 = 1;
const EACH_CALL: u64 = 2;
const SERIAL_SHIFT: u32 = 2;

/// The per-site cache of a span or event macro: the site's metadata, and
/// the interest of the last subscriber that was asked there, under that
/// subscriber's serial. A different
/// subscriber in effect (another global one cannot come, a scoped one has a
/// serial of its own) finds no answer and asks; answers are overwritten,
/// never invalidated, because one subscriber's answer for one site does not
/// change. Made at the site's first enabled call (see `site.rs`), with the
/// metadata of that call, which every later call of the site shares.
pub(crate) struct Callsite {
    /// The last answer and what it is kept under (see `cache_key`); 0 before
    /// any subscriber was asked, which no key equals (serials start at 1).
    state: AtomicU64,
    metadata: Metadata,
}

impl Callsite {
    /// The cache of a site whose calls have this metadata.
    pub(crate) fn new(metadata: Metadata) -> Callsite {
        Callsite { state: AtomicU64::new(0), metadata }
    }

    /// The metadata of every call of this site.
    #[inline(always)]
    pub(crate) fn metadata(&'static self) -> &'static Metadata {
        &self.metadata
    }
}

/// Whether the subscriber in effect on this thread accepts what `callsite`
/// describes (`None`: no subscriber is in effect). A cached answer is read
/// in place; only a subscriber that must be asked is cloned out, so that it
/// is not called while this thread's default is borrowed.
#[inline(always)]
pub(crate) fn current_accepts_any(callsite: &Callsite) -> Option<bool> {
    if SCOPED_LIVE.load(Ordering::Relaxed) != 0 {
        let scoped = local::with(|l| {
            let serial = l.scope.serial.get();
            (serial != 0).then(|| cached(serial, l.scope.max.get(), callsite))
        });
        match scoped {
            Some(Some(hit)) => return Some(hit),
            Some(None) => return current().map(|d| d.accepts_at(callsite)),
            None => {}
        }
    }
    GLOBAL.get().map(|d| d.accepts_at(callsite))
}

/// The answer cached at `callsite` for the subscriber in effect on this
/// thread, when there is one that needs no call (`None`: ask
/// [`current_accepts`]).
#[inline(always)]
pub(crate) fn cached_for_site(callsite: &Callsite) -> Option<bool> {
    let (serial, max) = local::with(|l| (l.scope.serial.get(), l.scope.max.get()));
    if serial != 0 {
        return cached(serial, max, callsite);
    }
    GLOBAL.get().and_then(|d| cached(d.serial, d.max, callsite))
}

/// [`current_accepts_any`], with no subscriber meaning no.
#[inline]
pub(crate) fn current_accepts(callsite: &Callsite) -> bool {
    current_accepts_any(callsite) == Some(true)
}

fn lock_levels() -> std::sync::MutexGuard<'static, [usize; 6]> {
    crate::core::lock(&SCOPED_LEVELS)
}

/// Recomputes `MAX_LEVEL` from the global subscriber's maximum and the live
/// scoped ones; called with the level table locked, so updates do not
/// interleave.
fn recompute(levels: &[usize; 6]) {
    let scoped = levels.iter().rposition(|&n| n > 0).unwrap_or(0);
    let global = GLOBAL_MAX.load(Ordering::Relaxed);
    MAX_LEVEL.store(scoped.max(global), Ordering::Release);
}

/// Installs the global subscriber, once. The levels are raised before the
/// subscriber is published (the publication is a release, its reading an
/// acquire), so a thread that finds the global subscriber, including one
/// whose own installation lost the race, also finds the levels that let
/// its spans and events through.
pub(crate) fn set_global<S: Subscriber>(subscriber: S) -> bool {
    // Asked before the one-time initialisation: the subscriber's code runs
    // under no lock.
    let max = level_number(subscriber.max_level());
    let mut installed = false;
    GLOBAL.get_or_init(|| {
        installed = true;
        let leaked: &'static dyn Subscriber = Box::leak(Box::new(subscriber));
        GLOBAL_MAX.store(max, Ordering::Relaxed);
        recompute(&lock_levels());
        Dispatch { subscriber: NonNull::from(leaked), owner: None, max, serial: next_serial() }
    });
    installed
}

/// Counts a scoped subscriber as live while it lives: the level filter lets
/// its levels through, and threads look at their scoped defaults. Each
/// scoped default in effect holds one; so does a capture of a future
/// between its polls, while the work it started runs elsewhere.
pub(crate) struct Live {
    max: usize,
}

impl Live {
    pub(crate) fn new(dispatch: &Dispatch) -> Live {
        SCOPED_LIVE.fetch_add(1, Ordering::SeqCst);
        let mut levels = lock_levels();
        levels[dispatch.max] += 1;
        recompute(&levels);
        Live { max: dispatch.max }
    }
}

impl Drop for Live {
    fn drop(&mut self) {
        {
            let mut levels = lock_levels();
            levels[self.max] -= 1;
            recompute(&levels);
        }
        SCOPED_LIVE.fetch_sub(1, Ordering::SeqCst);
    }
}

/// Puts a scoped default back as it was, and lowers the level filter, when
/// dropped (also while unwinding).
pub(crate) struct Restore {
    previous: Option<Option<Dispatch>>,
    serial: u64,
    /// Dropped after the default is put back.
    _live: Live,
}

pub(crate) fn push_scoped(dispatch: Dispatch) -> Restore {
    let serial = dispatch.serial;
    let live = Live::new(&dispatch);
    let previous = SCOPED.with(|s| replace_scoped(s, Some(dispatch)));
    Restore { previous: Some(previous), serial, _live: live }
}

impl Drop for Restore {
    fn drop(&mut self) {
        if let Some(previous) = self.previous.take() {
            // Dropping the replaced dispatch may run a subscriber's drop
            // code; it is done outside the borrow, once the previous default
            // is back.
            let ended = SCOPED.try_with(|s| replace_scoped(s, previous));
            if ended.is_err() {
                // The default went with this thread's storage: what is in
                // effect here from now on is the global subscriber.
                local::with(|l| l.scope.clear());
            }
            // Span storage of this thread may keep clones of the dispatch
            // that ends: they go with it, so that the subscriber goes with
            // the default unless spans still hold it.
            crate::core::pool::scope_ended(self.serial);
            drop(ended);
        }
    }
}

/// Whether this thread has a scoped default in effect (its own, or one it
/// took over from an entered span: see [`adopt`]).
#[inline(always)]
pub(crate) fn scoped_here() -> bool {
    local::with(|l| l.scope.serial.get() != 0)
}

/// Whether entering a span of `dispatch` here is to [`adopt`] it: it is a
/// scoped one, on a thread with no scoped default. (The global one is in
/// effect wherever no scoped one is, or is hidden by one on purpose; a
/// thread's own scoped default is not replaced.) Inline and cheap: every
/// enter asks.
#[inline(always)]
pub(crate) fn adopts_here(dispatch: &Dispatch) -> bool {
    !scoped_here() && !dispatch.is_global()
}

/// Puts the scoped `dispatch` of a span entered on this thread in effect
/// here, on a thread with no scoped default: work that reaches another
/// thread inside a span made under [`with_default`](crate::with_default)
/// (a [`capture`](crate::capture) in a test) is seen by that subscriber,
/// not by the global one. Not counted as one more default: the one the
/// span was made under counts for it while it lasts (and once it ended,
/// what the span's work does still reaches its subscriber, never another
/// one). False when this thread's storage is gone (it is ending).
pub(crate) fn adopt(dispatch: &Dispatch) -> bool {
    SCOPED.try_with(|s| replace_scoped(s, Some(dispatch.clone()))).is_ok()
}

/// Ends what [`adopt`] put in effect: this thread has no scoped default
/// again.
pub(crate) fn end_adoption() {
    let ended = SCOPED.try_with(|s| replace_scoped(s, None)).ok().flatten();
    if let Some(ended) = &ended {
        crate::core::pool::scope_ended(ended.serial);
    }
    // Dropped outside the borrow: it may be the last handle to a subscriber.
    drop(ended);
}

/// The process-wide filter: can any subscriber anywhere accept `level`?
#[inline(always)]
pub(crate) fn max_level_allows(level: Level) -> bool {
    level.as_usize() <= MAX_LEVEL.load(Ordering::Relaxed)
}

/// The subscriber in effect on this thread, if any.
#[inline]
pub(crate) fn current() -> Option<Dispatch> {
    if SCOPED_LIVE.load(Ordering::Relaxed) != 0 {
        if let Ok(Some(d)) = SCOPED.try_with(|s| s.borrow().clone()) {
            return Some(d);
        }
    }
    GLOBAL.get().cloned()
}

/// Whether the subscriber in effect on this thread may accept `level`.
/// Inline, and calling nothing, so that a caller that asks it before making
/// a span keeps its own values in registers that a call would clobber.
#[inline(always)]
pub(crate) fn current_allows(level: Level) -> bool {
    // Read this thread's maximum in place rather than cloning the handle.
    let scoped = local::with(|l| (l.scope.serial.get() != 0).then(|| l.scope.max.get()));
    let max = match scoped {
        Some(max) => max,
        None => GLOBAL_MAX.load(Ordering::Relaxed),
    };
    level.as_usize() <= max
}
