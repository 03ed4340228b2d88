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

use crate::chrome::TraceFile;
use crate::field::{Field, ValueSet, Visit};
use crate::filter::{Filter, Filtered};
use crate::json::{self, Fields, OwnedValue, SpanMap};
use crate::subscriber::{Attributes, Event, Fanout, Record, SetGlobalDefaultError};
use crate::{Id, Level, Metadata};
use core::fmt::{self as cfmt, Write as _};
use std::collections::HashSet;
use std::io::{self, IsTerminal, Write};
use std::path::PathBuf;
use std::sync::atomic::{AtomicU64, Ordering};
use crate::lock;
use std::sync::Mutex;
use std::time::{Duration, Instant, SystemTime, UNIX_EPOCH};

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

/// Where lines go.
enum Sink {
    Stderr,
    Stdout,
    Writer(Mutex<Box<dyn Write + Send>>),
}

/// A builder of console subscribers, by default: directives `info`, text,
/// standard error, time shown, colour when standard error is a terminal and
/// `NO_COLOR` is unset, no span close lines, no thread, no `file:line`.
///
/// ```
/// let sub = vantel::fmt::builder()
///     .with_max_level(vantel::Level::DEBUG)
///     .with_ansi(false)
///     .with_span_close(true)
///     .build();
/// assert_eq!(vantel::Subscriber::max_level(&sub), Some(vantel::Level::DEBUG));
/// ```
pub fn builder() -> Builder {
    Builder {
        filter: Filter::default(),
        format: Format::Text,
        ansi: None,
        time: true,
        span_close: false,
        thread_names: false,
        thread_ids: false,
        file_line: false,
        sink: Sink::Stderr,
        trace_file: None,
    }
}

/// Configures a [`FmtSubscriber`]; made by [`builder`].
///
/// ```
/// let sub = vantel::fmt::builder().with_max_level(None).build();
/// assert_eq!(vantel::Subscriber::max_level(&sub), None);
/// ```
pub struct Builder {
    filter: Filter,
    format: Format,
    ansi: Option<bool>,
    time: bool,
    span_close: bool,
    thread_names: bool,
    thread_ids: bool,
    file_line: bool,
    sink: Sink,
    trace_file: Option<PathBuf>,
}

