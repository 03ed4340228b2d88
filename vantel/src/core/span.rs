//! Spans: named periods of time, with fields, that can be entered.

use crate::core::dispatch::{self, Dispatch};
use crate::field::{Value, ValueSet};
use crate::subscriber::{Attributes, Record};
use crate::Metadata;
use core::fmt;
use core::marker::PhantomData;
use core::mem::ManuallyDrop;
use core::num::NonZeroU64;
use core::cell::{Cell, UnsafeCell};
use crate::core::local;
use crate::core::pool::{Handle, Slot, Weak};

/// The identifier a subscriber gave to a span.
///
/// ```
/// let id = vantel::Id::from_u64(42);
/// assert_eq!(id.into_u64(), 42);
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct Id(NonZeroU64);

impl Id {
    /// An id from a non-zero number.
    ///
    /// # Panics
    ///
    /// When `n` is zero.
    ///
    /// ```
    /// assert_eq!(vantel::Id::from_u64(1), vantel::Id::from_u64(1));
    /// ```
    #[inline]
    pub fn from_u64(n: u64) -> Id {
        Id(NonZeroU64::new(n).expect("span ids are never zero"))
    }

    /// The number of this id.
    ///
    /// ```
    /// assert_eq!(vantel::Id::from_u64(9).into_u64(), 9);
    /// ```
    #[inline]
    pub fn into_u64(&self) -> u64 {
        self.0.get()
    }
}

impl From<&Id> for Option<Id> {
    fn from(id: &Id) -> Option<Id> {
        Some(*id)
    }
}

impl From<&Span> for Option<Id> {
    fn from(span: &Span) -> Option<Id> {
        span.id()
    }
}

impl From<Span> for Option<Id> {
    fn from(span: Span) -> Option<Id> {
        span.id()
    }
}

impl From<&&Span> for Option<Id> {
    fn from(span: &&Span) -> Option<Id> {
        span.id()
    }
}

impl From<&&Id> for Option<Id> {
    fn from(id: &&Id) -> Option<Id> {
        Some(**id)
    }
}

impl From<&EnteredSpan> for Option<Id> {
    fn from(span: &EnteredSpan) -> Option<Id> {
        span.id()
    }
}

/// An enabled span: released (and closed at its subscriber) when the last
/// clone of its [`Span`] is gone. While it is entered, the guard that will
/// exit it holds or borrows a clone.
///
/// Nothing is done when it is dropped: the pool closes it, then keeps or
/// drops its dispatch (see `pool`).
pub(crate) struct Inner {
    id: Id,
    pub(crate) dispatch: Dispatch,
    metadata: &'static Metadata,
}

impl Inner {
    /// Completes a value whose dispatch is written already.
    ///
    /// # Safety
    ///
    /// `place` is valid for writes, and its `dispatch` is initialised.
    #[inline]
    pub(crate) unsafe fn fill(place: *mut Inner, id: Id, metadata: &'static Metadata) {
        core::ptr::addr_of_mut!((*place).id).write(id);
        core::ptr::addr_of_mut!((*place).metadata).write(metadata);
    }

    /// Tells the subscriber that the span is closed, and how it ended;
    /// always, also while this thread is recording values, so that every
    /// span is closed.
    #[inline]
    pub(crate) fn close(&self) {
        let _recording = dispatch::Recording::start();
        // One load of the process's panic count while no thread panics:
        // the usual close passes a constant and drops nothing afterwards.
        if std::thread::panicking() {
            self.close_by_panic();
        } else {
            self.dispatch.subscriber().close_with(self.id, &NORMAL);
        }
    }

    /// [`Inner::close`] on a thread that is unwinding: the span ended by a
    /// panic, with the message the panic hook kept (see `panic.rs`).
    #[cold]
    #[inline(never)]
    fn close_by_panic(&self) {
        let message = crate::core::panic::message();
        self.dispatch.subscriber().close_with(self.id, &crate::subscriber::Closing::by_panic(message.as_deref()));
    }
}

/// How a span that is not dropped by a panic ends: a constant, so that the
/// usual close passes the address of a static.
const NORMAL: crate::subscriber::Closing<'static> = crate::subscriber::Closing::normal();

/// A span entered on this thread: what finding parents needs, and a weak
/// reference. An entry counts nothing: the guard that removes it borrows or
/// owns the span, so the span outlives it (unless the guard is leaked, and
/// then the reference no longer upgrades).
struct Entry {
    span: Weak,
    id: Id,
    subscriber: *const (),
}

