//! Console output: a subscriber that prints one line per event.
//!
//! ```text
//! 2026-12-22T10:00:00.123Z  INFO load{a=1 b=[1, 2]}: app::db: error=timeout
//! ```
//!
//! Each line holds the time (UTC), the level, the chain of spans the event
//! belongs to with their fields (outermost first), the target and the
//! event's fields, the message first and without its name. Output is
//! coloured when it goes to a terminal. [`init`] installs it globally on
//! standard error, with the maximum level read from the `VANTEL_LOG`
//! environment variable; [`builder`] configures it.
//!
//! ```no_run
//! vantel::fmt::init();
//! vantel::info!(port = 8080, "listening");
//! ```

use crate::field::{Field, ValueSet, Visit};
use crate::subscriber::{Attributes, Event, Record, SetGlobalDefaultError};
use crate::{Id, Level, Metadata};
use core::fmt::{self as cfmt, Write as _};
use std::collections::HashMap;
use std::io::{self, IsTerminal, Write};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::{Mutex, MutexGuard, Once};
use std::time::{Duration, Instant, SystemTime, UNIX_EPOCH};

/// The environment variable that [`init`] and [`Builder::from_env`] read.
///
/// ```
/// assert_eq!(vantel::fmt::ENV_VAR, "VANTEL_LOG");
/// ```
pub const ENV_VAR: &str = "VANTEL_LOG";

/// The level used when `VANTEL_LOG` is unset or invalid.
///
/// ```
/// assert_eq!(vantel::fmt::DEFAULT_LEVEL, vantel::Level::INFO);
/// ```
pub const DEFAULT_LEVEL: Level = Level::INFO;

/// Installs a console subscriber on standard error as the global default,
/// configured from the environment (see [`Builder::from_env`]).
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

/// A builder of console subscribers, by default: level `INFO`, standard
/// error, time shown, colour when standard error is a terminal, no
/// span-close lines.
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
    Builder { max_level: Some(DEFAULT_LEVEL), ansi: None, time: true, span_close: false, writer: None }
}

/// Configures a [`FmtSubscriber`]; made by [`builder`].
///
/// ```
/// let sub = vantel::fmt::builder().with_max_level(None).build();
/// assert_eq!(vantel::Subscriber::max_level(&sub), None);
/// ```
pub struct Builder {
    max_level: Option<Level>,
    ansi: Option<bool>,
    time: bool,
    span_close: bool,
    writer: Option<Box<dyn Write + Send>>,
}

