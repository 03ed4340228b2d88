//! What the macros expand to call: the hot path of every span and event
//! site. Not a public interface; the crate root re-exports it as
//! `__private` for the generated code.

use crate::core::dispatch::Callsite;
pub use crate::core::span::Parent;
use crate::field::{Value, ValueSet};
use crate::subscriber::Event;
use crate::core::dispatch;
use crate::{Level, Metadata, Span};
use core::panic::Location;

/// The process-wide level filter alone: one relaxed load and a compare.
#[inline(always)]
pub fn max_level_allows(level: Level) -> bool {
    dispatch::max_level_allows(level)
}

/// The `level_enabled!` check.
#[inline(always)]
pub fn level_enabled(level: Level) -> bool {
    dispatch::max_level_allows(level) && dispatch::current_allows(level)
}

/// Whether an event at `level` could go anywhere: to a subscriber, or
/// with the `log` feature to the `log` crate.
#[inline(always)]
pub fn event_enabled(level: Level) -> bool {
    level_enabled(level) || log_fallback_enabled(level)
}

#[cfg(feature = "log")]
#[inline(always)]
fn log_fallback_enabled(level: Level) -> bool {
    crate::core::log_fallback::level_passes(level)
}

#[cfg(not(feature = "log"))]
#[inline(always)]
fn log_fallback_enabled(_level: Level) -> bool {
    false
}

/// The metadata of a span for `span!`, when its level is allowed and the
/// subscriber in effect accepts it. One call with the site's literals:
/// the macro expands to little that the compiler has to check, and the
/// level filter stays inline in the caller. The site's cache is found by
/// its place (see `site.rs`) only once the level passes. `field_list` is
/// the field names as the macro writes them, one `stringify!` of the
/// list: names separated by commas.
#[inline(always)]
#[track_caller]
pub fn span_meta(
    level: Level,
    name: &'static str,
    target: &'static str,
    field_list: &'static str,
    module_path: &'static str,
) -> Option<&'static Metadata> {
    if max_level_allows(level) {
        span_wanted(level, name, target, field_list, module_path)
    } else {
        None
    }
}

/// The metadata of an event for `event!`, when anything may want it (as
/// [`event_enabled`]) and [`event_wanted`] lets it through.
#[inline(always)]
#[track_caller]
pub fn event_meta(
    level: Level,
    target: &'static str,
    field_list: &'static str,
    module_path: &'static str,
) -> Option<&'static Metadata> {
    if event_enabled(level) {
        event_wanted(level, target, field_list, module_path)
    } else {
        None
    }
}

/// The metadata of a span, when the subscriber in effect here accepts
/// it; the answer is cached at the site's cache (found by the caller's
/// place, see `site.rs`), as is the metadata.
/// The source file and line are those of the macro call (as `file!()`
/// and `line!()` give them), known without expanding either. None while
/// this thread is recording values (see `dispatch::recording`).
#[inline(never)]
#[track_caller]
pub fn span_wanted(
    level: Level,
    name: &'static str,
    target: &'static str,
    field_list: &'static str,
    module_path: &'static str,
) -> Option<&'static Metadata> {
    let callsite = crate::core::site::span_site(Location::caller(), level, name, target, field_list, module_path)?;
    let metadata = callsite.metadata();
    // Asked last, where the arguments are no longer needed: asked first, it
    // made the site lookup keep them in more registers.
    match dispatch::cached_for_site(callsite) {
        Some(wanted) => (wanted && !dispatch::recording()).then_some(metadata),
        None => accepted_now(callsite, metadata),
    }
}

/// [`span_wanted`] with no cached answer to use.
#[cold]
#[inline(never)]
fn accepted_now(callsite: &'static Callsite, metadata: &'static Metadata) -> Option<&'static Metadata> {
    (!dispatch::recording() && dispatch::current_accepts(callsite)).then_some(metadata)
}

/// The metadata of an event, when anything wants it: the subscriber in
/// effect here (its answer cached at the site's cache), or with the `log`
/// feature and no subscriber, the `log` crate. Its name is made from the
/// place of the macro call, `event FILE:LINE`. None while this thread is
/// recording values (see `dispatch::recording`).
#[inline(never)]
#[track_caller]
pub fn event_wanted(
    level: Level,
    target: &'static str,
    field_list: &'static str,
    module_path: &'static str,
) -> Option<&'static Metadata> {
    let callsite = crate::core::site::event_site(Location::caller(), level, target, field_list, module_path)?;
    if dispatch::recording() {
        return None;
    }
    let metadata = callsite.metadata();
    let wanted = match dispatch::current_accepts_any(callsite) {
        Some(accepted) => accepted,
        #[cfg(feature = "log")]
        None => crate::core::log_fallback::accepts(metadata),
        #[cfg(not(feature = "log"))]
        None => false,
    };
    wanted.then_some(metadata)
}

/// The span of `span!` for values that were taken whether or not it is
/// enabled: `metadata` from [`span_meta`], the current span as parent.
#[inline(always)]
pub fn span_with(metadata: Option<&'static Metadata>, values: &[&dyn Value]) -> Span {
    match metadata {
        Some(metadata) => Span::__new(metadata, Parent::Contextual, values),
        None => Span::none(),
    }
}

/// The event of `event!` for values that were taken whether or not it
/// is enabled: `metadata` from [`event_meta`], the current span's event.
#[inline(always)]
pub fn event_with(metadata: Option<&'static Metadata>, values: &[&dyn Value]) {
    if let Some(metadata) = metadata {
        event(metadata, Parent::Contextual, values)
    }
}

/// Hands an event that [`event_wanted`] let through to the subscriber in
/// effect, or with none, to the `log` crate.
pub fn event(metadata: &'static Metadata, parent: Parent, values: &[&dyn Value]) {
    let values = ValueSet::new(metadata.fields(), values);
    match dispatch::current() {
        Some(d) => {
            let (parent, contextual) = parent.resolve(&d);
            let _recording = dispatch::Recording::start();
            d.subscriber().event(&Event { metadata, values, parent, contextual });
        }
        #[cfg(feature = "log")]
        None => crate::core::log_fallback::emit(metadata, values),
        #[cfg(not(feature = "log"))]
        None => {}
    }
}

/// Whether the subscriber in effect here accepts this metadata, asked
/// now: for events that come from no macro site (records of the `log`
/// crate), which therefore have no cached answer. No while this thread is
/// recording values (see `dispatch::recording`).
pub fn subscriber_accepts(metadata: &Metadata) -> bool {
    !dispatch::recording() && dispatch::current().is_some_and(|d| d.accepts(metadata))
}

/// Hands such an event to the subscriber in effect, if any.
pub fn event_to_subscriber(metadata: &Metadata, parent: Parent, values: &[&dyn Value]) {
    if let Some(d) = dispatch::current() {
        let values = ValueSet::new(metadata.fields(), values);
        let (parent, contextual) = parent.resolve(&d);
        let _recording = dispatch::Recording::start();
        d.subscriber().event(&Event { metadata, values, parent, contextual });
    }
}

/// The `if_log_enabled!` check.
#[inline]
pub fn log_enabled(level: Level, target: &str) -> bool {
    #[cfg(feature = "log")]
    {
        crate::core::log_fallback::enabled(level, target)
    }
    #[cfg(not(feature = "log"))]
    {
        let _ = (level, target);
        false
    }
}