impl cfmt::Debug for Builder {
    fn fmt(&self, f: &mut cfmt::Formatter<'_>) -> cfmt::Result {
        f.debug_struct("Builder")
            .field("filter", &self.filter)
            .field("format", &self.format)
            .field("ansi", &self.ansi)
            .field("time", &self.time)
            .field("span_close", &self.span_close)
            .field("trace_file", &self.trace_file)
            .finish_non_exhaustive()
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

/// Prints a problem with the environment on standard error, once per
/// process for each distinct message.
fn report_once(message: String) {
    static REPORTED: Mutex<Option<HashSet<String>>> = Mutex::new(None);
    let mut reported = lock(&REPORTED);
    if reported.get_or_insert_with(HashSet::new).insert(message.clone()) {
        eprintln!("vantel: {message}");
    }
}

impl Builder {
    /// Prints everything up to `level` (`None`: nothing), for every target;
    /// replaces the filter.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_max_level(vantel::Level::TRACE).build();
    /// assert_eq!(vantel::Subscriber::max_level(&sub), Some(vantel::Level::TRACE));
    /// ```
    pub fn with_max_level(mut self, level: impl Into<Option<Level>>) -> Builder {
        self.filter = Filter::from_level(level);
        self
    }

    /// Uses `filter`, which gives levels per target; see [`filter`](crate::filter).
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_filter("warn,app=debug".parse().unwrap()).build();
    /// assert_eq!(vantel::Subscriber::max_level(&sub), Some(vantel::Level::DEBUG));
    /// ```
    pub fn with_filter(mut self, filter: Filter) -> Builder {
        self.filter = filter;
        self
    }

    /// Picks the line format.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_format(vantel::fmt::Format::Json).build();
    /// # let _ = sub;
    /// ```
    pub fn with_format(mut self, format: Format) -> Builder {
        self.format = format;
        self
    }

    /// Reads the environment variables of the [module documentation](self):
    /// each one that is set replaces what the builder had.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().from_env().build();
    /// # let _ = sub;
    /// ```
    pub fn from_env(self) -> Builder {
        self.from_env_vars(|name| std::env::var(name).ok())
    }

    /// What [`from_env`](Builder::from_env) does, with the variables read
    /// through `var` (`None`: unset).
    ///
    /// ```
    /// use vantel::{fmt::builder, Level, Subscriber};
    /// let env = |name: &str| (name == "VANTEL_LOG").then(|| "warn,app=trace".to_string());
    /// assert_eq!(builder().from_env_vars(env).build().max_level(), Some(Level::TRACE));
    /// ```
    pub fn from_env_vars(mut self, var: impl Fn(&str) -> Option<String>) -> Builder {
        self = self.from_env_value(var(ENV_VAR).as_deref());
        if let Some(format) = var(FORMAT_VAR).filter(|v| !v.trim().is_empty()) {
            match format.parse() {
                Ok(format) => self.format = format,
                Err(err) => report_once(format!("ignoring {FORMAT_VAR}: {err}")),
            }
        }
        if let Some(events) = var(SPAN_EVENTS_VAR) {
            let mut close = false;
            for word in events.split(',').map(str::trim).filter(|w| !w.is_empty()) {
                if word.eq_ignore_ascii_case("close") {
                    close = true;
                } else if !word.eq_ignore_ascii_case("none") {
                    report_once(format!("ignoring `{word}` in {SPAN_EVENTS_VAR}: expected `close` or `none`"));
                }
            }
            self.span_close = close;
        }
        if var(NO_COLOR_VAR).is_some_and(|v| !v.is_empty()) {
            self.ansi = Some(false);
        }
        if let Some(path) = var(TRACE_FILE_VAR).filter(|v| !v.is_empty()) {
            self.trace_file = Some(PathBuf::from(path));
        }
        self
    }

    /// What [`from_env`](Builder::from_env) does with the value of
    /// `VANTEL_LOG` (`None`: unset, which keeps the builder's filter). Bad
    /// directives are reported once on standard error and skipped.
    ///
    /// ```
    /// use vantel::{fmt::builder, Level, Subscriber};
    /// assert_eq!(builder().from_env_value(Some("warn")).build().max_level(), Some(Level::WARN));
    /// assert_eq!(builder().from_env_value(Some("OFF")).build().max_level(), None);
    /// assert_eq!(builder().from_env_value(None).build().max_level(), Some(Level::INFO));
    /// assert_eq!(builder().from_env_value(Some("noisy")).build().max_level(), Some(Level::INFO));
    /// ```
    pub fn from_env_value(mut self, value: Option<&str>) -> Builder {
        let Some(value) = value.filter(|v| !v.trim().is_empty()) else { return self };
        let (filter, errors) = Filter::parse_lossy(value);
        for err in errors {
            report_once(format!("ignoring {ENV_VAR} directive `{}`: {}", err.directive(), err.expected()));
        }
        self.filter = filter;
        self
    }

    /// Forces colour on or off (by default: on when the output is a
    /// terminal and `NO_COLOR` is not set).
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_ansi(true).build();
    /// # let _ = sub;
    /// ```
    pub fn with_ansi(mut self, ansi: bool) -> Builder {
        self.ansi = Some(ansi);
        self
    }

    /// Shows or hides the time at the start of each line.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_time(false).build();
    /// # let _ = sub;
    /// ```
    pub fn with_time(mut self, time: bool) -> Builder {
        self.time = time;
        self
    }

    /// Prints a line when a span closes, with the time spent inside it
    /// (`time.busy`, between enters and exits) and outside it (`time.idle`)
    /// since it was created.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_span_close(true).build();
    /// # let _ = sub;
    /// ```
    pub fn with_span_close(mut self, span_close: bool) -> Builder {
        self.span_close = span_close;
        self
    }

    /// Shows the name of the thread (`<unnamed>` for threads without one).
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_thread_names(true).build();
    /// # let _ = sub;
    /// ```
    pub fn with_thread_names(mut self, on: bool) -> Builder {
        self.thread_names = on;
        self
    }

    /// Shows a small number per thread (`#1`, `#2`, ...; the `tid` of the
    /// trace file).
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_thread_ids(true).build();
    /// # let _ = sub;
    /// ```
    pub fn with_thread_ids(mut self, on: bool) -> Builder {
        self.thread_ids = on;
        self
    }

    /// Shows `file:line` of the event or span after the target.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_file_line(true).build();
    /// # let _ = sub;
    /// ```
    pub fn with_file_line(mut self, on: bool) -> Builder {
        self.file_line = on;
        self
    }

    /// Writes to standard output instead of standard error.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_stdout().build();
    /// # let _ = sub;
    /// ```
    pub fn with_stdout(mut self) -> Builder {
        self.sink = Sink::Stdout;
        self
    }

    /// Writes to `writer` instead of standard error: a [`File`](std::fs::File),
    /// a [`NonBlocking`](crate::writer::NonBlocking) background writer, any
    /// [`Write`]. Each line is one `write_all` call. Colour is then off
    /// unless [`with_ansi`](Builder::with_ansi) says otherwise.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_writer(std::io::sink()).build();
    /// # let _ = sub;
    /// ```
    pub fn with_writer<W: Write + Send + 'static>(mut self, writer: W) -> Builder {
        self.sink = Sink::Writer(Mutex::new(Box::new(writer)));
        self
    }

    /// Also writes a trace file at `path` when installed with
    /// [`init`](Builder::init) or built with [`build_all`](Builder::build_all);
    /// it gets the same filter.
    ///
    /// ```
    /// let b = vantel::fmt::builder().with_trace_file("trace.json");
    /// # let _ = b;
    /// ```
    pub fn with_trace_file(mut self, path: impl Into<PathBuf>) -> Builder {
        self.trace_file = Some(path.into());
        self
    }

    /// Builds the console (or JSON-lines) subscriber alone.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().build();
    /// vantel::with_default(sub, || vantel::info!("to standard error"));
    /// ```
    pub fn build(self) -> FmtSubscriber {
        let ansi = self.ansi.unwrap_or_else(|| {
            let no_color = std::env::var_os(NO_COLOR_VAR).is_some_and(|v| !v.is_empty());
            !no_color
                && match &self.sink {
                    Sink::Stderr => io::stderr().is_terminal(),
                    Sink::Stdout => io::stdout().is_terminal(),
                    Sink::Writer(_) => false,
                }
        });
        FmtSubscriber {
            max_level: self.filter.max_level(),
            filter: self.filter,
            format: self.format,
            ansi,
            time: self.time,
            span_close: self.span_close,
            thread_names: self.thread_names,
            thread_ids: self.thread_ids,
            file_line: self.file_line,
            sink: self.sink,
            spans: Mutex::new(SpanMap::default()),
            next_id: AtomicU64::new(1),
        }
    }

    /// Builds every output asked for: the console and, with a trace file,
    /// the trace file behind the same filter, in a [`Fanout`]. A trace file
    /// that cannot be created is reported on standard error and left out.
    ///
    /// ```
    /// let all = vantel::fmt::builder().with_writer(std::io::sink()).build_all();
    /// assert_eq!(all.len(), 1);
    /// ```
    pub fn build_all(mut self) -> Fanout {
        let trace_file = self.trace_file.take();
        let filter = self.filter.clone();
        let mut outputs = Fanout::new().with(self.build());
        if let Some(path) = trace_file {
            match TraceFile::create(&path) {
                Ok(trace) => outputs = outputs.with(Filtered::new(trace, filter)),
                Err(err) => report_once(format!("cannot write the trace file {}: {err}", path.display())),
            }
        }
        outputs
    }

    /// Builds every output asked for and installs them as the global
    /// default.
    ///
    /// ```no_run
    /// vantel::fmt::builder().with_max_level(vantel::Level::DEBUG).init();
    /// ```
    ///
    /// # Panics
    ///
    /// When a global default subscriber was already set.
    pub fn init(self) {
        self.try_init().expect("vantel::fmt: a global default subscriber has already been set")
    }

    /// Builds every output asked for and installs them as the global
    /// default, or returns an error when one was already set.
    ///
    /// ```no_run
    /// vantel::fmt::builder().try_init().unwrap();
    /// ```
    pub fn try_init(self) -> Result<(), SetGlobalDefaultError> {
        if self.trace_file.is_none() {
            crate::set_global_default(self.build())
        } else {
            crate::set_global_default(self.build_all())
        }
    }
}

/// The console and JSON-lines subscriber; made by [`builder`] or installed
/// by [`init`].
///
/// ```
/// use std::sync::{Arc, Mutex};
///
/// #[derive(Clone, Default)]
/// struct Buf(Arc<Mutex<Vec<u8>>>);
/// impl std::io::Write for Buf {
///     fn write(&mut self, b: &[u8]) -> std::io::Result<usize> { self.0.lock().unwrap().write(b) }
///     fn flush(&mut self) -> std::io::Result<()> { Ok(()) }
/// }
///
/// let buf = Buf::default();
/// let sub = vantel::fmt::builder().with_time(false).with_writer(buf.clone()).build();
/// vantel::with_default(sub, || {
///     let a = 1;
///     let b = vec![1, 2];
///     let _s = vantel::info_span!("load", a, b = ?b).entered();
///     vantel::info!(target: "app::db", error = "timed out");
/// });
/// let text = String::from_utf8(buf.0.lock().unwrap().clone()).unwrap();
/// assert_eq!(text, " INFO load{a=1 b=\"[1, 2]\"}: app::db: error=\"timed out\"\n");
/// ```
pub struct FmtSubscriber {
    filter: Filter,
    max_level: Option<Level>,
    format: Format,
    ansi: bool,
    time: bool,
    span_close: bool,
    thread_names: bool,
    thread_ids: bool,
    file_line: bool,
    sink: Sink,
    spans: Mutex<SpanMap<SpanData>>,
    next_id: AtomicU64,
}

impl cfmt::Debug for FmtSubscriber {
    fn fmt(&self, f: &mut cfmt::Formatter<'_>) -> cfmt::Result {
        f.debug_struct("FmtSubscriber")
            .field("filter", &self.filter)
            .field("format", &self.format)
            .field("ansi", &self.ansi)
            .field("time", &self.time)
            .field("span_close", &self.span_close)
            .finish_non_exhaustive()
    }
}

struct SpanData {
    metadata: Metadata,
    fields: Fields,
    parent: Option<u64>,
    created: Instant,
    /// How many times the span is entered right now (on any thread).
    active: usize,
    entered_at: Option<Instant>,
    busy: Duration,
}

/// Whether a text value must be quoted to read back unambiguously.
fn needs_quotes(s: &str) -> bool {
    s.is_empty() || s.chars().any(|c| c.is_whitespace() || c.is_control() || c == '=' || c == '"')
}

/// Appends a text value, quoted and escaped when it needs it.
fn write_text(out: &mut String, s: &str) {
    if needs_quotes(s) {
        let _ = write!(out, "{s:?}");
    } else {
        out.push_str(s);
    }
}

fn write_text_value(out: &mut String, value: &OwnedValue) {
    let _ = match value {
        OwnedValue::Bool(b) => write!(out, "{b}"),
        OwnedValue::I64(n) => write!(out, "{n}"),
        OwnedValue::U64(n) => write!(out, "{n}"),
        OwnedValue::I128(n) => write!(out, "{n}"),
        OwnedValue::U128(n) => write!(out, "{n}"),
        OwnedValue::F64(x) => write!(out, "{x}"),
        OwnedValue::F32(x) => write!(out, "{x}"),
        OwnedValue::Str(s) | OwnedValue::Text(s) => {
            write_text(out, s);
            Ok(())
        }
    };
}

/// Appends `name=value` pairs separated by spaces; with `message_first`,
/// the message goes first and alone (not quoted: it is the free text of
/// the line).
fn write_text_fields(out: &mut String, fields: &[(&'static str, OwnedValue)], message_first: bool) {
    let start = out.len();
    let sep = |out: &mut String| {
        if out.len() > start {
            out.push(' ');
        }
    };
    if message_first {
        if let Some((_, message)) = fields.iter().find(|(n, _)| *n == "message") {
            match message {
                OwnedValue::Str(s) | OwnedValue::Text(s) => out.push_str(s),
                other => write_text_value(out, other),
            }
        }
    }
    for (name, value) in fields {
        if message_first && *name == "message" {
            continue;
        }
        sep(out);
        out.push_str(name);
        out.push('=');
        write_text_value(out, value);
    }
}

/// Writes an event's values straight into a text line, in two passes: the
/// message alone, then the other fields as `name=value`.
struct TextWriter<'a> {
    out: &'a mut String,
    messages: bool,
    start: usize,
    /// Reused for `Debug` text, which is quoted or not once complete.
    scratch: String,
}

impl TextWriter<'_> {
    /// Whether this pass writes `field`, with the separator if so.
    fn wants(&mut self, field: &Field) -> bool {
        if (field.name() == "message") != self.messages {
            return false;
        }
        if self.out.len() > self.start {
            self.out.push(' ');
        }
        if !self.messages {
            self.out.push_str(field.name());
            self.out.push('=');
        }
        true
    }
    fn plain(&mut self, field: &Field, value: impl cfmt::Display) {
        if self.wants(field) {
            let _ = write!(self.out, "{value}");
        }
    }
}

impl Visit for TextWriter<'_> {
    fn record_debug(&mut self, field: &Field, value: &dyn cfmt::Debug) {
        if self.wants(field) {
            if self.messages {
                let _ = write!(self.out, "{value:?}");
            } else {
                self.scratch.clear();
                let _ = write!(self.scratch, "{value:?}");
                write_text(self.out, &self.scratch);
            }
        }
    }
    fn record_str(&mut self, field: &Field, value: &str) {
        if self.wants(field) {
            if self.messages {
                self.out.push_str(value);
            } else {
                write_text(self.out, value);
            }
        }
    }
    fn record_bool(&mut self, field: &Field, value: bool) {
        self.plain(field, value)
    }
    fn record_i64(&mut self, field: &Field, value: i64) {
        self.plain(field, value)
    }
    fn record_u64(&mut self, field: &Field, value: u64) {
        self.plain(field, value)
    }
    fn record_i128(&mut self, field: &Field, value: i128) {
        self.plain(field, value)
    }
    fn record_u128(&mut self, field: &Field, value: u128) {
        self.plain(field, value)
    }
    fn record_f64(&mut self, field: &Field, value: f64) {
        self.plain(field, value)
    }
    fn record_f32(&mut self, field: &Field, value: f32) {
        self.plain(field, value)
    }
}

