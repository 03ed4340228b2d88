//! One subscriber that hands everything to several.

use crate::subscriber::{Attributes, Closing, Event, Record, Subscriber};
use crate::{Id, Level, Metadata};
use core::fmt;
use crate::outputs::json::SpanMap;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{RwLock, RwLockReadGuard, RwLockWriteGuard};

/// Several subscribers in effect at once: the console, a JSON file, a trace
/// file, an exporter, each with its own filter.
///
/// The fan-out is a [`Subscriber`] itself. It gives every span an id of its
/// own and hands the span to each child that enables it, remembering the
/// id the child gave back; afterwards it calls each child with the child's
/// own ids. A child that did not take a span sees the span's events and
/// children under the nearest ancestor it did take, so each output has a
/// consistent tree of the same spans, with the same fields and parents.
///
/// Its maximum level is the most verbose of its children's, so a level that
/// no output wants is still refused by one atomic load at the call site. A
/// child gets only the spans and events it enables itself; put a
/// [`Filtered`](crate::filter::Filtered) around a child to give it its own
/// filter.
///
/// ```
/// use vantel::filter::SubscriberExt as _;
/// use vantel::subscriber::Fanout;
/// use vantel::Level;
///
/// let both = Fanout::new()
///     .with(vantel::fmt::builder().with_writer(std::io::sink()).build())
///     .with(vantel::chrome::TraceFile::to_writer(std::io::sink()).with_filter("warn,app=trace".parse().unwrap()));
/// assert_eq!(vantel::Subscriber::max_level(&both), Some(Level::TRACE));
/// vantel::with_default(both, || vantel::info!("to both"));
/// ```
pub struct Fanout {
    children: Vec<Child>,
    spans: RwLock<SpanMap<SpanIds>>,
    next_id: AtomicU64,
}

struct Child {
    subscriber: Box<dyn Subscriber>,
    max: Option<Level>,
}

impl Child {
    #[inline]
    fn enabled(&self, metadata: &Metadata) -> bool {
        Some(metadata.level()) <= self.max && self.subscriber.enabled(metadata)
    }
}

/// What the fan-out keeps per open span.
struct SpanIds {
    parent: Option<u64>,
    /// The id each child gave the span, by child index; `None` where the
    /// child did not take it.
    ids: ChildIds,
}

/// Child ids, in place for up to [`INLINE`] children.
enum ChildIds {
    Inline([Option<Id>; INLINE]),
    Heap(Box<[Option<Id>]>),
}

impl ChildIds {
    /// No id for each of `children`.
    fn new(children: usize) -> ChildIds {
        if children <= INLINE {
            ChildIds::Inline([None; INLINE])
        } else {
            ChildIds::Heap(vec![None; children].into_boxed_slice())
        }
    }
}

impl core::ops::DerefMut for ChildIds {
    fn deref_mut(&mut self) -> &mut [Option<Id>] {
        match self {
            ChildIds::Inline(ids) => ids,
            ChildIds::Heap(ids) => ids,
        }
    }
}

impl core::ops::Deref for ChildIds {
    type Target = [Option<Id>];
    fn deref(&self) -> &[Option<Id>] {
        match self {
            ChildIds::Inline(ids) => ids,
            ChildIds::Heap(ids) => ids,
        }
    }
}

impl Default for Fanout {
    fn default() -> Fanout {
        Fanout::new()
    }
}

impl fmt::Debug for Fanout {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_struct("Fanout").field("children", &self.children.len()).finish_non_exhaustive()
    }
}

/// How far up the parent chain to look for a span a child took; a guard
/// against cycles from ids reused after a close, far above real depths.
const MAX_DEPTH: usize = 4096;

impl Fanout {
    /// A fan-out with no children (it accepts nothing until one is added).
    ///
    /// ```
    /// let none = vantel::subscriber::Fanout::new();
    /// assert_eq!(vantel::Subscriber::max_level(&none), None);
    /// ```
    pub fn new() -> Fanout {
        Fanout { children: Vec::new(), spans: RwLock::new(SpanMap::default()), next_id: AtomicU64::new(1) }
    }

    /// Adds a child.
    ///
    /// ```
    /// let one = vantel::subscriber::Fanout::new().with(vantel::fmt::builder().build());
    /// assert_eq!(one.len(), 1);
    /// ```
    pub fn with<S: Subscriber>(mut self, subscriber: S) -> Fanout {
        self.push(Box::new(subscriber));
        self
    }

    /// Adds a child that is already boxed.
    ///
    /// ```
    /// let mut f = vantel::subscriber::Fanout::new();
    /// f.push(Box::new(vantel::fmt::builder().build()));
    /// assert!(!f.is_empty());
    /// ```
    pub fn push(&mut self, subscriber: Box<dyn Subscriber>) {
        let max = subscriber.max_level();
        self.children.push(Child { subscriber, max });
    }

    /// How many children there are.
    ///
    /// ```
    /// assert_eq!(vantel::subscriber::Fanout::new().len(), 0);
    /// ```
    pub fn len(&self) -> usize {
        self.children.len()
    }

    /// Whether there are no children.
    ///
    /// ```
    /// assert!(vantel::subscriber::Fanout::new().is_empty());
    /// ```
    pub fn is_empty(&self) -> bool {
        self.children.is_empty()
    }

