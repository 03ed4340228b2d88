//! The span, event and enabled-check macros.
//!
//! Field syntax, shared by [`span!`] and [`event!`]; fields are separated by
//! commas, a trailing comma is allowed, and every value is borrowed, never
//! moved:
//!
//! | form | field | value |
//! |---|---|---|
//! | `a = expr` | `a` | `expr`, which must implement [`field::Value`](crate::field::Value) |
//! | `a.b.c = expr` | `a.b.c` | `expr` |
//! | `a = %expr` | `a` | `expr` through `Display` |
//! | `a = ?expr` | `a` | `expr` through `Debug` |
//! | `a` | `a` | the local (or place) `a` |
//! | `%a`, `?a` | `a` | the local `a` through `Display` / `Debug` |
//! | `a = ::vantel::field::Empty` | `a` | none yet |
//!
//! Field names may be keywords (`self`, `type`, `return`).

/// Creates a [`Span`](crate::Span).
///
/// ```text
/// span!([target: TARGET,] [parent: PARENT,] LEVEL, NAME [, FIELD]* [,])
/// ```
///
/// - `TARGET`: a `&'static str`; by default `module_path!()`.
/// - `PARENT`: anything that converts into `Option<Id>`: `&span`,
///   `span.id()`, an [`Id`](crate::Id), or `None` for a root span. Without
///   it, the parent is the current span.
/// - `LEVEL`: any expression of type [`Level`](crate::Level).
/// - `NAME`: a `&'static str` (a literal or a constant).
/// - `FIELD`: see the [field syntax](crate#field-syntax).
///
/// When the level is disabled, the result is a disabled span, and neither
/// the parent nor any field value is evaluated (the name and the target,
/// static strings, are). A value that is a variable, or a variable passed
/// to `::vantel::field::debug(&..)` written with that full path, may be
/// borrowed all the same: that has no effect.
///
/// ```
/// use vantel::{span, Level};
///
/// const NAME: &str = "load";
/// let (_, c) = vantel::capture::run(|| {
///     let user = "ann";
///     let bytes = vec![1u8, 2];
///     let root = span!(target: "app::db", parent: None, Level::INFO, NAME, user, bytes = ?bytes, count = bytes.len(),);
///     let _g = root.enter();
///     let child = span!(Level::DEBUG, "child", req.id = 5, %user, done = vantel::field::Empty);
///     child.record("done", true);
/// });
/// let load = c.span("load");
/// assert_eq!(load.target, "app::db");
/// assert_eq!(load.parent, None);
/// assert_eq!(load.field("user"), Some("ann"));
/// assert_eq!(load.field("bytes"), Some("[1, 2]"));
/// assert_eq!(load.field("count"), Some("2"));
/// let child = c.span("child");
/// assert_eq!(child.parent, Some(load.index));
/// assert_eq!(child.field("req.id"), Some("5"));
/// assert_eq!(child.field("done"), Some("true"));
/// ```
#[macro_export]
macro_rules! span {
    (target: $target:expr, parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__vantel_span!(($target) ($crate::__private::Parent::explicit($parent)) ($level) ($name) $($($fields)* ,)?)
    };
    (target: $target:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__vantel_span!(@contextual ($target) ($level) ($name) $($($fields)* ,)?)
    };
    (parent: $parent:expr, $level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__vantel_span!((::core::module_path!()) ($crate::__private::Parent::explicit($parent)) ($level) ($name) $($($fields)* ,)?)
    };
    ($level:expr, $name:expr $(, $($fields:tt)*)?) => {
        $crate::__vantel_span!(@contextual (::core::module_path!()) ($level) ($name) $($($fields)* ,)?)
    };
}

