//! Console and JSON-lines output, and the one-call setup from the
//! environment.
//!
//! [`FmtSubscriber`] writes one line per event, and optionally one per
//! closed span, as text or as JSON:
//!
//! ```text
//! 2026-12-22T10:00:00.123456Z  INFO load{a=1 path="/tmp/my file"}: app::db: connected retries=2
//! ```
//!
//! A text line holds the time (RFC 3339 in UTC, to the microsecond, or
//! what [`Timer`] picks), the level, optionally the thread, the chain of
//! spans the event belongs to with their fields (outermost first), the
//! target (unless switched off), optionally `file:line`, and the event's
//! fields, the message first and without its name.
//!
//! Values follow logfmt: a value is written as it is (`found=Some(3)`,
//! `path=/tmp/a.txt`) unless it is empty or holds a space, `=`, a quote, a
//! backslash, a control character or a character that does not show as
//! itself (a right-to-left override, a zero-width space); then it is quoted
//! and escaped as a Rust string literal (`path="my file"`, `v="a\nb"`), so
//! that a line reads back unambiguously. The message keeps its readable
//! form (`a = "b" in C:\dir`) and is quoted and escaped the same way only
//! when it holds such a character or starts with a quote: a newline or an
//! escape sequence in a message never starts a line of its own nor reaches
//! the terminal raw.
//!
//! Colour is on when the output is standard error (or output) and a
//! terminal, unless the environment says otherwise: `VANTEL_COLOR` above
//! all, then `NO_COLOR`, `CLICOLOR_FORCE`, and `TERM=dumb` or `CLICOLOR=0`
//! (see the table below). A [writer](Builder::with_writer) gets colour only
//! when [asked for](Builder::with_ansi) or forced by the environment read
//! with [`Builder::from_env`].
//!
//! With an exporter that gives spans W3C ids (`vantel-otlp`), an event's
//! text line can end with the current span's `trace_id=… span_id=…`
//! ([`Builder::with_trace_ids`], `VANTEL_FMT=trace_ids`), the ids the trace
//! backend shows.
//!
//! A span close line (asked with `VANTEL_SPAN_EVENTS=close` or
//! [`Builder::with_span_close`]) ends with `close time.busy=… time.idle=…`:
//! the time spent inside the span (between enters and exits) and the rest
//! of its life. A span dropped while its thread unwound from a panic says
//! so: `close panicked=true panic="index out of bounds" time.busy=…`, the
//! message written as any other text value (see [`install_panic_hook`]).
//!
//! # JSON lines
//!
//! With [`Format::Json`] (`VANTEL_FORMAT=json`) each line is one JSON
//! object. An event:
//!
//! ```text
//! {"timestamp":"2026-12-22T10:00:00.123456Z","level":"INFO","kind":"event","target":"app::db","file":"src/db.rs","line":42,"fields":{"message":"connected","retries":2},"span":{"name":"query","fields":{"table":"users"}},"spans":["load","query"]}
//! ```
//!
//! | key | value |
//! |---|---|
//! | `timestamp` | the time as in text lines ([`Timer`]): RFC 3339 in UTC to the microsecond by default; absent with [`Timer::None`] |
//! | `level` | `TRACE`, `DEBUG`, `INFO`, `WARN` or `ERROR` |
//! | `kind` | `event`, or `close` for a span close line |
//! | `target` | the target |
//! | `fields` | event lines: the event's fields: integers and floats as numbers, booleans as booleans, strings and `Debug`/`Display` values as strings (NaN and infinities as the strings `NaN`, `inf`, `-inf`) |
//! | `span` | the current span of an event (`null` outside any span), or the span that closes: `{"name":…,"fields":{…}}` |
//! | `spans` | the names of the spans the line is in, outermost first, down to `span`'s own (`["load","query"]`; `[]` outside any span) |
//! | `panicked`, `panic` | close lines of a span ended by a panic: `true`, and the panic's message when known (see [`install_panic_hook`]) |
//! | `time.busy_ns`, `time.idle_ns` | close lines: nanoseconds inside the span and outside it |
//! | `trace_id`, `span_id` | events: the current span's W3C ids (32 and 16 hex digits), when an exporter that gives them is in use (`vantel-otlp`) |
//! | `thread.name`, `thread.id` | when asked ([`Builder::with_thread_names`], [`Builder::with_thread_ids`]) |
//! | `file`, `line` | where the event or span is in the source, when known |
//!
//! Every line is valid JSON whatever the field text holds: quotes,
//! backslashes and control characters are escaped. Each object has one key
//! per name: a field given twice in one event or span, or recorded again,
//! keeps its first place and its last value. The fields are objects of
//! their own, so a field may be named `level` or `message` like a key of
//! the line.
//!
//! # Environment
//!
//! [`init`] reads:
//!
//! | variable | meaning | default |
//! |---|---|---|
//! | `VANTEL_LOG` | filter directives, e.g. `warn,app=debug,app::db=trace,[load]=debug,[handle{method=PUT}]=trace` (see [`filter`](crate::filter)) | `info` |
//! | `RUST_LOG` | the directives when `VANTEL_LOG` is unset or empty | none |
//! | `VANTEL_FORMAT` | `text` or `json` | `text` |
//! | `VANTEL_SPAN_EVENTS` | `close`: a line when a span closes, with its busy and idle time; `none` | `none` |
//! | `VANTEL_TIME` | the time column: `utc`, `local` (with the zone's offset; feature `local-time`), `uptime` (seconds since start) or `none`; see [`Timer`] | `utc` |
//! | `VANTEL_FMT` | text columns, comma-separated, each turned off by a leading `-`: `thread_names`, `thread_ids`, `file_line`, `target`, `trace_ids` (`thread_names,file_line,-target`); applied over the builder's settings | none |
//! | `VANTEL_COLOR` | `auto` (colour on a terminal), `always` or `never`, whatever the variables below say | |
//! | `NO_COLOR` | set and not empty: no colour | |
//! | `CLICOLOR_FORCE` | set and not `0`: colour even when the output is not a terminal (`NO_COLOR` still wins) | |
//! | `TERM`, `CLICOLOR` | `TERM=dumb` or `CLICOLOR=0`: no colour | colour on a terminal |
//! | `VANTEL_TRACE_FILE` | a path: also write a trace file there (see [`chrome`](crate::chrome)) | none |
//!
//! A bad value is reported once on standard error, naming it and what was
//! expected; the rest of the setting still applies. A value that is not
//! UTF-8 is reported and ignored, except the trace file's path, which is
//! used as the system gives it. What a report shows of a value is escaped
//! (control characters as `\n`, `\u{1b}`) and cut after 200 characters.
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
pub use time::{utc_timestamp, Timer};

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

