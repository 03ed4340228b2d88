//! The per-site caches of the span and event macros, found by the site's
//! place in the source.
//!
//! A `static` in every macro call would be the obvious home for a site's
//! cache, but each one is an item of its own that the compiler has to
//! type-check, borrow-check and evaluate: in code with many instrumented
//! functions that was a tenth of the check time. So the macros pass nothing:
//! the runtime finds the site by its [`Location`] (which `#[track_caller]`
//! hands over for free) together with its level, name, target and field
//! names, once its level is enabled.
//!
//! A site's [`Callsite`] is made at its first enabled call and lives for the
//! rest of the program. Lookups go through a small direct-mapped table of
//! the sites last used, compared by address; a miss, or a site whose name or
//! target is a different string on every call, takes the table of all sites
//! under a lock, which compares by content. Two sites that agree in all of
//! place, level, name, target and fields (two calls written by one macro
//! definition) share one cache: everything that a subscriber may decide on
//! is the same for both.
//!
//! Making a site allocates under the table's lock. An allocator that itself
//! makes spans or events would, at a site not seen before, come back here on
//! the same thread and wait for the lock it holds: such a call finds no site
//! and its span or event is disabled.

use crate::core::dispatch::Callsite;
use crate::{Kind, Level, Metadata};
use core::panic::Location;
use std::cell::Cell;
use std::collections::HashMap;
use std::sync::atomic::{AtomicPtr, Ordering};
use std::sync::Mutex;

struct Site {
    key: Key,
    callsite: Callsite,
}

/// What tells one site from another: its place, and what the metadata of its
/// calls is made of.
#[derive(Clone, Copy)]
struct Key {
    location: &'static Location<'static>,
    level: Level,
    name: Option<&'static str>,
    target: &'static str,
    /// The field names as the macros write them: one `stringify!` of the
    /// list, names separated by commas.
    field_list: &'static str,
    module_path: &'static str,
}

impl Key {
    /// The same site, compared by address: what the fast table checks.
    #[inline(always)]
    fn is(&self, other: &Key) -> bool {
        core::ptr::eq(self.location, other.location)
            && self.level == other.level
            && same_name(self.name, other.name)
            && same_str(self.target, other.target)
            && same_str(self.field_list, other.field_list)
            && same_str(self.module_path, other.module_path)
    }
}

/// A site's identity by content, for the table of all sites.
type ContentKey = (Location<'static>, Level, Option<&'static str>, &'static str, &'static str, &'static str);

const SLOT_BITS: u32 = 10;
#[allow(clippy::declare_interior_mutable_const)]
const EMPTY_SLOT: AtomicPtr<Site> = AtomicPtr::new(core::ptr::null_mut());
static RECENT: [AtomicPtr<Site>; 1 << SLOT_BITS] = [EMPTY_SLOT; 1 << SLOT_BITS];
static ALL: Mutex<Option<HashMap<ContentKey, &'static Site>>> = Mutex::new(None);

thread_local! {
    /// Set while this thread looks a site up in `ALL`.
    static LOOKING_UP: Cell<bool> = const { Cell::new(false) };
}

/// The cache of the span site calling `span!` at `location`.
#[inline(always)]
pub(crate) fn span_site(
    location: &'static Location<'static>,
    level: Level,
    name: &'static str,
    target: &'static str,
    field_list: &'static str,
    module_path: &'static str,
) -> Option<&'static Callsite> {
    find(Key { location, level, name: Some(name), target, field_list, module_path })
}

/// The cache of the event site calling `event!` at `location`. Events are
/// named after their place, `event FILE:LINE`.
#[inline(always)]
pub(crate) fn event_site(
    location: &'static Location<'static>,
    level: Level,
    target: &'static str,
    field_list: &'static str,
    module_path: &'static str,
) -> Option<&'static Callsite> {
    find(Key { location, level, name: None, target, field_list, module_path })
}

#[inline(always)]
fn find(key: Key) -> Option<&'static Callsite> {
    let slot = &RECENT[slot_of(&key)];
    let recent = slot.load(Ordering::Acquire);
    // SAFETY: a slot holds null or a site leaked by `site_of`, which is
    // never freed; Acquire pairs with the Release store that published it.
    if let Some(site) = unsafe { recent.as_ref() } {
        if site.key.is(&key) {
            return Some(&site.callsite);
        }
    }
    find_slowly(key, slot)
}

#[cold]
#[inline(never)]
fn find_slowly(key: Key, slot: &AtomicPtr<Site>) -> Option<&'static Callsite> {
    // Outside its thread's life (a thread-local's destructor) a thread may
    // still look sites up; only a call from within a lookup is refused.
    if LOOKING_UP.try_with(|l| l.replace(true)).unwrap_or(false) {
        return None;
    }
    let site = site_of(key);
    let _ = LOOKING_UP.try_with(|l| l.set(false));
    // The site found by content may have been made for other addresses of
    // the same texts; the fast table keeps it only when it matches these.
    if site.key.is(&key) {
        slot.store(site as *const Site as *mut Site, Ordering::Release);
    }
    Some(&site.callsite)
}