/// The spans entered on this thread, innermost last.
///
/// A plain cell rather than a `RefCell`: every use below is one short
/// closure that calls no code from outside this module (no subscriber, no
/// allocator, nothing that drops a span) while it holds the vector, so no
/// use can start inside another one, and no borrow flag has to be written
/// twice per enter and exit. Growing, which allocates, and freeing, which
/// deallocates, happen on a vector taken out of the cell.
pub(crate) struct Stack {
    entries: UnsafeCell<Vec<Entry>>,
    /// One more than the position of the entry that made its subscriber the
    /// one in effect here ([`adopt_entered`]), which is the length of the
    /// stack while that entry is innermost; 0 when there is none. An exit
    /// that leaves the stack at least this long ends no adoption, so the
    /// usual exit compares the length with it instead of with 0.
    adopted_above: Cell<usize>,
}

impl Stack {
    pub(crate) const fn new() -> Stack {
        Stack { entries: UnsafeCell::new(Vec::new()), adopted_above: Cell::new(0) }
    }

    /// Runs `f` on the entries. `f` calls nothing outside this module.
    #[inline(always)]
    fn with<R>(&self, f: impl FnOnce(&mut Vec<Entry>) -> R) -> R {
        // SAFETY: this thread's stack is reached only through this method,
        // and no closure given to it can reach it again (see `Stack`).
        f(unsafe { &mut *self.entries.get() })
    }
}

/// Runs `f` on this thread's stack, which is part of its hot-path state
/// (see `local.rs`); `STACK_STORAGE` frees its storage when the thread
/// ends.
#[inline(always)]
fn with_stack<R>(f: impl FnOnce(&Stack) -> R) -> R {
    local::with(|l| f(&l.stack))
}

thread_local! {
    /// Registered whenever the stack grows.
    static STACK_STORAGE: StackStorage = const { StackStorage };
}

/// Frees the storage of this thread's span stack when the thread ends.
struct StackStorage;

impl Drop for StackStorage {
    fn drop(&mut self) {
        // The stack is left without storage: a span entered later (by
        // another thread-local's destructor) is not recorded, since the
        // stack would have to grow again.
        let entries = with_stack(|stack| stack.with(core::mem::take));
        drop(entries);
    }
}

/// The innermost entered span of this thread that belongs to `dispatch`.
fn current_of(dispatch: &Dispatch) -> Option<Handle> {
    let key = dispatch.key();
    with_stack(|stack| stack.with(|s| s.iter().rev().filter(|e| e.subscriber == key).find_map(|e| e.span.upgrade())))
}

/// The id of [`current_of`], without taking a handle.
fn current_id_of(dispatch: &Dispatch) -> Option<Id> {
    let key = dispatch.key();
    with_stack(|stack| stack.with(|s| s.iter().rev().find(|e| e.subscriber == key && e.span.is_open()).map(|e| e.id)))
}

/// The parent a macro asked for.
#[doc(hidden)]
pub enum Parent {
    /// The current span.
    Contextual,
    /// This one (`None`: no parent).
    Explicit(Option<Id>),
}

impl Parent {
    /// The parent given with `parent:`.
    #[doc(hidden)]
    #[inline]
    pub fn explicit(parent: impl Into<Option<Id>>) -> Parent {
        Parent::Explicit(parent.into())
    }

    pub(crate) fn resolve(self, dispatch: &Dispatch) -> (Option<Id>, bool) {
        match self {
            Parent::Contextual => (current_id_of(dispatch), true),
            Parent::Explicit(p) => (p, false),
        }
    }
}

/// A span: a named period of time with fields, which can be entered to make
/// it the current span of its thread.
///
/// Spans are made with [`span!`](crate::span!) and its shorthands. A span
/// whose level is disabled, or that no subscriber accepted, is *disabled*:
/// every method is then a no-op. Clones share the span; dropping the last
/// clone closes it.
///
/// ```
/// use vantel::{info_span, Span};
///
/// let (_, captured) = vantel::capture::run(|| {
///     let outer = info_span!("outer", job = 7);
///     let _guard = outer.enter();
///     let inner = info_span!("inner");
///     inner.in_scope(|| vantel::info!("working"));
///     assert_eq!(Span::current().id(), outer.id());
/// });
/// let outer = captured.span("outer");
/// let inner = captured.span("inner");
/// assert_eq!(inner.parent, Some(outer.index));
/// assert_eq!(captured.events_in(inner).len(), 1);
/// ```
#[derive(Clone)]
pub struct Span {
    /// Dropped by `Span::drop` alone, out of line, so that dropping a span
    /// adds no code of its own where it is dropped.
    inner: ManuallyDrop<Option<Handle>>,
}