impl cfmt::Debug for Builder {
    fn fmt(&self, f: &mut cfmt::Formatter<'_>) -> cfmt::Result {
        f.debug_struct("Builder")
            .field("max_level", &self.max_level)
            .field("ansi", &self.ansi)
            .field("time", &self.time)
            .field("span_close", &self.span_close)
            .field("stderr", &self.writer.is_none())
            .finish()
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

static BAD_ENV_REPORTED: Once = Once::new();

impl Builder {
    /// Sets the most verbose level to print (`None`: print nothing).
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_max_level(vantel::Level::TRACE).build();
    /// assert_eq!(vantel::Subscriber::max_level(&sub), Some(vantel::Level::TRACE));
    /// ```
    pub fn with_max_level(mut self, level: impl Into<Option<Level>>) -> Builder {
        self.max_level = level.into();
        self
    }

    /// Takes the maximum level from the `VANTEL_LOG` environment variable:
    /// the default (`INFO`) when it is unset or empty; when it is invalid,
    /// the default too, and the problem is reported once on standard error.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().from_env().build();
    /// # let _ = sub;
    /// ```
    pub fn from_env(self) -> Builder {
        let value = std::env::var(ENV_VAR).ok();
        self.from_env_value(value.as_deref())
    }

    /// What [`from_env`](Builder::from_env) does with the variable's value
    /// (`None`: unset).
    ///
    /// ```
    /// use vantel::{fmt::builder, Level, Subscriber};
    /// assert_eq!(builder().from_env_value(Some("warn")).build().max_level(), Some(Level::WARN));
    /// assert_eq!(builder().from_env_value(Some("OFF")).build().max_level(), None);
    /// assert_eq!(builder().from_env_value(None).build().max_level(), Some(Level::INFO));
    /// assert_eq!(builder().from_env_value(Some("noisy")).build().max_level(), Some(Level::INFO));
    /// ```
    pub fn from_env_value(mut self, value: Option<&str>) -> Builder {
        self.max_level = match value.map(str::trim) {
            None | Some("") => Some(DEFAULT_LEVEL),
            Some(v) => match parse_level(v) {
                Ok(level) => level,
                Err(err) => {
                    BAD_ENV_REPORTED.call_once(|| {
                        eprintln!("vantel: ignoring {ENV_VAR}: {err}; using the default level {DEFAULT_LEVEL}");
                    });
                    Some(DEFAULT_LEVEL)
                }
            },
        };
        self
    }

    /// Forces colour on or off (by default: on when standard error is a
    /// terminal and no other writer was given).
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
    /// (`time.busy`) and outside it (`time.idle`) since it was created.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_span_close(true).build();
    /// # let _ = sub;
    /// ```
    pub fn with_span_close(mut self, span_close: bool) -> Builder {
        self.span_close = span_close;
        self
    }

    /// Writes to `writer` instead of standard error; colour is then off
    /// unless [`with_ansi`](Builder::with_ansi) says otherwise.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_writer(std::io::sink()).build();
    /// # let _ = sub;
    /// ```
    pub fn with_writer<W: Write + Send + 'static>(mut self, writer: W) -> Builder {
        self.writer = Some(Box::new(writer));
        self
    }

    /// Builds the subscriber.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().build();
    /// vantel::with_default(sub, || vantel::info!("to standard error"));
    /// ```
    pub fn build(self) -> FmtSubscriber {
        let ansi = self.ansi.unwrap_or_else(|| self.writer.is_none() && io::stderr().is_terminal());
        FmtSubscriber {
            max_level: self.max_level,
            ansi,
            time: self.time,
            span_close: self.span_close,
            writer: self.writer.map(Mutex::new),
            spans: Mutex::new(HashMap::new()),
            next_id: AtomicU64::new(1),
        }
    }

    /// Builds the subscriber and installs it as the global default.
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

    /// Builds the subscriber and installs it as the global default, or
    /// returns an error when one was already set.
    ///
    /// ```no_run
    /// vantel::fmt::builder().try_init().unwrap();
    /// ```
    pub fn try_init(self) -> Result<(), SetGlobalDefaultError> {
        crate::set_global_default(self.build())
    }
}

/// The console subscriber; made by [`builder`] or installed by [`init`].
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
///     vantel::info!(target: "app::db", error = "timeout");
/// });
/// let text = String::from_utf8(buf.0.lock().unwrap().clone()).unwrap();
/// assert_eq!(text, " INFO load{a=1 b=[1, 2]}: app::db: error=timeout\n");
/// ```
pub struct FmtSubscriber {
    max_level: Option<Level>,
    ansi: bool,
    time: bool,
    span_close: bool,
    writer: Option<Mutex<Box<dyn Write + Send>>>,
    spans: Mutex<HashMap<u64, SpanData>>,
    next_id: AtomicU64,
}

impl cfmt::Debug for FmtSubscriber {
    fn fmt(&self, f: &mut cfmt::Formatter<'_>) -> cfmt::Result {
        f.debug_struct("FmtSubscriber")
            .field("max_level", &self.max_level)
            .field("ansi", &self.ansi)
            .field("time", &self.time)
            .field("span_close", &self.span_close)
            .finish_non_exhaustive()
    }
}

struct SpanData {
    metadata: Metadata,
    /// The fields as printed, `a=1 b=2`.
    fields: String,
    parent: Option<u64>,
    created: Instant,
    /// How many times the span is entered right now (on any thread).
    active: usize,
    entered_at: Option<Instant>,
    busy: Duration,
}

fn lock<T>(m: &Mutex<T>) -> MutexGuard<'_, T> {
    m.lock().unwrap_or_else(|poisoned| poisoned.into_inner())
}

/// Writes `name=value` pairs separated by spaces; the message goes first
/// and alone when `message_bare` is set.
struct FieldWriter<'a> {
    out: &'a mut String,
    message: Option<String>,
    message_bare: bool,
}

impl FieldWriter<'_> {
    fn sep(&mut self) {
        if !self.out.is_empty() {
            self.out.push(' ');
        }
    }
}

