//! `log` records as vantel events: install [`LogCapture`] as the `log`
//! crate's logger, and what dependencies log goes to the vantel subscriber
//! in effect, inside the current span, filtered like any other event.
//! [`fmt::init`](crate::fmt::init) installs it (unless
//! [`Builder::log_records`](crate::fmt::Builder::log_records) says not to);
//! [`init`] is for programs that install their subscriber otherwise.
//!
//! Each record becomes an event with the record's level and target and one
//! field, `message`, the formatted text; the record's file, line and module
//! path are the event's location. With no vantel subscriber in effect the
//! record is dropped (vantel's own events only go to `log` then, so the two
//! directions never loop).
//!
//! ```
//! vantel::log_capture::init().unwrap();
//! let ((), captured) = vantel::capture::run(|| {
//!     let _s = vantel::info_span!("job").entered();
//!     log::warn!(target: "dep::io", "retry {}", 2);
//! });
//! let event = &captured.events_in(captured.span("job"))[0];
//! assert_eq!((event.level, event.target), (vantel::Level::WARN, "dep::io"));
//! assert_eq!(event.field("message"), Some("retry 2"));
//! ```

use crate::__private::{self, Parent};
use crate::field::Value;
use crate::{Kind, Level, Metadata};
use std::collections::HashSet;
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::Mutex;

/// The `log` logger that turns records into vantel events.
#[derive(Clone, Copy, Debug, Default)]
pub struct LogCapture;

/// Installs [`LogCapture`] as the `log` crate's logger and lets through the
/// levels that the vantel subscribers in effect now may accept (all of
/// them when none is in effect yet, so that one installed later is served).
/// Call it after installing the subscriber: `log`'s level is then the
/// subscriber's, and a disabled vantel event stays one load and a branch.
///
/// ```
/// vantel::log_capture::init().unwrap();
/// assert!(vantel::log_capture::init().is_err());
/// ```
pub fn init() -> Result<(), log::SetLoggerError> {
    log::set_logger(&LogCapture)?;
    INSTALLED.store(true, Ordering::Release);
    follow_subscriber_level();
    Ok(())
}

/// Whether [`LogCapture`] is the `log` crate's logger.
static INSTALLED: AtomicBool = AtomicBool::new(false);

/// What [`fmt::init`](crate::fmt::init) does, after installing its
/// subscriber: records in, at the levels that subscriber may accept; when
/// another `log` logger is set already, says so once and leaves it.
pub(crate) fn init_after_subscriber() {
    if INSTALLED.load(Ordering::Acquire) {
        follow_subscriber_level();
    } else if init().is_err() {
        crate::fmt::report_once(
            "another `log` logger is already set: `log` records go to it, not to vantel \
             (turn this off with fmt::Builder::log_records(false))"
                .to_owned(),
        );
    }
}

/// Sets `log`'s maximum level to the most verbose level the vantel
/// subscribers in effect may accept, so that a record they would refuse
/// costs one load and a branch.
fn follow_subscriber_level() {
    let most_verbose = Level::ALL.iter().rev().copied().find(|&l| __private::level_enabled(l));
    log::set_max_level(match most_verbose {
        Some(level) => to_filter(level),
        None => log::LevelFilter::Trace,
    });
}

fn to_filter(level: Level) -> log::LevelFilter {
    match level {
        Level::TRACE => log::LevelFilter::Trace,
        Level::DEBUG => log::LevelFilter::Debug,
        Level::INFO => log::LevelFilter::Info,
        Level::WARN => log::LevelFilter::Warn,
        _ => log::LevelFilter::Error,
    }
}

fn from_log(level: log::Level) -> Level {
    match level {
        log::Level::Trace => Level::TRACE,
        log::Level::Debug => Level::DEBUG,
        log::Level::Info => Level::INFO,
        log::Level::Warn => Level::WARN,
        log::Level::Error => Level::ERROR,
    }
}

/// Keeps one copy of each text for the life of the process: targets and
/// paths of records are few and live as long as the code that logs them.
fn intern(text: &str) -> &'static str {
    static TEXTS: Mutex<Option<HashSet<&'static str>>> = Mutex::new(None);
    let mut texts = crate::core::lock(&TEXTS);
    let texts = texts.get_or_insert_with(HashSet::new);
    if let Some(&known) = texts.get(text) {
        return known;
    }
    let leaked: &'static str = Box::leak(text.to_owned().into_boxed_str());
    texts.insert(leaked);
    leaked
}

const FIELDS: &[&str] = &["message"];

fn metadata(level: Level, target: &str) -> Metadata {
    Metadata::new("log record", intern(target), level, Kind::EVENT, FIELDS)
}

impl log::Log for LogCapture {
    fn enabled(&self, metadata: &log::Metadata<'_>) -> bool {
        let level = from_log(metadata.level());
        __private::level_enabled(level) && __private::subscriber_accepts(&self::metadata(level, metadata.target()))
    }

    fn log(&self, record: &log::Record<'_>) {
        let level = from_log(record.level());
        if !__private::level_enabled(level) {
            return;
        }
        let file = record.file_static().or_else(|| record.file().map(intern));
        let module = record.module_path_static().or_else(|| record.module_path().map(intern));
        let meta = metadata(level, record.target()).with_location(file, record.line(), module);
        // Only a vantel subscriber: never the `log` fallback, which would
        // hand the record back to this logger.
        if __private::subscriber_accepts(&meta) {
            let message = *record.args();
            let values: [&dyn Value; 1] = [&message];
            __private::event_to_subscriber(&meta, Parent::Contextual, &values);
        }
    }

    fn flush(&self) {}
}
