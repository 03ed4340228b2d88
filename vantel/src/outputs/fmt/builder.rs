//! The builder of the console subscriber, and its settings from the
//! environment.

use super::{
    report_once, shown, FmtSubscriber, Format, Timer, COLOR_VAR, ENV_VAR, FMT_VAR, FORMAT_VAR, NO_COLOR_VAR,
    RUST_LOG_VAR, SPAN_EVENTS_VAR, TIME_VAR, TRACE_FILE_VAR,
};
use crate::chrome::TraceFile;
use crate::filter::{Filter, Filtered};
use crate::outputs::json::SpanMap;
use crate::subscriber::{Fanout, SetGlobalDefaultError};
use crate::Level;
use core::fmt as cfmt;
use std::io::{self, IsTerminal, Write};
use std::ffi::OsString;
use std::path::PathBuf;
use std::sync::atomic::AtomicU64;
use std::sync::Mutex;
use std::time::Instant;

/// Where lines go.
pub(super) enum Sink {
    Stderr,
    Stdout,
    /// `eprint!`, which the test harness captures.
    Test,
    Writer(Mutex<Box<dyn Write + Send>>),
}

/// Whether lines are coloured.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(super) enum Colour {
    /// Nothing said: the colour switches of the process environment, then
    /// whether standard error (or output) is a terminal; never for a writer.
    Unset,
    /// Whether the output is a terminal, alone.
    Auto,
    Always,
    Never,
}

/// The colour the environment asks for, if it asks: `VANTEL_COLOR` above
/// all, then `NO_COLOR` (set, not empty: off), `CLICOLOR_FORCE` (set, not
/// `0`: on), `TERM=dumb` and `CLICOLOR=0` (off).
fn colour_from_env(var: &dyn Fn(&str) -> Option<String>) -> Option<Colour> {
    if let Some(value) = var(COLOR_VAR).filter(|v| !v.trim().is_empty()) {
        let choices = [("auto", Colour::Auto), ("always", Colour::Always), ("never", Colour::Never)];
        match choices.into_iter().find(|(name, _)| value.trim().eq_ignore_ascii_case(name)) {
            Some((_, colour)) => return Some(colour),
            None => report_once(format!("ignoring {COLOR_VAR}=`{}`: expected `auto`, `always` or `never`", shown(&value))),
        }
    }
    if var(NO_COLOR_VAR).is_some_and(|v| !v.is_empty()) {
        return Some(Colour::Never);
    }
    if var("CLICOLOR_FORCE").is_some_and(|v| v != "0") {
        return Some(Colour::Always);
    }
    if var("TERM").as_deref() == Some("dumb") || var("CLICOLOR").as_deref() == Some("0") {
        return Some(Colour::Never);
    }
    None
}

/// A builder of console subscribers, by default: directives `info`, text,
/// standard error, the time in UTC, colour when standard error is a
/// terminal and the environment's colour switches allow it, no span close
/// lines, no thread, the target, no `file:line`.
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
        colour: Colour::Unset,
        timer: Timer::Utc,
        span_close: false,
        thread_names: false,
        thread_ids: false,
        file_line: false,
        target: true,
        trace_ids: false,
        sink: Sink::Stderr,
        trace_file: None,
        #[cfg(feature = "log")]
        log_records: true,
    }
}

/// Configures a [`FmtSubscriber`]; made by [`builder`].
///
/// ```
/// let sub = vantel::fmt::builder().with_max_level(None).build();
/// assert_eq!(vantel::Subscriber::max_level(&sub), None);
/// ```
pub struct Builder {
    pub(super) filter: Filter,
    pub(super) format: Format,
    pub(super) colour: Colour,
    pub(super) timer: Timer,
    pub(super) span_close: bool,
    pub(super) thread_names: bool,
    pub(super) thread_ids: bool,
    pub(super) file_line: bool,
    pub(super) target: bool,
    pub(super) trace_ids: bool,
    pub(super) sink: Sink,
    pub(super) trace_file: Option<PathBuf>,
    #[cfg(feature = "log")]
    log_records: bool,
}

/// The text of the variable `name`, or `None` (reported) when it is not
/// UTF-8.
fn utf8_var(name: &str, value: OsString) -> Option<String> {
    match value.into_string() {
        Ok(text) => Some(text),
        Err(value) => {
            let lossy = value.to_string_lossy();
            report_once(format!("ignoring {name}: the value is not UTF-8: `{}`", shown(&lossy)));
            None
        }
    }
}