impl Span {
    /// A disabled span.
    ///
    /// ```
    /// let s = vantel::Span::none();
    /// assert!(s.is_disabled());
    /// assert_eq!(s.id(), None);
    /// ```
    #[inline]
    pub const fn none() -> Span {
        Span { inner: ManuallyDrop::new(None) }
    }

    /// The innermost span entered on this thread that belongs to the
    /// subscriber in effect here, or a disabled span.
    ///
    /// ```
    /// let (_, _c) = vantel::capture::run(|| {
    ///     assert!(vantel::Span::current().is_disabled());
    ///     let s = vantel::info_span!("s");
    ///     s.in_scope(|| assert_eq!(vantel::Span::current().id(), s.id()));
    /// });
    /// ```
    pub fn current() -> Span {
        let inner = dispatch::current().and_then(|d| current_of(&d));
        Span { inner: ManuallyDrop::new(inner) }
    }

    /// Creates a span for the macros, once the subscriber accepted it.
    #[doc(hidden)]
    pub fn __new(metadata: &'static Metadata, parent: Parent, values: &[&dyn Value]) -> Span {
        // The subscriber that accepted the span a moment ago: the default of
        // this thread cannot have changed since. A node that kept it brings
        // it along, already counted.
        match Slot::take_kept() {
            Some(slot) => Span::make(slot, metadata, parent, values),
            None => Span::new_slowly(metadata, parent, values),
        }
    }

    /// [`Span::__new`] when no node at hand keeps the dispatch in effect.
    #[cold]
    #[inline(never)]
    fn new_slowly(metadata: &'static Metadata, parent: Parent, values: &[&dyn Value]) -> Span {
        match Slot::take(dispatch::current) {
            Some(slot) => Span::make(slot, metadata, parent, values),
            None => Span::none(),
        }
    }

    #[inline(always)]
    fn make(slot: Slot, metadata: &'static Metadata, parent: Parent, values: &[&dyn Value]) -> Span {
        let dispatch = slot.dispatch();
        let (parent, contextual) = parent.resolve(dispatch);
        let attributes = Attributes {
            metadata,
            values: ValueSet::new(metadata.fields(), values),
            parent,
            contextual,
        };
        let id = {
            let _recording = dispatch::Recording::start();
            dispatch.subscriber().new_span(&attributes)
        };
        Span { inner: ManuallyDrop::new(Some(slot.fill(id, metadata))) }
    }

    /// Whether the span is disabled (its level was off, or no subscriber
    /// accepted it).
    ///
    /// ```
    /// let (_, _c) = vantel::capture::Capture::new().max_level(vantel::Level::INFO).run(|| {
    ///     assert!(!vantel::info_span!("on").is_disabled());
    ///     assert!(vantel::debug_span!("off").is_disabled());
    /// });
    /// ```
    #[inline]
    pub fn is_disabled(&self) -> bool {
        self.inner.is_none()
    }

    /// The span's id at its subscriber, or `None` when disabled.
    ///
    /// ```
    /// let (_, _c) = vantel::capture::run(|| assert!(vantel::info_span!("s").id().is_some()));
    /// ```
    pub fn id(&self) -> Option<Id> {
        self.inner.as_ref().map(|i| i.id)
    }

    /// The span's metadata, or `None` when disabled.
    ///
    /// ```
    /// let (_, _c) = vantel::capture::run(|| {
    ///     let s = vantel::warn_span!("s", a = 1);
    ///     assert_eq!(s.metadata().unwrap().level(), vantel::Level::WARN);
    /// });
    /// ```
    pub fn metadata(&self) -> Option<&Metadata> {
        self.inner.as_ref().map(|i| i.metadata)
    }