/// Appends an event's values to a text line: the message first, then the
/// other fields.
fn write_event_text(out: &mut String, values: &ValueSet<'_>) {
    let start = out.len();
    let mut w = TextWriter { out, messages: true, start, scratch: String::new() };
    values.record(&mut w);
    w.messages = false;
    values.record(&mut w);
}

const RESET: &str = "\x1b[0m";
const BOLD: &str = "\x1b[1m";
const DIM: &str = "\x1b[2m";

fn level_colour(level: Level) -> &'static str {
    match level {
        Level::TRACE => "\x1b[35m",
        Level::DEBUG => "\x1b[34m",
        Level::INFO => "\x1b[32m",
        Level::WARN => "\x1b[33m",
        _ => "\x1b[31m",
    }
}

/// Depth guard for walks up the parent chain: ids may be reused after a
/// close, so a chain is not trusted to end by itself.
const MAX_DEPTH: usize = 1024;

/// What a line needs to know about one thing: an event or a closing span.
struct LineInfo<'a> {
    metadata: &'a Metadata,
    /// The innermost span of the chain to print.
    span: Option<u64>,
    fields: &'a [(&'static str, OwnedValue)],
}

/// An event's line: written straight from its values.
struct EventInfo<'a, 'v> {
    head: LineInfo<'a>,
    values: &'a ValueSet<'v>,
}