impl cfmt::Debug for Builder {
    fn fmt(&self, f: &mut cfmt::Formatter<'_>) -> cfmt::Result {
        f.debug_struct("Builder")
            .field("filter", &self.filter)
            .field("format", &self.format)
            .field("colour", &self.colour)
            .field("timer", &self.timer)
            .field("span_close", &self.span_close)
            .field("thread_names", &self.thread_names)
            .field("thread_ids", &self.thread_ids)
            .field("file_line", &self.file_line)
            .field("target", &self.target)
            .field("trace_file", &self.trace_file)
            .finish_non_exhaustive()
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

    /// Reads the environment variables of the [module documentation](crate::fmt):
    /// each one that is set replaces what the builder had. A value that is
    /// not UTF-8 is reported and ignored, except for `VANTEL_TRACE_FILE`,
    /// which is a path and may be any path the system accepts.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().from_env().build();
    /// # let _ = sub;
    /// ```
    pub fn from_env(self) -> Builder {
        self.apply_os_env(&|name| std::env::var_os(name))
    }

    /// What [`from_env`](Builder::from_env) does, with the variables read
    /// through `var` (`None`: unset).
    ///
    /// ```
    /// use vantel::{fmt::builder, Level, Subscriber};
    /// let env = |name: &str| (name == "VANTEL_LOG").then(|| "warn,app=trace".to_string());
    /// assert_eq!(builder().from_env_vars(env).build().max_level(), Some(Level::TRACE));
    /// ```
    pub fn from_env_vars(self, var: impl Fn(&str) -> Option<String>) -> Builder {
        self.apply_os_env(&|name| var(name).map(OsString::from))
    }

    /// Reads the settings through `os_var`; every variable but the trace
    /// file's path must be UTF-8.
    fn apply_os_env(mut self, os_var: &dyn Fn(&str) -> Option<OsString>) -> Builder {
        let var = |name: &str| utf8_var(name, os_var(name)?);
        // `RUST_LOG` only when `VANTEL_LOG` is unset or empty: one that is
        // set but unreadable is reported, not replaced.
        let own = os_var(ENV_VAR).filter(|v| !v.to_string_lossy().trim().is_empty());
        let directives = match own {
            Some(value) => utf8_var(ENV_VAR, value).map(|v| (ENV_VAR, v)),
            None => var(RUST_LOG_VAR).filter(|v| !v.trim().is_empty()).map(|v| (RUST_LOG_VAR, v)),
        };
        if let Some((name, value)) = directives {
            self = self.with_directives_from(name, &value);
        }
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
                    report_once(format!("ignoring `{}` in {SPAN_EVENTS_VAR}: expected `close` or `none`", shown(word)));
                }
            }
            self.span_close = close;
        }
        if let Some(colour) = colour_from_env(&var) {
            self.colour = colour;
        }
        if let Some(timer) = var(TIME_VAR).filter(|v| !v.trim().is_empty()) {
            match timer.parse() {
                Ok(timer) => self.timer = timer,
                Err(err) => report_once(format!("ignoring {TIME_VAR}: {err}")),
            }
        }
        if let Some(columns) = var(FMT_VAR) {
            self = self.columns_from(&columns);
        }
        if let Some(path) = os_var(TRACE_FILE_VAR).filter(|v| !v.is_empty()) {
            self.trace_file = Some(PathBuf::from(path));
        }
        self
    }

    /// Switches the columns named in a `VANTEL_FMT` value on, or off with a
    /// leading `-`.
    fn columns_from(mut self, value: &str) -> Builder {
        for word in value.split(',').map(str::trim).filter(|w| !w.is_empty()) {
            let (on, name) = match word.strip_prefix('-') {
                Some(name) => (false, name.trim_start()),
                None => (true, word),
            };
            let column = match name {
                "thread_names" => &mut self.thread_names,
                "thread_ids" => &mut self.thread_ids,
                "file_line" => &mut self.file_line,
                "target" => &mut self.target,
                "trace_ids" => &mut self.trace_ids,
                _ => {
                    report_once(format!(
                        "ignoring `{}` in {FMT_VAR}: expected `thread_names`, `thread_ids`, `file_line`, `target` or `trace_ids`, each optionally after `-`",
                        shown(word)
                    ));
                    continue;
                }
            };
            *column = on;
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
    /// assert_eq!(builder().from_env_value(Some("noisy=")).build().max_level(), Some(Level::INFO));
    /// ```
    pub fn from_env_value(self, value: Option<&str>) -> Builder {
        match value.filter(|v| !v.trim().is_empty()) {
            Some(value) => self.with_directives_from(ENV_VAR, value),
            None => self,
        }
    }

    /// Uses the directives of the variable `name`, reporting the bad ones.
    fn with_directives_from(mut self, name: &str, value: &str) -> Builder {
        let (filter, errors) = Filter::parse_lossy(value);
        for err in errors {
            report_once(format!("{name}: skipping a {err}"));
        }
        self.filter = filter;
        self
    }

    /// Forces colour on or off (by default: on when the output is a
    /// terminal and the environment's colour switches, described in the
    /// [module documentation](crate::fmt#environment), allow it).
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_ansi(true).build();
    /// # let _ = sub;
    /// ```
    pub fn with_ansi(mut self, ansi: bool) -> Builder {
        self.colour = if ansi { Colour::Always } else { Colour::Never };
        self
    }

    /// Shows or hides the time at the start of each line; shown again, it
    /// is in UTC unless [`with_timer`](Builder::with_timer) chose another.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_time(false).build();
    /// # let _ = sub;
    /// ```
    pub fn with_time(mut self, time: bool) -> Builder {
        if !time {
            self.timer = Timer::None;
        } else if self.timer == Timer::None {
            self.timer = Timer::Utc;
        }
        self
    }

    /// Picks what the time column shows: UTC, local time, the time since
    /// start, or nothing (see [`Timer`]).
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_timer(vantel::fmt::Timer::Uptime).build();
    /// # let _ = sub;
    /// ```
    pub fn with_timer(mut self, timer: Timer) -> Builder {
        self.timer = timer;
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

    /// Shows or hides the target in text lines (JSON lines always have it).
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_target(false).build();
    /// # let _ = sub;
    /// ```
    pub fn with_target(mut self, on: bool) -> Builder {
        self.target = on;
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

    /// Ends each event's text line with `trace_id=… span_id=…`, the W3C ids
    /// of the current span, when an exporter that gives spans those ids is
    /// in use (`vantel-otlp`). JSON lines carry them whenever there is one.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_trace_ids(true).build();
    /// # let _ = sub;
    /// ```
    pub fn with_trace_ids(mut self, on: bool) -> Builder {
        self.trace_ids = on;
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

    /// Writes each line with `eprint!`, from the thread that makes the
    /// event, so that the test harness captures it as it captures
    /// `print!`: shown when the test fails (or with `--nocapture`), hidden
    /// when it passes. A line from a thread the test spawned goes with that
    /// test's output too; a line from a thread the harness did not start for
    /// a test goes to standard error. Colour is off unless
    /// [`with_ansi`](Builder::with_ansi) says otherwise. [`init_test`](super::init_test)
    /// installs such a subscriber.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().with_test_writer().build();
    /// vantel::with_default(sub, || vantel::info!("shown only when the test fails"));
    /// ```
    pub fn with_test_writer(mut self) -> Builder {
        self.sink = Sink::Test;
        self
    }

    /// Writes to `writer` instead of standard error: a [`File`](std::fs::File),
    /// a [`NonBlocking`](crate::writer::NonBlocking) background writer, any
    /// [`Write`]. Each line is one `write_all` call. Colour is then off
    /// unless [`with_ansi`](Builder::with_ansi), or the environment read by
    /// [`from_env`](Builder::from_env), says otherwise. Lines are written one
    /// at a time, under a lock: what the writer logs itself is not recorded,
    /// and it should not wait for other threads that log here.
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

    /// Whether [`init`](Builder::init) also makes `log` records into
    /// events (by default it does): it installs
    /// [`LogCapture`](crate::log_capture::LogCapture) as the `log` crate's
    /// logger, and sets `log`'s maximum level to the most verbose level the
    /// filter lets through, so records are filtered by the same directives.
    /// When another `log` logger is already set, that is reported once and
    /// the records go on to it.
    ///
    /// ```no_run
    /// // Keep the `log` logger the program installs itself.
    /// vantel::fmt::builder().log_records(false).init();
    /// ```
    #[cfg(feature = "log")]
    #[cfg_attr(docsrs, doc(cfg(feature = "log")))]
    pub fn log_records(mut self, on: bool) -> Builder {
        self.log_records = on;
        self
    }

    /// Builds the console (or JSON-lines) subscriber alone.
    ///
    /// ```
    /// let sub = vantel::fmt::builder().build();
    /// vantel::with_default(sub, || vantel::info!("to standard error"));
    /// ```
    pub fn build(self) -> FmtSubscriber {
        let terminal = || match &self.sink {
            Sink::Stderr => io::stderr().is_terminal(),
            Sink::Stdout => io::stdout().is_terminal(),
            Sink::Test | Sink::Writer(_) => false,
        };
        let colour = match (self.colour, &self.sink) {
            (Colour::Unset, Sink::Test | Sink::Writer(_)) => Colour::Never,
            (Colour::Unset, _) => colour_from_env(&|name| utf8_var(name, std::env::var_os(name)?)).unwrap_or(Colour::Auto),
            (colour, _) => colour,
        };
        let ansi = match colour {
            Colour::Always => true,
            Colour::Never => false,
            Colour::Auto | Colour::Unset => terminal(),
        };
        FmtSubscriber {
            max_level: self.filter.max_level(),
            filter: self.filter,
            format: self.format,
            ansi,
            timer: self.timer.available(),
            start: Instant::now(),
            span_close: self.span_close,
            thread_names: self.thread_names,
            thread_ids: self.thread_ids,
            file_line: self.file_line,
            target: self.target,
            trace_ids: self.trace_ids,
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
                Err(err) => report_once(format!("cannot write the trace file {}: {err}", shown(&path.to_string_lossy()))),
            }
        }
        outputs
    }

    /// Builds every output asked for and installs them as the global
    /// default; with the `log` feature, `log` records become events too
    /// (see `log_records`).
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
        super::install_panic_hook();
        #[cfg(feature = "log")]
        let log_records = self.log_records;
        if self.trace_file.is_none() {
            crate::set_global_default(self.build())?;
        } else {
            crate::set_global_default(self.build_all())?;
        }
        #[cfg(feature = "log")]
        if log_records {
            crate::log_capture::init_after_subscriber();
        }
        Ok(())
    }
}

