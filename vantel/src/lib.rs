//! vantel: spans, events and the `#[instrument]` attribute.
//!
//! A [`Span`] is a named period of time with fields, an event a moment with
//! fields. While a span is entered it is the *current span* of its thread,
//! and the spans and events made meanwhile belong to it. Both go to the
//! [`Subscriber`] in effect: the console, a JSON-lines stream, a trace file,
//! a trace backend, or a test's capture.
//!
//! # Getting started
//!
//! Call [`fmt::init`] once, at the start of `main`: it prints every event
//! on standard error, one line each, filtered by the `VANTEL_LOG`
//! environment variable (`RUST_LOG` when that is unset or empty; default
//! `info`). With the `log` feature it shows the records of dependencies
//! that use the `log` crate too.
//!
//! ```
//! use vantel::{info, warn};
//!
//! fn main() {
//!     vantel::fmt::init();
//!     info!(port = 8080, "listening");
//!     warn!(free_mb = 312, "disk almost full");
//! }
//! ```
//!
//! prints, in a crate named `app` (the target is the module path):
//!
//! ```text
//! 2027-01-04T10:50:32.970790Z  INFO app: listening port=8080
//! 2027-01-04T10:50:32.970826Z  WARN app: disk almost full free_mb=312
//! ```
//!
//! The event macros are [`trace!`], [`debug!`], [`info!`], [`warn!`] and
//! [`error!`] (all [`event!`]); [`info_span!`] and its siblings make spans
//! ([`span!`]). Their [field syntax](#field-syntax) is below.
//!
//! # `#[instrument]`
//!
//! [`macro@instrument`] on a function makes every call run inside a span
//! named after it, with the arguments as fields; events inside belong to
//! it. Its page documents every argument (`skip`, `fields`, `err`, `ret`,
//! `level`, `name`, `target`, `parent`, ...).
//!
//! ```
//! use vantel::{info, instrument};
//!
//! /// Not `Debug`: recording it would not compile, so it is skipped.
//! struct Card {
//!     limit_cents: u32,
//! }
//!
//! #[instrument(ret)]
//! fn price(item: &str, quantity: u32) -> u32 {
//!     info!("looking up");
//!     quantity * 250
//! }
//!
//! #[instrument(skip(card), err)]
//! fn charge(order: u64, card: &Card, cents: u32) -> Result<(), String> {
//!     if cents > card.limit_cents {
//!         return Err(format!("{cents} over the limit"));
//!     }
//!     Ok(())
//! }
//!
//! fn main() {
//!     vantel::fmt::init();
//!     let card = Card { limit_cents: 400 };
//!     let cents = price("tea", 2);
//!     let _ = charge(17, &card, cents);
//! }
//! ```
//!
//! ```text
//! 2027-01-04T10:50:32.778001Z  INFO price{item=tea quantity=2}: app: looking up
//! 2027-01-04T10:50:32.778056Z  INFO price{item=tea quantity=2}: app: return=500
//! 2027-01-04T10:50:32.778087Z ERROR charge{order=17 cents=500}: app: error="500 over the limit"
//! ```
//!
//! Arguments of the integer, float, `bool`, `str` and `String` types (also
//! behind references) are recorded as they are, any other through its
//! `Debug` formatting. An argument whose type has no `Debug` is a compile
//! error at that argument, saying so: `skip` it, or derive `Debug`. A crate
//! on edition 2015 needs `extern crate vantel;` at its root, since the
//! generated code names this crate as `::vantel`.
//!
//! # Outputs
//!
//! [`fmt::init`] installs the outputs the environment asks for; the
//! builder [`fmt::builder`] has the same options in code.
//!
//! - **Console text**, the default: one line per event with the time
//!   (RFC 3339 in UTC, to the microsecond), the level, the chain of spans
//!   with their fields, the target and the event's fields, quoted in the
//!   logfmt way only where a value needs it ([`fmt`]).
//! - **JSON lines** (`VANTEL_FORMAT=json`): one JSON object per line, with
//!   typed fields; every event line carries its current span (`span`: name
//!   and fields) and the names of the spans it is in (`spans`); the keys
//!   are in [`fmt`]'s table.
//! - **A trace file** (`VANTEL_TRACE_FILE=trace.json`), in addition: a
//!   timeline of every thread's spans that Perfetto
//!   (<https://ui.perfetto.dev>) and `chrome://tracing` open ([`chrome`]).
//!
//! | variable | meaning | default |
//! |---|---|---|
//! | `VANTEL_LOG` | filter directives: `warn,app=debug,app::db=trace,hyper=off,[load]=debug` ([`filter`]) | `info` |
//! | `RUST_LOG` | the directives when `VANTEL_LOG` is unset or empty | none |
//! | `VANTEL_FORMAT` | `text` (one readable line per event) or `json` (one JSON object per line, [`fmt`]) | `text` |
//! | `VANTEL_SPAN_EVENTS` | `close`: also a line when a span closes, with its busy and idle time | none |
//! | `VANTEL_TIME` | `utc` (RFC 3339, microseconds), `local`, `uptime` or `none` ([`fmt::Timer`]) | `utc` |
//! | `VANTEL_FMT` | text columns on, or off with `-`: `thread_names,thread_ids,file_line,-target` ([`fmt`]) | none |
//! | `VANTEL_COLOR` | `auto`, `always` or `never`, above `NO_COLOR`, `CLICOLOR_FORCE`, `TERM=dumb` and `CLICOLOR=0` ([`fmt`]) | colour on a terminal |
//! | `VANTEL_TRACE_FILE` | also write a trace file there, for Perfetto ([`chrome`]) | none |
//!
//! A bad value is reported once on standard error, naming it and what was
//! expected, and the rest still applies. Several outputs run at once through
//! a [`subscriber::Fanout`], each behind its own [`filter::Filtered`];
//! [`writer::non_blocking`] moves the writing to a background thread.
//!
//! A span dropped while its thread unwinds from a panic ends as such: its
//! close line (`VANTEL_SPAN_EVENTS=close`) says `panicked=true panic="the
//! message"`, JSON lines and the trace file alike, with the message kept by
//! the panic hook that [`fmt::init`] installs (in front of the one already
//! there).
//!
//! # Export to a trace backend
//!
//! The `vantel-otlp` crate sends spans over OTLP/HTTP to Jaeger or any
//! OpenTelemetry collector. `vantel_otlp::init()` installs the exporter as
//! the global subscriber, configured by the usual `OTEL_*` variables: it
//! sends to `http://127.0.0.1:4318/v1/traces` (a local Jaeger or
//! collector) unless `OTEL_EXPORTER_OTLP_ENDPOINT` names another base
//! (`http://collector:4318`, to which `/v1/traces` is added), and
//! `OTEL_SERVICE_NAME` names the service. Dropping the guard it returns
//! sends what is still queued. `vantel_otlp::init_with_console()` installs
//! the exporter and this crate's console (as [`fmt::init`] would, every
//! `VANTEL_*` variable applying) in one call, in place of both inits; its
//! crate page shows how to combine them by hand through a
//! [`subscriber::Fanout`].
//!
//! ```toml
//! [dependencies]
//! vantel = "0.1"
//! vantel-otlp = "0.1"
//! ```
//!
//! ```no_run
//! fn main() -> Result<(), vantel_otlp::ConfigError> {
//!     // e.g. OTEL_EXPORTER_OTLP_ENDPOINT=http://collector:4318 OTEL_SERVICE_NAME=shop
//!     let _otlp = vantel_otlp::init_with_console()?;
//!     vantel::info_span!("order", id = 17).in_scope(|| vantel::info!("accepted"));
//!     Ok(())
//! }
//! ```
//!
//! # Async code and `tokio::spawn`
//!
//! On an `async fn`, `#[instrument]` attaches the span to the function's
//! future. The span is made when the future is first polled, so its parent
//! is the span current at that first poll, not where the function was
//! called; it is then entered for the length of every poll, so it is
//! current exactly while the function's own code runs, on whichever thread
//! polls it, and never while the future waits. [`Instrument::instrument`]
//! attaches a span to any future the same way, and
//! [`Instrument::in_current_span`] the span current where it is called.
//!
//! A task given to `tokio::spawn` runs on its own, later, perhaps on
//! another thread: it does not inherit the span current where it was
//! spawned, and an instrumented `async fn` spawned as a task gets no
//! parent. Attach the span with `.in_current_span()` (or another with
//! `.instrument(span)`) to the future you spawn. With tokio
//! (`features = ["macros", "rt-multi-thread"]`):
//!
//! ```
//! use vantel::{info, instrument, Instrument};
//!
//! #[instrument]
//! async fn handle(order: u64) {
//!     info!("accepted"); // in `handle`
//!     let receipt = tokio::spawn(async {
//!         info!("sending the receipt"); // in `handle` too, through in_current_span
//!     }.in_current_span());
//!     tokio::spawn(async {
//!         info!("cleaning up"); // in no span: nothing was attached
//!     }).await.unwrap();
//!     receipt.await.unwrap();
//! }
//!
//! #[tokio::main]
//! async fn main() {
//!     vantel::fmt::init();
//!     handle(17).await;
//! }
//! ```
//!
//! # Tests
//!
//! [`capture::run`] runs a closure with every level enabled and returns,
//! next to its result, every span and event it made, with their fields and
//! parents; a test checks them. Tests that run in parallel keep their
//! captures apart.
//!
//! ```
//! #[vantel::instrument(ret)]
//! fn double(x: u32) -> u32 {
//!     x * 2
//! }
//!
//! // In a #[test]:
//! let (out, captured) = vantel::capture::run(|| double(21));
//! assert_eq!(out, 42);
//! let span = captured.span("double");
//! assert_eq!(span.field("x"), Some("21"));
//! assert_eq!(captured.events_in(span)[0].field("return"), Some("42"));
//! ```
//!
//! [`capture::run_async`] does the same for a future, in an async test.
//! Work handed to other threads is captured inside the spans made in the
//! capture (a task spawned with `.in_current_span()`, a thread that enters
//! such a span), and everywhere in threads started with [`capture::spawn`]
//! and futures wrapped with [`capture::carry`]:
//!
//! ```
//! use vantel::{info, info_span, Instrument};
//!
//! // In a #[tokio::test(flavor = "multi_thread")]: `capture::run_async(async { ... }).await`.
//! let rt = tokio::runtime::Builder::new_multi_thread().build().unwrap();
//! let ((), captured) = rt.block_on(vantel::capture::run_async(async {
//!     let job = info_span!("job");
//!     let task = tokio::spawn(async { info!("on a worker") }.instrument(job.clone()));
//!     task.await.unwrap();
//! }));
//! let job = captured.span("job");
//! assert_eq!(captured.events_in(job)[0].field("message"), Some("on a worker"));
//! ```
//!
//! For console output in tests, call [`fmt::init_test`] at the start of
//! each test: its lines go through the test harness's capture, shown only
//! when the test fails (or with `--nocapture`).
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
//! ```
//! use vantel::{info, info_span};
//!
//! let (_, captured) = vantel::capture::run(|| {
//!     let span = info_span!("load", file = "a.txt", bytes = vantel::field::Empty);
//!     let _guard = span.enter();
//!     span.record("bytes", 12);
//!     info!(cached = false, "loaded");
//! });
//! let load = captured.span("load");
//! assert_eq!(load.field("bytes"), Some("12"));
//! assert_eq!(captured.events_in(load)[0].field("message"), Some("loaded"));
//! ```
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