impl FmtSubscriber {
    /// Calls `f` with the spans from `span` up, outermost first, under the
    /// lock: only owned values are formatted there, no user code runs.
    fn with_chain<R>(&self, span: Option<u64>, f: impl FnOnce(&[&SpanData]) -> R) -> R {
        let spans = lock(&self.spans);
        let mut chain = Vec::new();
        let mut next = span;
        while let Some(id) = next {
            if chain.len() >= MAX_DEPTH {
                break;
            }
            match spans.get(&id) {
                Some(data) => {
                    chain.push(data);
                    next = data.parent;
                }
                None => break,
            }
        }
        chain.reverse();
        f(&chain)
    }

    fn paint(&self, line: &mut String, colour: &str, text: impl cfmt::Display) {
        if self.ansi {
            let _ = write!(line, "{colour}{text}{RESET}");
        } else {
            let _ = write!(line, "{text}");
        }
    }

    /// A text line up to and including the target (and `file:line`).
    fn text_head(&self, info: &LineInfo<'_>) -> String {
        let meta = info.metadata;
        let mut line = String::new();
        if self.time {
            self.paint(&mut line, DIM, utc_timestamp(SystemTime::now()));
            line.push(' ');
        }
        let level = meta.level();
        self.paint(&mut line, level_colour(level), format_args!("{level:>5}"));
        line.push(' ');
        if self.thread_names || self.thread_ids {
            if self.thread_names {
                line.push_str(std::thread::current().name().unwrap_or("<unnamed>"));
            }
            if self.thread_ids {
                let _ = write!(line, "#{}", json::thread_number());
            }
            line.push(' ');
        }
        self.with_chain(info.span, |chain| {
            for data in chain {
                self.paint(&mut line, BOLD, data.metadata.name());
                if !data.fields.is_empty() {
                    line.push('{');
                    write_text_fields(&mut line, &data.fields, false);
                    line.push('}');
                }
                line.push(':');
            }
            if !chain.is_empty() {
                line.push(' ');
            }
        });
        self.paint(&mut line, DIM, format_args!("{}:", meta.target()));
        if self.file_line {
            if let (Some(file), Some(n)) = (meta.file(), meta.line()) {
                let _ = write!(line, " {file}:{n}:");
            }
        }
        line
    }