// How the field macros parse a field list in one step, without recursion:
//
// Every field is read by the same repetition, each field ending with its
// comma (the calling macro adds one after the last field; a second one, the
// caller's trailing comma, is taken with it):
//
//   $(% $pd:vis)? $(? $pq:vis)?        marker before the name (`%a`, `?a`)
//   $k0:ident $(. $k:ident)*           the name
//   $($nv:vis ,)?                      no value: the name is the value
//   $(= % $vd:expr ,)? $(= ? $vq:expr ,)? $(= $v:expr ,)?   a value
//
// The `vis` fragments match nothing; they are there because a repetition can
// only be transcribed when it holds a metavariable, and a marker or the
// absence of a value must decide what is transcribed. Transcribed, an empty
// `vis` is only accepted at the start of a statement, so it stands first in
// the blocks that `__vantel_values!` writes. The names are written once, as
// one `stringify!` of the whole list, which the runtime splits at its commas
// once per site (one string literal is cheaper for the compiler to check than
// an array of them); the values go to `__vantel_values!`, which gets each
// field's place as one group, so that a marker can decide how it is read.

#[doc(hidden)]
#[macro_export]
macro_rules! __vantel_span {
    // A span with the current span as its parent whose every value is a
    // place named by an identifier (`a = a`), or one wrapped for its Debug
    // formatting (`v = ::vantel::field::debug(&v)`), as generated code writes
    // them. Borrowing such a place and wrapping the borrow has no effect and
    // cannot fail, so the values are taken whether or not the span is
    // enabled: the expansion is one call with no branch of its own, which is
    // cheaper to check. A field that matches none of the forms leaves `()`
    // in the array, a type error; any other value is not an identifier and
    // takes the arms below, which take values only when the span is enabled.
    (@contextual ($target:expr) ($level:expr) ($name:expr)
        $(,)? $( $k0:ident $(. $k:ident)* =
            $($v:ident)? $(::vantel::field::debug(& $d:ident))? , $(,)? )*
    ) => {
        $crate::__private::span_with(
            $crate::__private::span_meta(
                $level,
                $name,
                $target,
                ::core::stringify!($($k0 $(. $k)*),*),
                ::core::module_path!(),
            ),
            &[$(($(&$v)? $(&$crate::field::debug(&$d))?)),*],
        )
    };
    (@contextual ($target:expr) ($level:expr) ($name:expr) $($fields:tt)*) => {
        $crate::__vantel_span!(($target) ($crate::__private::Parent::Contextual) ($level) ($name) $($fields)*)
    };
    // Every field written `name = value`, as generated code writes them: a
    // matcher with fewer alternatives, so that the compiler matches it
    // quickly. Any other form fails here before a value is parsed (`%`, `?`
    // and `,` cannot begin an expression) and takes the general arm below.
    (($target:expr) ($parent:expr) ($level:expr) ($name:expr)
        $(,)? $( $k0:ident $(. $k:ident)* = $v:expr , $(,)? )*
    ) => {
        if let ::core::option::Option::Some(__vantel_meta) = $crate::__private::span_meta(
            $level,
            $name,
            $target,
            ::core::stringify!($($k0 $(. $k)*),*),
            ::core::module_path!(),
        ) {
            $crate::Span::__new(__vantel_meta, $parent, &[$(&($v)),*])
        } else {
            $crate::Span::none()
        }
    };
    (($target:expr) ($parent:expr) ($level:expr) ($name:expr)
        $(,)? $( $(% $pd:vis)? $(? $pq:vis)? $k0:ident $(. $k:ident)* $($nv:vis , $(,)?)?
           $(= % $vd:expr , $(,)?)? $(= ? $vq:expr , $(,)?)? $(= $v:expr , $(,)?)? )*
    ) => {
        if let ::core::option::Option::Some(__vantel_meta) = $crate::__private::span_meta(
            $level,
            $name,
            $target,
            ::core::stringify!($($k0 $(. $k)*),*),
            ::core::module_path!(),
        ) {
            $crate::Span::__new(
                __vantel_meta,
                $parent,
                &$crate::__vantel_values!($(
                    ($k0 $(. $k)*) $(@ $nv)? $(% $pd)? $(? $pq)?
                    $(= ($crate::field::display(&$vd)))? $(= ($crate::field::debug(&$vq)))? $(= ($v))? ,
                )*),
            )
        } else {
            $crate::Span::none()
        }
    };
}

