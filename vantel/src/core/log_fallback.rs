//! Hands events to the `log` crate when no vantel subscriber is in effect.

use crate::field::{Field, ValueSet, Visit};
use crate::{Level, Metadata};
use core::fmt;

fn to_log(level: Level) -> log::Level {
    match level {
        Level::TRACE => log::Level::Trace,
        Level::DEBUG => log::Level::Debug,
        Level::INFO => log::Level::Info,
        Level::WARN => log::Level::Warn,
        _ => log::Level::Error,
    }
}

/// The cheap test: `log`'s own maximum level (a relaxed atomic load).
#[inline(always)]
pub(crate) fn level_passes(level: Level) -> bool {
    to_log(level) <= log::max_level()
}

/// Whether the logger would accept a record at `level` for `target`: the
/// cheap test inline, the logger asked out of line, so that a caller whose
/// level `log` filters out makes no call.
#[inline(always)]
pub(crate) fn enabled(level: Level, target: &str) -> bool {
    level_passes(level) && logger_enabled(to_log(level), target)
}

#[inline(never)]
fn logger_enabled(level: log::Level, target: &str) -> bool {
    log::logger().enabled(&log::Metadata::builder().level(level).target(target).build())
}

/// The fields of an event as one line of text: the message first, then
/// `name=value` pairs.
struct Line<'a>(ValueSet<'a>);

impl fmt::Display for Line<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        struct Message<'f, 'g> {
            f: &'f mut fmt::Formatter<'g>,
            result: fmt::Result,
            first: bool,
            messages: bool,
        }
        impl Message<'_, '_> {
            fn wanted(&mut self, field: &Field) -> bool {
                (field.name() == "message") == self.messages
            }
            fn sep(&mut self) {
                if !self.first {
                    self.result = self.result.and_then(|_| self.f.write_str(" "));
                }
                self.first = false;
            }
        }
        impl Visit for Message<'_, '_> {
            fn record_debug(&mut self, field: &Field, value: &dyn fmt::Debug) {
                if !self.wanted(field) {
                    return;
                }
                self.sep();
                self.result = self.result.and_then(|_| {
                    if self.messages {
                        write!(self.f, "{value:?}")
                    } else {
                        write!(self.f, "{}={value:?}", field.name())
                    }
                });
            }
            fn record_str(&mut self, field: &Field, value: &str) {
                if !self.wanted(field) {
                    return;
                }
                self.sep();
                self.result = self.result.and_then(|_| {
                    if self.messages {
                        self.f.write_str(value)
                    } else {
                        write!(self.f, "{}={value}", field.name())
                    }
                });
            }
        }
        // Two passes: the message, then the other fields.
        let mut v = Message { f, result: Ok(()), first: true, messages: true };
        self.0.record(&mut v);
        v.messages = false;
        self.0.record(&mut v);
        v.result
    }
}

/// Whether the logger accepts an event with this metadata.
pub(crate) fn accepts(metadata: &Metadata) -> bool {
    enabled(metadata.level(), metadata.target())
}

/// Logs an event that [`accepts`] let through. The logger formats the
/// values, so this thread counts as recording them while it runs.
pub(crate) fn emit(metadata: &Metadata, values: ValueSet<'_>) {
    let _recording = crate::core::dispatch::Recording::start();
    let meta = log::Metadata::builder().level(to_log(metadata.level())).target(metadata.target()).build();
    log::logger().log(
        &log::Record::builder()
            .metadata(meta)
            .module_path_static(metadata.module_path())
            .file_static(metadata.file())
            .line(metadata.line())
            .args(format_args!("{}", Line(values)))
            .build(),
    );
}