    /// The start of a JSON line: everything but the fields and what follows
    /// them, without the closing brace.
    fn json_head(&self, kind: &str, info: &LineInfo<'_>) -> String {
        let meta = info.metadata;
        let mut line = String::from("{\"timestamp\":");
        json::write_str(&mut line, &utc_timestamp(SystemTime::now()));
        let _ = write!(line, ",\"level\":\"{}\",\"kind\":\"{kind}\",\"target\":", meta.level().as_str());
        json::write_str(&mut line, meta.target());
        if self.thread_names {
            line.push_str(",\"thread.name\":");
            json::write_str(&mut line, std::thread::current().name().unwrap_or("<unnamed>"));
        }
        if self.thread_ids {
            let _ = write!(line, ",\"thread.id\":{}", json::thread_number());
        }
        if let Some(file) = meta.file() {
            line.push_str(",\"file\":");
            json::write_str(&mut line, file);
        }
        if let Some(n) = meta.line() {
            let _ = write!(line, ",\"line\":{n}");
        }
        line
    }

    fn json_span_list(&self, out: &mut String, span: Option<u64>) {
        out.push('[');
        self.with_chain(span, |chain| {
            for (i, data) in chain.iter().enumerate() {
                if i > 0 {
                    out.push(',');
                }
                Self::json_span(out, data.metadata.name(), &data.fields);
            }
        });
        out.push(']');
    }