    /// Enters the span: it is the current span of this thread until the
    /// returned guard is dropped.
    ///
    /// ```
    /// let (_, c) = vantel::capture::run(|| {
    ///     let s = vantel::info_span!("s");
    ///     {
    ///         let _g = s.enter();
    ///         vantel::info!("inside");
    ///     }
    ///     vantel::info!("outside");
    /// });
    /// assert_eq!(c.events[0].span, Some(0));
    /// assert_eq!(c.events[1].span, None);
    /// assert_eq!(c.spans[0].entered, 1);
    /// ```
    #[inline]
    pub fn enter(&self) -> Entered<'_> {
        if self.inner.is_some() {
            enter_at(self);
        }
        Entered { span: self, _not_send: PhantomData }
    }

    /// Enters the span and keeps it entered for as long as the returned
    /// value lives; the value owns the span.
    ///
    /// ```
    /// let (_, c) = vantel::capture::run(|| {
    ///     let _s = vantel::info_span!("s").entered();
    ///     vantel::info!("inside");
    /// });
    /// assert_eq!(c.events[0].span, Some(0));
    /// ```
    pub fn entered(self) -> EnteredSpan {
        if let Some(inner) = &*self.inner {
            enter_inner(inner);
        }
        EnteredSpan { span: self, _not_send: PhantomData }
    }

    /// Runs `f` with the span entered.
    ///
    /// ```
    /// let (n, c) = vantel::capture::run(|| vantel::info_span!("s").in_scope(|| 40 + 2));
    /// assert_eq!(n, 42);
    /// assert_eq!(c.spans[0].entered, 1);
    /// ```
    pub fn in_scope<R>(&self, f: impl FnOnce() -> R) -> R {
        let _guard = self.enter();
        f()
    }

    /// Records that this span follows from `cause` (a `&Span`, `&&Span`,
    /// `Span`, `&EnteredSpan`, `Id`, `&Id`, `&&Id` or `Option<Id>`). Nothing
    /// happens when either is disabled.
    ///
    /// ```
    /// let (_, c) = vantel::capture::run(|| {
    ///     let a = vantel::info_span!("a");
    ///     let b = vantel::info_span!("b");
    ///     let s = vantel::info_span!("s");
    ///     s.follows_from(&a).follows_from(b.id()).follows_from(vantel::Span::none());
    /// });
    /// assert_eq!(c.span("s").follows_from, [0, 1]);
    /// ```
    pub fn follows_from(&self, cause: impl Into<Option<Id>>) -> &Self {
        if let (Some(inner), Some(cause)) = (&*self.inner, cause.into()) {
            inner.dispatch.subscriber().record_follows_from(&inner.id, &cause);
        }
        self
    }

    /// Records `value` for the field `field`, which the span declared (for
    /// instance with [`field::Empty`](crate::field::Empty)). A name that
    /// the span did not declare is ignored, and so is a value recorded while
    /// this thread is inside the runtime recording another (from a value's
    /// `Debug`, say), which could otherwise recurse.
    ///
    /// ```
    /// let (_, c) = vantel::capture::run(|| {
    ///     let s = vantel::info_span!("s", status = vantel::field::Empty);
    ///     s.record("status", "done").record("undeclared", 1);
    /// });
    /// assert_eq!(c.spans[0].field("status"), Some("done"));
    /// assert!(!c.spans[0].has_field("undeclared"));
    /// ```
    pub fn record<V: Value>(&self, field: &str, value: V) -> &Self {
        if let Some(inner) = &*self.inner {
            if let Some(index) = inner.metadata.field_index(field).filter(|_| !dispatch::recording()) {
                let values: [&dyn Value; 1] = [&value];
                let record = Record { values: ValueSet::single(inner.metadata.fields(), index, &values) };
                let _recording = dispatch::Recording::start();
                inner.dispatch.subscriber().record(&inner.id, &record);
            }
        }
        self
    }
}

/// Enters an enabled span, out of line. It takes the span's place as a raw
/// pointer, which tells the compiler less than a reference would: that the
/// call might change the span. So the caller of [`Span::enter`] reads the
/// span again where it needs it, rather than keeping it in a register that
/// it would have to save and restore on every call, enabled or not.
#[inline(never)]
fn enter_at(span: *const Span) {
    // SAFETY: `span` comes from a reference, valid for the call.
    if let Some(inner) = unsafe { &*(*span).inner } {
        enter_inner(inner);
    }
}

/// Exits an enabled span, out of line as [`enter_at`] is.
#[inline(never)]
fn exit_at(span: *const Span) {
    // SAFETY: as for `enter_at`.
    if let Some(inner) = unsafe { &*(*span).inner } {
        exit_inner(inner);
    }
}