/// Records an event.
///
/// ```text
/// event!([target: TARGET,] [parent: PARENT,] LEVEL [, FIELD]* [, FORMAT [, ARGS]*] [,])
/// ```
///
/// `TARGET`, `PARENT` and `LEVEL` are as for [`span!`]; the event belongs to
/// `PARENT` when given, else to the current span. A format string and its
/// arguments, after the fields, become the field `message`. When the level
/// is disabled, neither the parent, any field value nor the format
/// arguments are evaluated (a single `%variable` or `?variable` value may be
/// borrowed all the same, which has no effect).
///
/// ```
/// use vantel::{event, Level};
///
/// let (_, c) = vantel::capture::run(|| {
///     let e = std::io::Error::other("disk full");
///     let x = (1, 2);
///     event!(target: "app", Level::ERROR, error = %e);
///     event!(Level::INFO, return = ?x);
///     event!(Level::WARN, attempt = 3, "retrying in {} s", 5);
/// });
/// assert_eq!(c.events[0].target, "app");
/// assert_eq!(c.events[0].field("error"), Some("disk full"));
/// assert_eq!(c.events[1].field("return"), Some("(1, 2)"));
/// assert_eq!(c.events[2].field("attempt"), Some("3"));
/// assert_eq!(c.events[2].field("message"), Some("retrying in 5 s"));
/// ```
#[macro_export]
macro_rules! event {
    (target: $target:expr, parent: $parent:expr, $level:expr $(, $($fields:tt)*)?) => {
        $crate::__vantel_event!(($target) ($crate::__private::Parent::explicit($parent)) ($level) $($($fields)* ,)?)
    };
    (target: $target:expr, $level:expr $(, $($fields:tt)*)?) => {
        $crate::__vantel_event!(@contextual ($target) ($level) $($($fields)* ,)?)
    };
    (parent: $parent:expr, $level:expr $(, $($fields:tt)*)?) => {
        $crate::__vantel_event!((::core::module_path!()) ($crate::__private::Parent::explicit($parent)) ($level) $($($fields)* ,)?)
    };
    ($level:expr $(, $($fields:tt)*)?) => {
        $crate::__vantel_event!(@contextual (::core::module_path!()) ($level) $($($fields)* ,)?)
    };
}