    fn json_span(out: &mut String, name: &str, fields: &[(&'static str, OwnedValue)]) {
        out.push_str("{\"name\":");
        json::write_str(out, name);
        out.push_str(",\"fields\":");
        json::write_object(out, fields);
        out.push('}');
    }

    fn event_line(&self, event: &EventInfo<'_, '_>) -> String {
        let info = &event.head;
        match self.format {
            Format::Text => {
                let mut line = self.text_head(info);
                line.push(' ');
                let before = line.len();
                write_event_text(&mut line, event.values);
                if line.len() == before {
                    line.pop();
                }
                line.push('\n');
                line
            }
            Format::Json => {
                let mut line = self.json_head("event", info);
                line.push_str(",\"fields\":{");
                event.values.record(&mut json::ObjectWriter { out: &mut line, first: true });
                line.push_str("},\"spans\":");
                self.json_span_list(&mut line, info.span);
                line.push_str("}\n");
                line
            }
        }
    }

    fn close_line(&self, info: &LineInfo<'_>, parent: Option<u64>, busy: Duration, idle: Duration) -> String {
        match self.format {
            Format::Text => {
                let mut line = self.text_head(info);
                let _ = writeln!(line, " close time.busy={busy:.2?} time.idle={idle:.2?}");
                line
            }
            Format::Json => {
                let mut line = self.json_head("close", info);
                line.push_str(",\"span\":");
                Self::json_span(&mut line, info.metadata.name(), info.fields);
                line.push_str(",\"spans\":");
                self.json_span_list(&mut line, parent);
                let _ = writeln!(line, ",\"time.busy_ns\":{},\"time.idle_ns\":{}}}", busy.as_nanos(), idle.as_nanos());
                line
            }
        }
    }

    fn write_line(&self, line: &str) {
        let _ = match &self.sink {
            Sink::Stderr => io::stderr().lock().write_all(line.as_bytes()),
            Sink::Stdout => io::stdout().lock().write_all(line.as_bytes()),
            Sink::Writer(w) => lock(w).write_all(line.as_bytes()),
        };
    }
}

impl crate::Subscriber for FmtSubscriber {
    fn enabled(&self, metadata: &Metadata) -> bool {
        self.filter.enabled(metadata)
    }

    fn max_level(&self) -> Option<Level> {
        self.max_level
    }

    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        // User formatting runs before any lock is taken: it may log.
        let fields = json::collect(attributes.values());
        let id = self.next_id.fetch_add(1, Ordering::Relaxed);
        let data = SpanData {
            metadata: *attributes.metadata(),
            fields,
            parent: attributes.parent().map(Id::into_u64),
            created: Instant::now(),
            active: 0,
            entered_at: None,
            busy: Duration::ZERO,
        };
        lock(&self.spans).insert(id, data);
        Id::from_u64(id)
    }

    fn record(&self, span: &Id, values: &Record<'_>) {
        let more = json::collect(values.values());
        if more.is_empty() {
            return;
        }
        if let Some(data) = lock(&self.spans).get_mut(&span.into_u64()) {
            json::merge(&mut data.fields, more);
        }
    }

    fn event(&self, event: &Event<'_>) {
        let span = event.parent().map(Id::into_u64);
        if self.filter.names_spans() {
            // The chain is outermost first; the filter wants innermost first.
            let passes = self.with_chain(span, |chain| {
                self.filter.enabled_in(event.metadata(), chain.iter().rev().map(|d| &d.metadata))
            });
            if !passes {
                return;
            }
        }
        let head = LineInfo { metadata: event.metadata(), span, fields: &[] };
        let line = self.event_line(&EventInfo { head, values: event.values() });
        self.write_line(&line);
    }

    fn enter(&self, span: &Id) {
        if let Some(data) = lock(&self.spans).get_mut(&span.into_u64()) {
            if data.active == 0 {
                data.entered_at = Some(Instant::now());
            }
            data.active += 1;
        }
    }

    fn exit(&self, span: &Id) {
        if let Some(data) = lock(&self.spans).get_mut(&span.into_u64()) {
            data.active = data.active.saturating_sub(1);
            if data.active == 0 {
                if let Some(t) = data.entered_at.take() {
                    data.busy += t.elapsed();
                }
            }
        }
    }

    fn close(&self, span: Id) {
        let id = span.into_u64();
        if self.span_close {
            let closing = {
                let spans = lock(&self.spans);
                spans.get(&id).map(|d| (d.metadata, d.fields.clone(), d.parent, d.busy, d.created.elapsed()))
            };
            if let Some((metadata, fields, parent, busy, total)) = closing {
                let idle = total.saturating_sub(busy);
                let info = LineInfo { metadata: &metadata, span: Some(id), fields: &fields };
                let line = self.close_line(&info, parent, busy, idle);
                self.write_line(&line);
            }
        }
        lock(&self.spans).remove(&id);
    }
}

/// Formats a time as UTC, to the millisecond: `2026-12-22T10:00:00.123Z`.
/// Times before 1970 are supported too.
///
/// ```
/// use std::time::{Duration, UNIX_EPOCH};
/// use vantel::fmt::utc_timestamp;
///
/// assert_eq!(utc_timestamp(UNIX_EPOCH), "1970-01-01T00:00:00.000Z");
/// let t = UNIX_EPOCH + Duration::from_millis(1_797_933_600_123);
/// assert_eq!(utc_timestamp(t), "2026-12-22T10:00:00.123Z");
/// ```
pub fn utc_timestamp(time: SystemTime) -> String {
    let millis: i128 = match time.duration_since(UNIX_EPOCH) {
        Ok(d) => d.as_millis() as i128,
        Err(e) => -(e.duration().as_millis() as i128),
    };
    let secs = millis.div_euclid(1000);
    let ms = millis.rem_euclid(1000);
    let days = secs.div_euclid(86_400);
    let sod = secs.rem_euclid(86_400);
    let (y, m, d) = civil_from_days(days);
    format!(
        "{y:04}-{m:02}-{d:02}T{:02}:{:02}:{:02}.{ms:03}Z",
        sod / 3600,
        sod % 3600 / 60,
        sod % 60
    )
}

/// The proleptic Gregorian date of a day number (days since 1970-01-01),
/// by the era method: 400-year eras of 146097 days, years starting in
/// March so that the leap day is the last day of a year.
fn civil_from_days(days: i128) -> (i128, i128, i128) {
    let z = days + 719_468;
    let era = z.div_euclid(146_097);
    let doe = z.rem_euclid(146_097);
    let yoe = (doe - doe / 1460 + doe / 36_524 - doe / 146_096) / 365;
    let doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    let mp = (5 * doy + 2) / 153;
    let d = doy - (153 * mp + 2) / 5 + 1;
    let m = if mp < 10 { mp + 3 } else { mp - 9 };
    let y = yoe + era * 400 + i128::from(m <= 2);
    (y, m, d)
}

#[cfg(test)]
mod tests {
    use super::civil_from_days;

    #[test]
    fn civil_dates_around_leap_days_and_eras() {
        let cases: &[(i128, (i128, i128, i128))] = &[
            (0, (1970, 1, 1)),
            (-1, (1969, 12, 31)),
            (59, (1970, 3, 1)),
            (11_016, (2000, 2, 29)),
            (11_017, (2000, 3, 1)),
            (47_541, (2100, 3, 1)),
            (47_540, (2100, 2, 28)),
            (-719_468, (0, 3, 1)),
            (20_809, (2026, 12, 22)),
        ];
        for &(days, want) in cases {
            assert_eq!(civil_from_days(days), want, "day {days}");
        }
    }
}