#[inline]
fn enter_inner(inner: &Handle) {
    inner.dispatch.subscriber().enter(&inner.id);
    let entry = || Entry { span: inner.weak(), id: inner.id, subscriber: inner.dispatch.key() };
    let pushed = with_stack(|stack| {
        stack.with(|s| {
            let room = s.len() < s.capacity();
            if room {
                s.push(entry());
            }
            room
        })
    });
    if !pushed {
        enter_growing(entry(), &inner.dispatch);
    } else if dispatch::adopts_here(&inner.dispatch) {
        adopt_entered(&inner.dispatch, inner.weak());
    }
}

/// The rest of [`enter_inner`] when the stack is full: the same, once it
/// has grown. Apart, so that the usual enter keeps nothing across a call.
#[cold]
#[inline(never)]
fn enter_growing(entry: Entry, dispatch: &Dispatch) {
    let span = entry.span;
    push_growing(entry);
    if dispatch::adopts_here(dispatch) {
        adopt_entered(dispatch, span);
    }
}

/// A span made under a scoped default was entered: on a thread with no
/// scoped default, its subscriber is in effect here until the stack is back
/// below this entry, so that what the span's work does on this thread
/// (spans, events, the current span) goes where the span goes.
#[cold]
#[inline(never)]
fn adopt_entered(dispatch: &Dispatch, span: Weak) {
    // The entry is not there when the stack could not grow (the thread is
    // ending): nothing is adopted then.
    let len = with_stack(|stack| stack.with(|s| if s.last().is_some_and(|e| e.span == span) { s.len() } else { 0 }));
    if len != 0 && dispatch::adopt(dispatch) {
        with_stack(|stack| stack.adopted_above.set(len));
    }
}

/// Ends the adoption of [`adopt_entered`] once the entry that started it is
/// gone from the stack.
#[cold]
#[inline(never)]
fn end_adoption() {
    with_stack(|stack| stack.adopted_above.set(0));
    dispatch::end_adoption();
}

/// Pushes an entry onto a stack that is full: grows it out of the cell, since
/// the allocator may enter spans itself (what those push meanwhile is
/// dropped: they are exited by the time it returns). Storage that grows must
/// be freed when the thread ends; when that can no longer be arranged, the
/// entry is not recorded.
#[cold]
#[inline(never)]
fn push_growing(entry: Entry) {
    if STACK_STORAGE.try_with(|_| ()).is_err() {
        return;
    }
    let mut entries = with_stack(|stack| stack.with(core::mem::take));
    entries.reserve(1);
    entries.push(entry);
    let meanwhile = with_stack(|stack| stack.with(|s| core::mem::replace(s, entries)));
    drop(meanwhile);
}

#[inline]
fn exit_inner(inner: &Handle) {
    let span = inner.weak();
    // The usual exit: this span is the innermost one entered, and the stack
    // stays at least as long as the entry of an adoption needs.
    let popped = with_stack(|stack| {
        let floor = stack.adopted_above.get();
        stack.with(|s| {
            let innermost = s.len() > floor && s.last().is_some_and(|e| e.span == span);
            if innermost {
                s.pop();
            }
            innermost
        })
    });
    if popped {
        inner.dispatch.subscriber().exit(&inner.id);
    } else {
        exit_slowly(inner, span);
    }
}

/// [`exit_inner`] for the exit of an adopting entry, or of a span that is
/// not the innermost one (guards dropped out of order: the most recent
/// entry of this span is the one that ends).
#[cold]
#[inline(never)]
fn exit_slowly(inner: &Handle, span: Weak) {
    let below_adoption = with_stack(|stack| {
        let adopted_above = &stack.adopted_above;
        stack.with(|s| {
            if s.last().is_some_and(|e| e.span == span) {
                s.pop();
                s.len() < adopted_above.get()
            } else {
                remove_entry(s, span, adopted_above)
            }
        })
    });
    inner.dispatch.subscriber().exit(&inner.id);
    if below_adoption {
        end_adoption();
    }
}

