//! Console and JSON-lines output, and the one-call setup from the
//! environment.
//!
//! [`FmtSubscriber`] writes one line per event, and optionally one per
//! closed span, as text or as JSON:
//!
//! ```text
//! 2026-12-22T10:00:00.123Z  INFO load{a=1 path="/tmp/my file"}: app::db: connected retries=2
//! ```
//!
//! A text line holds the time (UTC), the level, optionally the thread, the
//! chain of spans the event belongs to with their fields (outermost first),
//! the target, optionally `file:line`, and the event's fields, the message
//! first and without its name. A value that is empty or contains spaces,
//! `=`, quotes or control characters is written quoted and escaped (`"a
//! \"b\""`), so that a line reads back unambiguously. Colour is on when the
//! output is a terminal and `NO_COLOR` is not set.
//!
//! With an exporter that gives spans W3C ids (`vantel-otlp`), an event's
//! text line can end with the current span's `trace_id=… span_id=…`
//! ([`Builder::with_trace_ids`]), the ids the trace backend shows.
//!
//! A span close line (asked with `VANTEL_SPAN_EVENTS=close` or
//! [`Builder::with_span_close`]) ends with `close time.busy=… time.idle=…`:
//! the time spent inside the span (between enters and exits) and the rest
//! of its life.
//!
//! # JSON lines
//!
//! With [`Format::Json`] (`VANTEL_FORMAT=json`) each line is one JSON
//! object. An event:
//!
//! ```text
//! {"timestamp":"2026-12-22T10:00:00.123Z","level":"INFO","kind":"event","target":"app::db","fields":{"message":"connected","retries":2},"spans":[{"name":"load","fields":{"a":1}}],"file":"src/db.rs","line":42}
//! ```
//!
//! | key | value |
//! |---|---|
//! | `timestamp` | UTC time, to the millisecond |
//! | `level` | `TRACE`, `DEBUG`, `INFO`, `WARN` or `ERROR` |
//! | `kind` | `event`, or `close` for a span close line |
//! | `target` | the target |
//! | `fields` | the event's fields: integers and floats as numbers, booleans as booleans, strings and `Debug`/`Display` values as strings (NaN and infinities as the strings `NaN`, `inf`, `-inf`) |
//! | `span` | close lines: the span closed, `{"name":…,"fields":{…}}` |
//! | `spans` | the enclosing spans, outermost first, each `{"name":…,"fields":{…}}` |
//! | `time.busy_ns`, `time.idle_ns` | close lines: nanoseconds inside the span and outside it |
//! | `trace_id`, `span_id` | events: the current span's W3C ids (32 and 16 hex digits), when an exporter that gives them is in use (`vantel-otlp`) |
//! | `thread.name`, `thread.id` | when asked ([`Builder::with_thread_names`], [`Builder::with_thread_ids`]) |
//! | `file`, `line` | where the event or span is in the source, when known |
//!
//! Every line is valid JSON whatever the field text holds: quotes,
//! backslashes and control characters are escaped.
//!
//! # Environment
//!
//! [`init`] reads:
//!
//! | variable | meaning | default |
//! |---|---|---|
//! | `VANTEL_LOG` | filter directives, e.g. `warn,app=debug,app::db=trace,[load]=debug` (see [`filter`](crate::filter)) | `info` |
//! | `VANTEL_FORMAT` | `text` or `json` | `text` |
//! | `VANTEL_SPAN_EVENTS` | `close`: a line when a span closes, with its busy and idle time; `none` | `none` |
//! | `NO_COLOR` | set and not empty: no colour | colour on a terminal |
//! | `VANTEL_TRACE_FILE` | a path: also write a trace file there (see [`chrome`](crate::chrome)) | none |
//!
//! A bad value is reported once on standard error, naming it and what was
//! expected; the rest of the setting still applies.
//!
//! ```no_run
//! vantel::fmt::init();
//! vantel::info!(port = 8080, "listening");
//! ```

mod builder;
mod json_line;
mod subscriber;
mod text;
mod time;

pub use builder::{builder, Builder};
pub use subscriber::FmtSubscriber;
pub use time::utc_timestamp;

use crate::core::lock;
use crate::subscriber::SetGlobalDefaultError;
use crate::Level;
use std::collections::HashSet;
use std::sync::Mutex;

/// The environment variable with the filter directives.
///
/// ```
/// assert_eq!(vantel::fmt::ENV_VAR, "VANTEL_LOG");
/// ```
pub const ENV_VAR: &str = "VANTEL_LOG";