/// The environment variable read for filter directives when `VANTEL_LOG`
/// is unset or empty.
///
/// ```
/// assert_eq!(vantel::fmt::RUST_LOG_VAR, "RUST_LOG");
/// ```
pub const RUST_LOG_VAR: &str = "RUST_LOG";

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

/// The environment variable that picks colour above every other switch:
/// `auto` (on a terminal), `always` or `never`.
///
/// ```
/// assert_eq!(vantel::fmt::COLOR_VAR, "VANTEL_COLOR");
/// ```
pub const COLOR_VAR: &str = "VANTEL_COLOR";

/// The environment variable that picks the time column: `utc`, `local`,
/// `uptime` or `none` (see [`Timer`]).
///
/// ```
/// assert_eq!(vantel::fmt::TIME_VAR, "VANTEL_TIME");
/// ```
pub const TIME_VAR: &str = "VANTEL_TIME";

/// The environment variable that switches columns of the text lines:
/// `thread_names`, `thread_ids`, `file_line`, `target`, comma-separated,
/// each turned off by a leading `-`.
///
/// ```
/// assert_eq!(vantel::fmt::FMT_VAR, "VANTEL_FMT");
/// ```
pub const FMT_VAR: &str = "VANTEL_FMT";

/// The level for targets that no directive names.
///
/// ```
/// assert_eq!(vantel::fmt::DEFAULT_LEVEL, vantel::Level::INFO);
/// ```
pub const DEFAULT_LEVEL: Level = Level::INFO;

/// Installs the outputs the environment asks for (see the
/// [module documentation](self)) as the global default: the console on
/// standard error, plus a trace file when `VANTEL_TRACE_FILE` is set; and
/// the panic hook of [`install_panic_hook`]. With the `log` feature, the
/// records of the `log` crate become events too, filtered by the same
/// directives (see `Builder::log_records`).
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