/// Exits a span that is not the innermost one entered; true when that ends
/// an adoption ([`adopt_entered`]). An adopting entry above it moves down
/// one place; when it is the adopting entry itself, the entry that takes
/// its place keeps the adoption if it is a span of the same subscriber.
fn remove_entry(stack: &mut Vec<Entry>, span: Weak, adopted_above: &Cell<usize>) -> bool {
    let Some(pos) = stack.iter().rposition(|e| e.span == span) else { return false };
    let removed = stack.remove(pos);
    let above = adopted_above.get();
    if pos + 1 < above {
        adopted_above.set(above - 1);
    }
    pos + 1 == above && stack.get(pos).map_or(true, |next| next.subscriber != removed.subscriber)
}

impl Drop for Span {
    #[inline]
    fn drop(&mut self) {
        if self.inner.is_some() {
            release_at(self);
        }
    }
}

/// Lets go of an enabled span's handle, out of line as [`enter_at`] is.
#[inline(never)]
fn release_at(span: *mut Span) {
    // SAFETY: `span` comes from the reference `Span::drop` was given, which
    // drops the handle only here.
    unsafe { ManuallyDrop::drop(&mut (*span).inner) }
}

impl Default for Span {
    /// A disabled span.
    fn default() -> Span {
        Span::none()
    }
}

impl PartialEq for Span {
    /// Spans are equal when they are the same span of the same subscriber
    /// (or both disabled).
    fn eq(&self, other: &Span) -> bool {
        match (&*self.inner, &*other.inner) {
            (None, None) => true,
            (Some(a), Some(b)) => a.id == b.id && a.dispatch.same(&b.dispatch),
            _ => false,
        }
    }
}

impl fmt::Debug for Span {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match &*self.inner {
            None => f.write_str("Span(disabled)"),
            Some(i) => f
                .debug_struct("Span")
                .field("name", &i.metadata.name())
                .field("level", &i.metadata.level())
                .field("target", &i.metadata.target())
                .field("id", &i.id.into_u64())
                .finish(),
        }
    }
}

/// Keeps a span entered while it lives; returned by [`Span::enter`].
///
/// It cannot be sent to another thread: a span is entered on one thread.
///
/// ```
/// let (_, c) = vantel::capture::run(|| {
///     let s = vantel::info_span!("s");
///     let guard = s.enter();
///     vantel::info!("in");
///     drop(guard);
///     vantel::info!("out");
/// });
/// assert_eq!(c.events[0].span, Some(0));
/// assert_eq!(c.events[1].span, None);
/// ```
#[must_use = "the span is exited as soon as the guard is dropped"]
pub struct Entered<'a> {
    span: &'a Span,
    _not_send: PhantomData<*mut ()>,
}

impl Drop for Entered<'_> {
    #[inline]
    fn drop(&mut self) {
        if self.span.inner.is_some() {
            exit_at(self.span);
        }
    }
}

impl fmt::Debug for Entered<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Entered").field("span", self.span).finish()
    }
}

/// A span that stays entered while this value lives; returned by
/// [`Span::entered`].
///
/// ```
/// let (_, c) = vantel::capture::run(|| {
///     let entered = vantel::info_span!("s").entered();
///     assert_eq!(vantel::Span::current().id(), entered.id());
///     let span = entered.exit();
///     assert!(vantel::Span::current().is_disabled());
///     drop(span);
/// });
/// assert!(c.spans[0].closed);
/// ```
#[must_use = "the span is exited as soon as this value is dropped"]
pub struct EnteredSpan {
    span: Span,
    _not_send: PhantomData<*mut ()>,
}

impl EnteredSpan {
    /// The span's id, or `None` when disabled.
    ///
    /// ```
    /// assert_eq!(vantel::Span::none().entered().id(), None);
    /// ```
    pub fn id(&self) -> Option<Id> {
        self.span.id()
    }

    /// Exits the span and gives it back.
    ///
    /// ```
    /// let span = vantel::Span::none().entered().exit();
    /// assert!(span.is_disabled());
    /// ```
    pub fn exit(mut self) -> Span {
        let span = core::mem::take(&mut self.span);
        if let Some(inner) = &*span.inner {
            exit_inner(inner);
        }
        span
    }
}

impl core::ops::Deref for EnteredSpan {
    type Target = Span;
    fn deref(&self) -> &Span {
        &self.span
    }
}

impl Drop for EnteredSpan {
    fn drop(&mut self) {
        if let Some(inner) = &*self.span.inner {
            exit_inner(inner);
        }
    }
}

impl fmt::Debug for EnteredSpan {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("EnteredSpan").field("span", &self.span).finish()
    }
}