/// The environment variable that picks the format: `text` or `json`.
///
/// ```
/// assert_eq!(vantel::fmt::FORMAT_VAR, "VANTEL_FORMAT");
/// ```
pub const FORMAT_VAR: &str = "VANTEL_FORMAT";

/// The environment variable that asks for span close lines: `close`.
///
/// ```
/// assert_eq!(vantel::fmt::SPAN_EVENTS_VAR, "VANTEL_SPAN_EVENTS");
/// ```
pub const SPAN_EVENTS_VAR: &str = "VANTEL_SPAN_EVENTS";

/// The environment variable with the path of a trace file to write too.
///
/// ```
/// assert_eq!(vantel::fmt::TRACE_FILE_VAR, "VANTEL_TRACE_FILE");
/// ```
pub const TRACE_FILE_VAR: &str = "VANTEL_TRACE_FILE";

/// The environment variable that turns colour off when set and not empty.
///
/// ```
/// assert_eq!(vantel::fmt::NO_COLOR_VAR, "NO_COLOR");
/// ```
pub const NO_COLOR_VAR: &str = "NO_COLOR";

/// The level for targets that no directive names.
///
/// ```
/// assert_eq!(vantel::fmt::DEFAULT_LEVEL, vantel::Level::INFO);
/// ```
pub const DEFAULT_LEVEL: Level = Level::INFO;

/// Installs the outputs the environment asks for (see the
/// [module documentation](self)) as the global default: the console on
/// standard error, plus a trace file when `VANTEL_TRACE_FILE` is set.
///
/// # Panics
///
/// When a global default subscriber was already set; see [`try_init`].
///
/// ```no_run
/// vantel::fmt::init();
/// vantel::warn!("low disk space");
/// ```
pub fn init() {
    try_init().expect("vantel::fmt::init: a global default subscriber has already been set")
}

/// Like [`init`], but returns an error instead of panicking when a global
/// default subscriber was already set.
///
/// ```
/// # struct Other;
/// # impl vantel::Subscriber for Other {
/// #     fn new_span(&self, _: &vantel::subscriber::Attributes<'_>) -> vantel::Id { vantel::Id::from_u64(1) }
/// #     fn event(&self, _: &vantel::subscriber::Event<'_>) {}
/// # }
/// vantel::set_global_default(Other).unwrap();
/// assert!(vantel::fmt::try_init().is_err());
/// ```
pub fn try_init() -> Result<(), SetGlobalDefaultError> {
    builder().from_env().try_init()
}

/// The line format.
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub enum Format {
    /// Human-readable text, one line per event.
    #[default]
    Text,
    /// One JSON object per line; see the [module documentation](self#json-lines).
    Json,
}

impl core::str::FromStr for Format {
    type Err = String;

    /// `text` or `json`, in any case.
    ///
    /// ```
    /// use vantel::fmt::Format;
    /// assert_eq!("JSON".parse(), Ok(Format::Json));
    /// assert!("yaml".parse::<Format>().is_err());
    /// ```
    fn from_str(s: &str) -> Result<Format, String> {
        match s.trim() {
            t if t.eq_ignore_ascii_case("text") => Ok(Format::Text),
            t if t.eq_ignore_ascii_case("json") => Ok(Format::Json),
            t => Err(format!("bad format `{t}`: expected `text` or `json`")),
        }
    }
}

/// Reads a level setting: `trace`, `debug`, `info`, `warn`, `error` (in any
/// case) or `off` (which gives `None`). Surrounding spaces are ignored.
///
/// ```
/// use vantel::{fmt::parse_level, Level};
/// assert_eq!(parse_level("Debug"), Ok(Some(Level::DEBUG)));
/// assert_eq!(parse_level("off"), Ok(None));
/// assert!(parse_level("loud").is_err());
/// ```
pub fn parse_level(s: &str) -> Result<Option<Level>, crate::ParseLevelError> {
    let s = s.trim();
    if s.eq_ignore_ascii_case("off") {
        return Ok(None);
    }
    s.parse().map(Some)
}

/// [`report_once`] for the crates built on this one (the exporter reports
/// its problems with the environment the same way).
#[doc(hidden)]
pub fn __report_once(message: String) {
    report_once(message)
}

/// Prints a problem with the environment on standard error, once per
/// process for each distinct message.
pub(crate) fn report_once(message: String) {
    static REPORTED: Mutex<Option<HashSet<String>>> = Mutex::new(None);
    let mut reported = lock(&REPORTED);
    if reported.get_or_insert_with(HashSet::new).insert(message.clone()) {
        eprintln!("vantel: {message}");
    }
}