/// Installs, for tests, the console output of [`init`] written through
/// the test harness's capture ([`Builder::with_test_writer`]): a test's
/// lines are shown only when it fails, or with `--nocapture`. Meant to be
/// called at the start of every test that wants console output: the first
/// call installs the subscriber (with the settings of the environment, as
/// [`init`] reads them), and every later call, from any thread, does
/// nothing; so does a call made when another global subscriber is in
/// effect.
///
/// ```
/// // At the start of each test:
/// vantel::fmt::init_test();
/// vantel::info!("seen when this test fails");
/// // Later calls, here or in other tests, do nothing.
/// vantel::fmt::init_test();
/// ```
pub fn init_test() {
    static INSTALLED: std::sync::Once = std::sync::Once::new();
    INSTALLED.call_once(|| {
        let _ = builder().from_env().with_test_writer().try_init();
    });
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

/// Installs a panic hook that keeps the message of each panic for the
/// spans it ends, so that their close says `panicked=true panic="…"`
/// (see [`Closing`](crate::subscriber::Closing)). The hook in place before
/// still runs, after it. Once per process: later calls do nothing. [`init`],
/// [`Builder::init`] and [`capture::run`](crate::capture::run) call it.
///
/// ```
/// vantel::fmt::install_panic_hook();
/// let ((), c) = vantel::capture::run(|| {
///     let _ = std::panic::catch_unwind(|| {
///         let _s = vantel::info_span!("job").entered();
///         panic!("no more input");
///     });
/// });
/// assert!(c.span("job").panicked);
/// assert_eq!(c.span("job").panic_message.as_deref(), Some("no more input"));
/// ```
pub fn install_panic_hook() {
    crate::core::panic::install_hook()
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
            t => Err(format!("bad format `{}`: expected `text` or `json`", shown(t))),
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

/// How many characters of a value from outside a report shows.
const SHOWN_CHARS: usize = 200;

/// How many characters of a whole report are printed.
const REPORT_CHARS: usize = 1000;

/// How many distinct reports a process prints; past it, one last line
/// says that more are not shown (the set of printed reports stays small).
const MAX_REPORTS: usize = 256;

/// Whether a character must not reach a terminal as it is: control
/// characters (newlines, escape sequences, C1 controls) and the invisible
/// characters that reorder or hide text.
fn needs_escape(c: char) -> bool {
    c.is_control() || matches!(c, '\u{200b}'..='\u{200f}' | '\u{202a}'..='\u{202e}' | '\u{2060}'..='\u{2069}' | '\u{feff}')
}

/// `text` made safe for a terminal or a log line: characters of
/// [`needs_escape`] written as Rust escapes (`\n`, `\u{1b}`), and only the
/// first `max_chars` characters kept, followed by `…(N bytes)` with the
/// length of the whole text.
fn escape_bounded(text: &str, max_chars: usize) -> String {
    let mut out = String::with_capacity(text.len().min(max_chars) + 16);
    let mut chars = text.char_indices();
    for (_, c) in chars.by_ref().take(max_chars) {
        if c.is_control() {
            out.extend(c.escape_debug());
        } else if needs_escape(c) {
            out.extend(c.escape_unicode());
        } else {
            out.push(c);
        }
    }
    if chars.next().is_some() {
        let _ = core::fmt::Write::write_fmt(&mut out, format_args!("…({} bytes)", text.len()));
    }
    out
}

/// A value from outside the program (an environment variable, a reply)
/// as a report shows it: escaped, and at most 200 characters followed by
/// `…(N bytes)`.
///
/// ```
/// assert_eq!(vantel::fmt::shown("a\n\u{1b}[2J"), "a\\n\\u{1b}[2J");
/// assert_eq!(vantel::fmt::shown(&"x".repeat(300)), format!("{}…(300 bytes)", "x".repeat(200)));
/// ```
#[doc(hidden)]
pub fn shown(value: &str) -> String {
    escape_bounded(value, SHOWN_CHARS)
}

/// A whole message about a problem of the environment made safe to show
/// (for errors that the caller prints, such as a configuration error):
/// escaped as [`shown`] escapes, and cut as a report is cut.
///
/// ```
/// assert_eq!(vantel::fmt::shown_message("timeout `\u{1b}[2J`"), "timeout `\\u{1b}[2J`");
/// ```
#[doc(hidden)]
pub fn shown_message(message: &str) -> String {
    escape_bounded(message, REPORT_CHARS)
}

/// Prints a problem with the environment on standard error, once per
/// process for each distinct message. The message is escaped and bounded
/// (see [`shown`]) whatever it holds, so that nothing from outside reaches
/// the terminal raw; values in it should still go through [`shown`], which
/// keeps the rest of the message whole.
#[doc(hidden)]
pub fn report_once(message: String) {
    static REPORTED: Mutex<Option<HashSet<String>>> = Mutex::new(None);
    let message = escape_bounded(&message, REPORT_CHARS);
    let mut reported = lock(&REPORTED);
    let reported = reported.get_or_insert_with(HashSet::new);
    if reported.len() > MAX_REPORTS || reported.contains(&message) {
        return;
    }
    if reported.len() == MAX_REPORTS {
        eprintln!("vantel: more problems, not shown");
        reported.insert(String::new());
        return;
    }
    eprintln!("vantel: {message}");
    reported.insert(message);
}

#[cfg(test)]
mod tests {
    use super::escape_bounded;

    #[test]
    fn reports_escape_what_a_terminal_would_act_on_and_stay_bounded() {
        let cases: &[(&str, usize, &str)] = &[
            ("plain text, `quoted` and \\ kept", 100, "plain text, `quoted` and \\ kept"),
            ("two\nlines\r\tand\u{0}", 100, "two\\nlines\\r\\tand\\0"),
            ("\u{1b}]0;title\u{7}\u{1b}[31m", 100, "\\u{1b}]0;title\\u{7}\\u{1b}[31m"),
            ("c1 \u{9b}2J", 100, "c1 \\u{9b}2J"),
            ("bidi \u{202e}cba", 100, "bidi \\u{202e}cba"),
            ("ünïcödé ok", 100, "ünïcödé ok"),
            ("abcdef", 3, "abc…(6 bytes)"),
            ("abc", 3, "abc"),
            ("é\nx", 2, "é\\n…(4 bytes)"),
        ];
        for &(text, max, want) in cases {
            assert_eq!(escape_bounded(text, max), want, "{text:?}");
        }
    }
}