#[doc(hidden)]
#[macro_export]
macro_rules! __vantel_event {
    // An event of the current span with one field whose value is a place
    // named by an identifier, written `name = %place` or `name = ?place`, as
    // generated code writes its events: as for spans (see `__vantel_span!`),
    // the wrapped borrow is taken whether or not the event is enabled, and
    // the expansion is one call.
    (@contextual ($target:expr) ($level:expr) $k0:ident $(. $k:ident)* = % $vd:ident , $(,)?) => {
        $crate::__private::event_with(
            $crate::__private::event_meta($level, $target, ::core::stringify!($k0 $(. $k)*), ::core::module_path!()),
            &[&$crate::field::display(&$vd)],
        )
    };
    (@contextual ($target:expr) ($level:expr) $k0:ident $(. $k:ident)* = ? $vq:ident , $(,)?) => {
        $crate::__private::event_with(
            $crate::__private::event_meta($level, $target, ::core::stringify!($k0 $(. $k)*), ::core::module_path!()),
            &[&$crate::field::debug(&$vq)],
        )
    };
    (@contextual ($target:expr) ($level:expr) $($fields:tt)*) => {
        $crate::__vantel_event!(($target) ($crate::__private::Parent::Contextual) ($level) $($fields)*)
    };
    // One field written `name = %value` or `name = ?value`, as generated
    // code writes its events: matchers with fewer alternatives, so that the
    // compiler matches them quickly. Other forms take the general arms below.
    (($target:expr) ($parent:expr) ($level:expr) $k0:ident $(. $k:ident)* = % $vd:expr , $(,)?) => {
        if let ::core::option::Option::Some(__vantel_meta) = $crate::__private::event_meta(
            $level,
            $target,
            ::core::stringify!($k0 $(. $k)*),
            ::core::module_path!(),
        ) {
            $crate::__private::event(__vantel_meta, $parent, &[&$crate::field::display(&$vd)]);
        }
    };
    (($target:expr) ($parent:expr) ($level:expr) $k0:ident $(. $k:ident)* = ? $vq:expr , $(,)?) => {
        if let ::core::option::Option::Some(__vantel_meta) = $crate::__private::event_meta(
            $level,
            $target,
            ::core::stringify!($k0 $(. $k)*),
            ::core::module_path!(),
        ) {
            $crate::__private::event(__vantel_meta, $parent, &[&$crate::field::debug(&$vq)]);
        }
    };
    (($target:expr) ($parent:expr) ($level:expr)
        $(,)? $( $(% $pd:vis)? $(? $pq:vis)? $k0:ident $(. $k:ident)* $($nv:vis , $(,)?)?
           $(= % $vd:expr , $(,)?)? $(= ? $vq:expr , $(,)?)? $(= $v:expr , $(,)?)? )*
    ) => {
        if let ::core::option::Option::Some(__vantel_meta) = $crate::__private::event_meta(
            $level,
            $target,
            ::core::stringify!($($k0 $(. $k)*),*),
            ::core::module_path!(),
        ) {
            $crate::__private::event(__vantel_meta, $parent, &$crate::__vantel_values!($(
                ($k0 $(. $k)*) $(@ $nv)? $(% $pd)? $(? $pq)?
                $(= ($crate::field::display(&$vd)))? $(= ($crate::field::debug(&$vq)))? $(= ($v))? ,
            )*));
        }
    };
    // The fields, then a format string and its arguments.
    (($target:expr) ($parent:expr) ($level:expr)
        $(,)? $( $(% $pd:vis)? $(? $pq:vis)? $k0:ident $(. $k:ident)* $($nv:vis , $(,)?)?
           $(= % $vd:expr , $(,)?)? $(= ? $vq:expr , $(,)?)? $(= $v:expr , $(,)?)? )*
        $message:literal $($args:tt)*
    ) => {
        if let ::core::option::Option::Some(__vantel_meta) = $crate::__private::event_meta(
            $level,
            $target,
            ::core::stringify!($($k0 $(. $k)*,)* message),
            ::core::module_path!(),
        ) {
            $crate::__private::event(__vantel_meta, $parent, &$crate::__vantel_values!($(
                ($k0 $(. $k)*) $(@ $nv)? $(% $pd)? $(? $pq)?
                $(= ($crate::field::display(&$vd)))? $(= ($crate::field::debug(&$vq)))? $(= ($v))? ,
            )* (message) = (::core::format_args!($message $($args)*)) ,));
        }
    };
}

/// The values of a field list read by `__vantel_span!` or `__vantel_event!`,
/// as an array of borrowed values (each coerces to `&dyn Value` where the
/// array is passed). Per field: its place in a group, `@` when the place is
/// the value, `%` or `?` for a marker before the name, or `= (value)`.
#[doc(hidden)]
#[macro_export]
macro_rules! __vantel_values {
    ($( $place:tt $(@ $n:tt $(% $d:tt)? $(? $q:tt)? )? $(= $value:tt)? , )*) => {
        [$(
            $(&{ $n $(({ $d $crate::field::display }))? $(({ $q $crate::field::debug }))? (&$place) })?
            $(&$value)?
        ),*]
    };
}

