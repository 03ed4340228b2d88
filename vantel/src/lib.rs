//! vantel: spans, events and the `#[instrument]` attribute.
//!
//! A small instrumentation library. A [`Span`] is a named period of time
//! with fields; while it is entered it is the *current span* of its thread,
//! and spans and events created meanwhile belong to it. An event is a
//! moment with fields. Both go to the [`Subscriber`] in effect: the global
//! one ([`set_global_default`], or [`fmt::init`] for console output) or one
//! put in effect for a closure on the current thread ([`with_default`], or
//! [`capture::run`] in tests).
//!
//! ```
//! use vantel::{info, info_span, Level};
//!
//! let (_, captured) = vantel::capture::run(|| {
//!     let span = info_span!("load", file = "a.txt");
//!     let _guard = span.enter();
//!     info!(bytes = 12, "loaded");
//! });
//! let load = captured.span("load");
//! assert_eq!(load.field("file"), Some("a.txt"));
//! let event = &captured.events_in(load)[0];
//! assert_eq!(event.level, Level::INFO);
//! assert_eq!(event.field("message"), Some("loaded"));
//! ```
//!
//! # The `#[instrument]` attribute
//!
//! [`macro@instrument`] on a function makes every call run inside a span
//! named after it, with the arguments as fields; its page documents every
//! argument. A crate on edition 2015 needs `extern crate vantel;` at its
//! root, since the generated code names this crate as `::vantel`.
//!
//! ```
//! #[vantel::instrument(ret)]
//! fn double(x: u32) -> u32 {
//!     x * 2
//! }
//!
//! let (_, captured) = vantel::capture::run(|| double(21));
//! assert_eq!(captured.span("double").field("x"), Some("21"));
//! assert_eq!(captured.events[0].field("return"), Some("42"));
//! ```
//!
//! # Field syntax
//!
//! [`span!`], [`event!`] and their shorthands take fields separated by
//! commas; a trailing comma is allowed, and every value is borrowed, never
//! moved.
//!
//! | form | field | value recorded |
//! |---|---|---|
//! | `a = expr` | `a` | `expr`, which implements [`field::Value`] |
//! | `a.b.c = expr` | `a.b.c` | `expr` |
//! | `a = %expr` | `a` | `expr` through `Display` ([`field::display`]) |
//! | `a = ?expr` | `a` | `expr` through `Debug` ([`field::debug`]) |
//! | `a` | `a` | the local `a` |
//! | `%a`, `?a` | `a` | the local `a` through `Display` / `Debug` |
//! | `a = ::vantel::field::Empty` | `a` | nothing yet: see [`Span::record`] |
//!
//! Field names may be keywords: `self = ?self`, `type = 1`, `return = ?x`.
//!
//! A value's `Debug` or `Display` runs while the value is recorded; spans
//! and events it makes on its own thread are not recorded, so formatting
//! that logs or calls instrumented code cannot recurse:
//!
//! ```
//! struct Version(&'static str);
//! impl Version {
//!     #[vantel::instrument]
//!     fn as_str(&self) -> &'static str { self.0 }
//! }
//! impl std::fmt::Debug for Version {
//!     fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
//!         f.write_str(self.as_str()) // recording `self` calls `as_str` again
//!     }
//! }
//! let (_, c) = vantel::capture::run(|| Version("1.2").as_str());
//! assert_eq!(c.spans.len(), 1);
//! assert_eq!(c.spans[0].field("self"), Some("1.2"));
//! ```
//!
//! # Outputs and the environment
//!
//! [`fmt::init`] installs the outputs a program usually wants, configured
//! from the environment (the same options exist in code on
//! [`fmt::Builder`]):
//!
//! | variable | meaning | default |
//! |---|---|---|
//! | `VANTEL_LOG` | filter directives: `warn,app=debug,app::db=trace,hyper=off,[load]=debug` ([`filter`]) | `info` |
//! | `RUST_LOG` | the directives when `VANTEL_LOG` is unset or empty | none |
//! | `VANTEL_FORMAT` | `text` (one readable line per event) or `json` (one JSON object per line, [`fmt`]) | `text` |
//! | `VANTEL_SPAN_EVENTS` | `close`: also a line when a span closes, with its busy and idle time | none |
//! | `VANTEL_TIME` | `utc`, `local`, `uptime` or `none` ([`fmt::Timer`]) | `utc` |
//! | `VANTEL_FMT` | text columns on, or off with `-`: `thread_names,file_line,-target` ([`fmt`]) | none |
//! | `VANTEL_COLOR` | `auto`, `always` or `never`, above `NO_COLOR`, `CLICOLOR_FORCE`, `TERM=dumb` and `CLICOLOR=0` ([`fmt`]) | colour on a terminal |
//! | `VANTEL_TRACE_FILE` | also write a trace file there, for Perfetto ([`chrome`]) | none |
//!
//! A bad value is reported once on standard error, naming it and what was
//! expected, and the rest still applies. Several outputs run at once through
//! a [`subscriber::Fanout`], each behind its own [`filter::Filtered`];
//! [`writer::non_blocking`] moves the writing to a background thread.
//!
//! # Features
//!
//! - `log`: [`fmt::init`] also turns the records of dependencies that use
//!   the `log` crate into vantel events (level, target, module path, file
//!   and line kept; filtered by the same directives), through
//!   `log_capture`; with no vantel subscriber in effect, vantel's events are
//!   handed to the `log` crate instead, and [`if_log_enabled!`] asks it. A
//!   record never goes back to `log`, so the two directions cannot loop.
//! - `local-time`: [`fmt::Timer::Local`] (`VANTEL_TIME=local`) shows local
//!   time with the zone's offset, read through the `chrono` crate; without
//!   it, local time is shown as UTC.
#![warn(missing_docs)]
#![cfg_attr(docsrs, feature(doc_cfg))]

pub use vantel_macros::instrument;

// The core: what generated code calls (levels, metadata, fields, call sites,
// spans and their storage, dispatch, the subscriber trait, `Instrument`, the
// macros).
mod core;
// The outputs built on the core: console text and JSON lines, trace files,
// fan-out, filters, writers, test capture, `log` records in.
mod outputs;

pub use crate::core::{field, subscriber};
pub use crate::core::instrument::{Instrument, Instrumented};
pub use crate::core::level::{Level, ParseLevelError};
pub use crate::core::metadata::{Kind, Metadata};
pub use crate::core::span::{Entered, EnteredSpan, Id, Span};
pub use crate::core::subscriber::{set_global_default, with_default, Subscriber};
pub use crate::outputs::{capture, chrome, filter, fmt, writer};
#[cfg(feature = "log")]
#[cfg_attr(docsrs, doc(cfg(feature = "log")))]
pub use crate::outputs::log_capture;

#[doc(hidden)]
pub use crate::core::private as __private;