/// The site of `key` in the table of all sites, made if it is not there.
fn site_of(key: Key) -> &'static Site {
    let content: ContentKey = (*key.location, key.level, key.name, key.target, key.field_list, key.module_path);
    let mut all = crate::core::lock(&ALL);
    let all = all.get_or_insert_with(HashMap::new);
    all.entry(content).or_insert_with(|| {
        Box::leak(Box::new(Site { key, callsite: Callsite::new(metadata_of(&key)) }))
    })
}

fn metadata_of(key: &Key) -> Metadata {
    let (name, kind) = match key.name {
        Some(name) => (name, Kind::SPAN),
        None => (event_name(key.location), Kind::EVENT),
    };
    Metadata::new(name, key.target, key.level, kind, field_names(key.field_list)).with_location(
        Some(key.location.file()),
        Some(key.location.line()),
        Some(key.module_path),
    )
}

/// The names of a field list written `a, b.c, d`, made once per site: each
/// name between commas, without the spaces `stringify!` may put around its
/// tokens (a name is identifiers joined by dots, so no space belongs to it).
fn field_names(list: &'static str) -> &'static [&'static str] {
    let mut names: Vec<&'static str> = Vec::new();
    for name in list.split(',') {
        let name = name.trim();
        if name.is_empty() {
            continue;
        }
        if name.contains(char::is_whitespace) {
            let joined: String = name.split_whitespace().collect();
            names.push(Box::leak(joined.into_boxed_str()));
        } else {
            names.push(name);
        }
    }
    if names.is_empty() {
        return &[];
    }
    Box::leak(names.into_boxed_slice())
}

/// The name of the events of one place, made once per site.
fn event_name(location: &Location<'_>) -> &'static str {
    Box::leak(format!("event {}:{}", location.file(), location.line()).into_boxed_str())
}

/// The fast table's slot of a site: its place and name mixed by address.
#[inline(always)]
fn slot_of(key: &Key) -> usize {
    let place = key.location as *const Location<'static> as usize as u64;
    let name = key.name.map_or(key.target.as_ptr(), str::as_ptr) as usize as u64;
    let mixed = (place ^ name.rotate_left(29)).wrapping_mul(0x9E37_79B9_7F4A_7C15);
    (mixed >> (64 - SLOT_BITS)) as usize
}

#[inline(always)]
fn same_str(a: &str, b: &str) -> bool {
    a.as_ptr() == b.as_ptr() && a.len() == b.len()
}

#[inline(always)]
fn same_name(a: Option<&str>, b: Option<&str>) -> bool {
    match (a, b) {
        (Some(a), Some(b)) => same_str(a, b),
        (None, None) => true,
        _ => false,
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[track_caller]
    fn here() -> &'static Location<'static> {
        Location::caller()
    }

    #[test]
    fn one_cache_per_site_and_the_same_one_on_every_call() {
        let a = here();
        let b = here();
        let fields = "x";
        let site = |level, name, target, fields, module| span_site(a, level, name, target, fields, module).unwrap();
        let first = site(Level::INFO, "s", "t", fields, "m");
        // Same site again: the same cache, through the fast table or not.
        assert!(core::ptr::eq(first, site(Level::INFO, "s", "t", fields, "m")));
        // Each thing a subscriber may decide on makes another site.
        let others = [
            span_site(b, Level::INFO, "s", "t", fields, "m").unwrap(),
            site(Level::DEBUG, "s", "t", fields, "m"),
            site(Level::INFO, "other", "t", fields, "m"),
            site(Level::INFO, "s", "other", fields, "m"),
            site(Level::INFO, "s", "t", "y", "m"),
            event_site(a, Level::INFO, "t", fields, "m").unwrap(),
            site(Level::INFO, "s", "t", fields, "other module"),
        ];
        for (i, other) in others.iter().enumerate() {
            assert!(!core::ptr::eq(first, *other), "case {i} shares the first site's cache");
        }
    }

    #[test]
    fn a_field_list_gives_each_name_once_per_site() {
        let cases: [(&'static str, &[&str]); 5] = [
            ("", &[]),
            ("a", &["a"]),
            ("a, b.c, r#type, self", &["a", "b.c", "r#type", "self"]),
            ("a . b , c", &["a.b", "c"]),
            ("x, message", &["x", "message"]),
        ];
        for (list, names) in cases {
            assert_eq!(field_names(list), names, "list {list:?}");
        }
        // A site's metadata carries the names, made once: every call shares them.
        let at = here();
        let fields = |site: &'static Callsite| site.metadata().fields();
        let first = fields(span_site(at, Level::INFO, "s", "t", "a, b", "m").unwrap());
        assert_eq!(first, ["a", "b"]);
        assert!(core::ptr::eq(first, fields(span_site(at, Level::INFO, "s", "t", "a, b", "m").unwrap())));
    }

    #[test]
    fn names_made_at_run_time_find_their_site_by_content() {
        let at = here();
        let fields = "";
        let make = || -> &'static str { Box::leak(String::from("dynamic").into_boxed_str()) };
        let first = span_site(at, Level::WARN, make(), "t", fields, "m").unwrap();
        for _ in 0..3 {
            assert!(core::ptr::eq(first, span_site(at, Level::WARN, make(), "t", fields, "m").unwrap()));
        }
    }
}