    fn read(&self) -> RwLockReadGuard<'_, SpanMap<SpanIds>> {
        self.spans.read().unwrap_or_else(|poisoned| poisoned.into_inner())
    }

    fn write(&self) -> RwLockWriteGuard<'_, SpanMap<SpanIds>> {
        self.spans.write().unwrap_or_else(|poisoned| poisoned.into_inner())
    }

    /// Child `child`'s id for the span `id`, or for its nearest ancestor that
    /// the child took.
    fn nearest(spans: &SpanMap<SpanIds>, child: usize, mut id: Option<u64>) -> Option<Id> {
        for _ in 0..MAX_DEPTH {
            let entry = spans.get(&id?)?;
            if let Some(own) = entry.ids[child] {
                return Some(own);
            }
            id = entry.parent;
        }
        None
    }

    /// Each child's id for `parent` or its nearest ancestor the child took
    /// (see [`Fanout::nearest`]), all found under one read of the lock;
    /// `None` for a root, which needs no lock.
    fn parents_of(&self, parent: Option<u64>) -> Option<ChildIds> {
        parent?;
        let mut parents = ChildIds::new(self.children.len());
        let spans = self.read();
        for (i, slot) in parents.iter_mut().enumerate() {
            *slot = Self::nearest(&spans, i, parent);
        }
        Some(parents)
    }

    /// Calls `f` with each child that took the span `id` and the child's id
    /// for it. The lock is released first: a child may create spans. Up to
    /// [`INLINE`] children need no allocation.
    fn each_child(&self, id: &Id, mut f: impl FnMut(&dyn Subscriber, &Id)) {
        let mut inline = [None; INLINE];
        let mut heap = Vec::new();
        {
            let spans = self.read();
            let Some(entry) = spans.get(&id.into_u64()) else { return };
            match &entry.ids {
                ChildIds::Inline(ids) => inline = *ids,
                ChildIds::Heap(ids) => heap.extend_from_slice(ids),
            }
        }
        let ids = if heap.is_empty() { &inline[..] } else { &heap[..] };
        for (child, own) in self.children.iter().zip(ids) {
            if let Some(own) = own {
                f(&*child.subscriber, own);
            }
        }
    }
}

/// How many children's ids [`Fanout::each_child`] copies without allocating.
const INLINE: usize = 8;

impl Subscriber for Fanout {
    fn enabled(&self, metadata: &Metadata) -> bool {
        self.children.iter().any(|c| c.enabled(metadata))
    }

    fn max_level(&self) -> Option<Level> {
        self.children.iter().map(|c| c.max).max().flatten()
    }

    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        let id = self.next_id.fetch_add(1, Ordering::Relaxed);
        let parent = attributes.parent().map(Id::into_u64);
        // The lock is not held while the children run: they may create spans.
        let parents = self.parents_of(parent);
        let mut ids = ChildIds::new(self.children.len());
        for (i, child) in self.children.iter().enumerate() {
            if !child.enabled(attributes.metadata()) {
                continue;
            }
            let child_attributes = Attributes {
                metadata: attributes.metadata,
                values: attributes.values,
                parent: parents.as_ref().and_then(|p| p[i]),
                contextual: attributes.contextual,
            };
            ids[i] = Some(child.subscriber.new_span(&child_attributes));
        }
        self.write().insert(id, SpanIds { parent, ids });
        Id::from_u64(id)
    }

    fn record(&self, span: &Id, values: &Record<'_>) {
        self.each_child(span, |child, own| child.record(own, values));
    }

    fn record_follows_from(&self, span: &Id, follows: &Id) {
        let pairs: Vec<(usize, Id, Id)> = {
            let spans = self.read();
            (0..self.children.len())
                .filter_map(|i| {
                    let own = spans.get(&span.into_u64())?.ids[i]?;
                    let cause = spans.get(&follows.into_u64())?.ids[i]?;
                    Some((i, own, cause))
                })
                .collect()
        };
        for (i, own, cause) in pairs {
            self.children[i].subscriber.record_follows_from(&own, &cause);
        }
    }

    fn event(&self, event: &Event<'_>) {
        let parents = self.parents_of(event.parent().map(Id::into_u64));
        for (i, child) in self.children.iter().enumerate() {
            if !child.enabled(event.metadata()) {
                continue;
            }
            let child_event = Event {
                metadata: event.metadata,
                values: event.values,
                parent: parents.as_ref().and_then(|p| p[i]),
                contextual: event.contextual,
            };
            child.subscriber.event(&child_event);
        }
    }

    fn enter(&self, span: &Id) {
        self.each_child(span, |child, own| child.enter(own));
    }

    fn exit(&self, span: &Id) {
        self.each_child(span, |child, own| child.exit(own));
    }

    fn close(&self, span: Id) {
        self.close_with(span, &Closing::normal())
    }

    fn close_with(&self, span: Id, how: &Closing<'_>) {
        let Some(entry) = self.write().remove(&span.into_u64()) else { return };
        for (i, own) in entry.ids.iter().enumerate() {
            if let Some(own) = own {
                self.children[i].subscriber.close_with(*own, how);
            }
        }
    }
}