macro_rules! level_shorthands {
    ($($d:tt $event:ident $span:ident $level:ident),* $(,)?) => {$(
        #[doc = concat!("Records an event at level `", stringify!($level), "`: `", stringify!($event), "!(...)` is `event!(Level::", stringify!($level), ", ...)`.")]
        ///
        /// `target:` and `parent:` may come first, as for [`event!`].
        ///
        /// ```
        #[doc = concat!("let (_, c) = vantel::capture::run(|| vantel::", stringify!($event), "!(target: \"t\", n = 1, \"hi {}\", 2));")]
        #[doc = concat!("assert_eq!(c.events[0].level, vantel::Level::", stringify!($level), ");")]
        /// assert_eq!(c.events[0].target, "t");
        /// assert_eq!(c.events[0].field("message"), Some("hi 2"));
        /// ```
        #[macro_export]
        macro_rules! $event {
            (target: $d target:expr, parent: $d parent:expr $d(, $d($d rest:tt)*)?) => {
                $crate::event!(target: $d target, parent: $d parent, $crate::Level::$level, $d($d($d rest)*)?)
            };
            (target: $d target:expr $d(, $d($d rest:tt)*)?) => {
                $crate::event!(target: $d target, $crate::Level::$level, $d($d($d rest)*)?)
            };
            (parent: $d parent:expr $d(, $d($d rest:tt)*)?) => {
                $crate::event!(parent: $d parent, $crate::Level::$level, $d($d($d rest)*)?)
            };
            ($d($d rest:tt)*) => {
                $crate::event!($crate::Level::$level, $d($d rest)*)
            };
        }

        #[doc = concat!("Creates a span at level `", stringify!($level), "`: `", stringify!($span), "!(...)` is `span!(Level::", stringify!($level), ", ...)`.")]
        ///
        /// `target:` and `parent:` may come first, as for [`span!`].
        ///
        /// ```
        #[doc = concat!("let (_, c) = vantel::capture::run(|| { let _s = vantel::", stringify!($span), "!(parent: None, \"s\", a = 1); });")]
        #[doc = concat!("assert_eq!(c.spans[0].level, vantel::Level::", stringify!($level), ");")]
        /// assert_eq!(c.spans[0].field("a"), Some("1"));
        /// ```
        #[macro_export]
        macro_rules! $span {
            (target: $d target:expr, parent: $d parent:expr, $d($d rest:tt)*) => {
                $crate::span!(target: $d target, parent: $d parent, $crate::Level::$level, $d($d rest)*)
            };
            (target: $d target:expr, $d($d rest:tt)*) => {
                $crate::span!(target: $d target, $crate::Level::$level, $d($d rest)*)
            };
            (parent: $d parent:expr, $d($d rest:tt)*) => {
                $crate::span!(parent: $d parent, $crate::Level::$level, $d($d rest)*)
            };
            ($d($d rest:tt)*) => {
                $crate::span!($crate::Level::$level, $d($d rest)*)
            };
        }
    )*};
}

level_shorthands! {
    $ trace trace_span TRACE,
    $ debug debug_span DEBUG,
    $ info info_span INFO,
    $ warn warn_span WARN,
    $ error error_span ERROR,
}

/// Whether a subscriber in effect could accept something at `LEVEL`: a
/// boolean expression.
///
/// With no subscriber anywhere in the process it costs one relaxed atomic
/// load and a compare.
///
/// ```
/// use vantel::{level_enabled, Level};
///
/// assert!(!level_enabled!(Level::ERROR));
/// vantel::capture::Capture::new().max_level(Level::INFO).run(|| {
///     assert!(level_enabled!(Level::INFO));
///     assert!(!level_enabled!(Level::DEBUG));
/// });
/// ```
#[macro_export]
macro_rules! level_enabled {
    ($level:expr $(,)?) => {
        $crate::__private::level_enabled($level)
    };
}

#[doc = include_str!("if_log_enabled.md")]
#[cfg(feature = "log")]
// Both features have the macro: no "feature `log` only" mark.
#[cfg_attr(docsrs, doc(cfg(all())))]
#[macro_export]
macro_rules! if_log_enabled {
    ($level:expr, { $($yes:tt)* } else { $($no:tt)* }) => {
        if $crate::__private::log_enabled($level, ::core::module_path!()) { $($yes)* } else { $($no)* }
    };
    ($level:expr, { $($yes:tt)* }) => {
        if $crate::__private::log_enabled($level, ::core::module_path!()) { $($yes)* }
    };
}

// Without the `log` feature nothing is ever sent to `log`: the condition is
// the constant `false`, and the level is not evaluated. Generated code writes
// this check into every instrumented function; this way it costs the
// compiler little to check, while the first block is still checked as the
// caller's code (its variables stay used).
#[doc = include_str!("if_log_enabled.md")]
#[cfg(not(feature = "log"))]
#[macro_export]
macro_rules! if_log_enabled {
    ($level:expr, { $($yes:tt)* } else { $($no:tt)* }) => {
        if false { $($yes)* } else { $($no)* }
    };
    ($level:expr, { $($yes:tt)* }) => {
        if false { $($yes)* }
    };
}