impl Visit for FieldWriter<'_> {
    fn record_debug(&mut self, field: &Field, value: &dyn cfmt::Debug) {
        if self.message_bare && field.name() == "message" {
            self.message = Some(format!("{value:?}"));
            return;
        }
        self.sep();
        let _ = write!(self.out, "{}={:?}", field.name(), value);
    }

    fn record_str(&mut self, field: &Field, value: &str) {
        if self.message_bare && field.name() == "message" {
            self.message = Some(value.to_owned());
            return;
        }
        self.sep();
        let _ = write!(self.out, "{}={}", field.name(), value);
    }

    fn record_bool(&mut self, field: &Field, value: bool) {
        self.sep();
        let _ = write!(self.out, "{}={}", field.name(), value);
    }

    fn record_i64(&mut self, field: &Field, value: i64) {
        self.sep();
        let _ = write!(self.out, "{}={}", field.name(), value);
    }

    fn record_u64(&mut self, field: &Field, value: u64) {
        self.sep();
        let _ = write!(self.out, "{}={}", field.name(), value);
    }

    fn record_f64(&mut self, field: &Field, value: f64) {
        self.sep();
        let _ = write!(self.out, "{}={}", field.name(), value);
    }

    fn record_f32(&mut self, field: &Field, value: f32) {
        self.sep();
        let _ = write!(self.out, "{}={}", field.name(), value);
    }
}

fn format_fields(values: &ValueSet<'_>, out: &mut String, message_bare: bool) {
    let mut w = FieldWriter { out, message: None, message_bare };
    values.record(&mut w);
    if let Some(m) = w.message {
        let rest = std::mem::take(w.out);
        w.out.push_str(&m);
        if !rest.is_empty() {
            w.out.push(' ');
            w.out.push_str(&rest);
        }
    }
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

impl FmtSubscriber {
    /// The start of a line: time, level, span chain (ending with `span`
    /// when given) and target.
    fn line_head(&self, level: Level, span: Option<u64>, target: &str) -> String {
        let mut line = String::new();
        if self.time {
            if self.ansi {
                line.push_str(DIM);
            }
            line.push_str(&utc_timestamp(SystemTime::now()));
            if self.ansi {
                line.push_str(RESET);
            }
            line.push(' ');
        }
        if self.ansi {
            let _ = write!(line, "{}{level:>5}{RESET} ", level_colour(level));
        } else {
            let _ = write!(line, "{level:>5} ");
        }
        {
            let spans = lock(&self.spans);
            let mut chain = Vec::new();
            let mut next = span;
            // Parents are created before children, so the walk ends; the
            // bound only guards against ids reused after a close.
            while let Some(id) = next {
                if chain.len() >= 1024 {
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
            for data in chain.iter().rev() {
                if self.ansi {
                    let _ = write!(line, "{BOLD}{}{RESET}", data.metadata.name());
                } else {
                    line.push_str(data.metadata.name());
                }
                if !data.fields.is_empty() {
                    let _ = write!(line, "{{{}}}", data.fields);
                }
                line.push(':');
            }
            if !chain.is_empty() {
                line.push(' ');
            }
        }
        if self.ansi {
            let _ = write!(line, "{DIM}{target}:{RESET}");
        } else {
            let _ = write!(line, "{target}:");
        }
        line
    }

    fn write_line(&self, line: &str) {
        match &self.writer {
            Some(w) => {
                let _ = lock(w).write_all(line.as_bytes());
            }
            None => {
                let _ = io::stderr().lock().write_all(line.as_bytes());
            }
        }
    }
}

impl crate::Subscriber for FmtSubscriber {
    fn enabled(&self, metadata: &Metadata) -> bool {
        Some(metadata.level()) <= self.max_level
    }

    fn max_level(&self) -> Option<Level> {
        self.max_level
    }

    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        // User formatting runs before any lock is taken: it may log.
        let mut fields = String::new();
        format_fields(attributes.values(), &mut fields, false);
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
        let mut more = String::new();
        format_fields(values.values(), &mut more, false);
        if more.is_empty() {
            return;
        }
        if let Some(data) = lock(&self.spans).get_mut(&span.into_u64()) {
            if !data.fields.is_empty() {
                data.fields.push(' ');
            }
            data.fields.push_str(&more);
        }
    }

    fn event(&self, event: &Event<'_>) {
        let mut fields = String::new();
        format_fields(event.values(), &mut fields, true);
        let meta = event.metadata();
        let mut line = self.line_head(meta.level(), event.parent().map(Id::into_u64), meta.target());
        if !fields.is_empty() {
            line.push(' ');
            line.push_str(&fields);
        }
        line.push('\n');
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
            let line = {
                let spans = lock(&self.spans);
                spans.get(&id).map(|d| (d.metadata, d.busy, d.created.elapsed()))
            };
            if let Some((meta, busy, total)) = line {
                let idle = total.saturating_sub(busy);
                let mut line = self.line_head(meta.level(), Some(id), meta.target());
                let _ = writeln!(line, " close time.busy={busy:.2?} time.idle={idle:.2?}");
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
