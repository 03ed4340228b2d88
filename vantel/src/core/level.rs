//! Verbosity levels of spans and events.

use core::fmt;
use core::str::FromStr;

/// How verbose a span or an event is.
///
/// Levels are ordered by verbosity: a more verbose level compares greater, so
/// `TRACE > DEBUG > INFO > WARN > ERROR`. A subscriber whose maximum level is
/// `INFO` accepts `INFO`, `WARN` and `ERROR`.
///
/// ```
/// use vantel::Level;
///
/// assert!(Level::TRACE > Level::DEBUG);
/// assert!(Level::WARN > Level::ERROR);
/// assert_eq!(Level::INFO.to_string(), "INFO");
/// assert_eq!("warn".parse::<Level>(), Ok(Level::WARN));
/// ```
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
pub struct Level(Inner);

/// The numeric order is the verbosity order; `0` is kept free so that the
/// global "nothing enabled" state can be stored as `0` next to these values.
#[derive(Clone, Copy, PartialEq, Eq, PartialOrd, Ord, Hash)]
#[repr(usize)]
enum Inner {
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
}

impl Level {
    /// The most verbose level: fine-grained detail.
    ///
    /// ```
    /// assert_eq!(vantel::Level::TRACE.as_str(), "TRACE");
    /// ```
    pub const TRACE: Level = Level(Inner::Trace);
    /// Information useful when debugging.
    ///
    /// ```
    /// assert!(vantel::Level::DEBUG < vantel::Level::TRACE);
    /// ```
    pub const DEBUG: Level = Level(Inner::Debug);
    /// Ordinary operational information.
    ///
    /// ```
    /// assert!(vantel::Level::INFO < vantel::Level::DEBUG);
    /// ```
    pub const INFO: Level = Level(Inner::Info);
    /// Something unexpected that the program recovered from.
    ///
    /// ```
    /// assert!(vantel::Level::WARN < vantel::Level::INFO);
    /// ```
    pub const WARN: Level = Level(Inner::Warn);
    /// A failure. The least verbose level.
    ///
    /// ```
    /// assert!(vantel::Level::ERROR < vantel::Level::WARN);
    /// ```
    pub const ERROR: Level = Level(Inner::Error);

    /// All levels, from the least verbose (`ERROR`) to the most (`TRACE`).
    ///
    /// ```
    /// let names: Vec<_> = vantel::Level::ALL.iter().map(|l| l.as_str()).collect();
    /// assert_eq!(names, ["ERROR", "WARN", "INFO", "DEBUG", "TRACE"]);
    /// ```
    pub const ALL: [Level; 5] = [Level::ERROR, Level::WARN, Level::INFO, Level::DEBUG, Level::TRACE];

    /// The upper-case name of the level.
    ///
    /// ```
    /// assert_eq!(vantel::Level::ERROR.as_str(), "ERROR");
    /// ```
    pub const fn as_str(&self) -> &'static str {
        match self.0 {
            Inner::Trace => "TRACE",
            Inner::Debug => "DEBUG",
            Inner::Info => "INFO",
            Inner::Warn => "WARN",
            Inner::Error => "ERROR",
        }
    }

    /// The level as a number from 1 (`ERROR`) to 5 (`TRACE`).
    #[inline(always)]
    pub(crate) const fn as_usize(self) -> usize {
        self.0 as usize
    }
}

impl fmt::Debug for Level {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.as_str())
    }
}

impl fmt::Display for Level {
    /// Prints the upper-case name; width and alignment flags are honoured, so
    /// `{:>5}` right-aligns the name.
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.pad(self.as_str())
    }
}

/// The error returned when a string names no level.
///
/// ```
/// let err = "loud".parse::<vantel::Level>().unwrap_err();
/// assert_eq!(err.to_string(), "invalid level `loud`: expected one of trace, debug, info, warn, error");
/// ```
#[derive(Clone, Debug, PartialEq, Eq)]
pub struct ParseLevelError {
    input: String,
}

impl fmt::Display for ParseLevelError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(
            f,
            "invalid level `{}`: expected one of trace, debug, info, warn, error",
            self.input
        )
    }
}

impl std::error::Error for ParseLevelError {}

impl FromStr for Level {
    type Err = ParseLevelError;

    /// Parses a level name, ignoring ASCII case (`"info"`, `"INFO"`, `"Info"`).
    fn from_str(s: &str) -> Result<Level, ParseLevelError> {
        Level::ALL
            .iter()
            .copied()
            .find(|l| l.as_str().eq_ignore_ascii_case(s))
            .ok_or_else(|| ParseLevelError { input: s.to_owned() })
    }
}
