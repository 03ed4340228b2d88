//! Text lines: the head (time, level, thread, spans, target), the fields,
//! colour.

use super::{FmtSubscriber, Timer};
use super::subscriber::LineInfo;
use crate::field::{Field, ValueSet, Visit};
use crate::outputs::json::{self, OwnedValue};
use crate::subscriber::Closing;
use crate::Level;
use core::fmt::{self as cfmt, Write as _};

/// Whether `c` is written as an escape inside a quoted text (`{:?}`
/// form): a control character, a quote, a backslash, or a character that
/// does not print as itself (bidirectional overrides, zero-width and
/// combining marks, unusual spaces).
fn escaped_when_quoted(c: char) -> bool {
    if c.is_ascii() {
        c < ' ' || c == '\x7f' || c == '"' || c == '\\'
    } else {
        c.escape_debug().len() != 1
    }
}

/// Whether `s` holds a byte that may need looking at: ASCII controls,
/// space, `=`, quote, backslash, or any non-ASCII byte. Most text holds
/// none, and is then checked in one pass over its bytes.
fn may_need_quotes(s: &str) -> bool {
    s.bytes().any(|b| matches!(b, 0..=b' ' | b'=' | b'"' | b'\\' | 0x7f..))
}

/// Whether a field value must be quoted to read back unambiguously: it is
/// empty or holds a space, `=`, or a character written as an escape.
fn needs_quotes(s: &str) -> bool {
    s.is_empty() || (may_need_quotes(s) && s.chars().any(|c| c == ' ' || c == '=' || escaped_when_quoted(c)))
}

/// Whether a message must be quoted: it holds a control character or one
/// that does not print as itself, or starts with a quote (which would read
/// as a quoted message). Spaces, `=`, quotes and backslashes elsewhere are
/// the message's own text and keep their readable form.
fn message_needs_quotes(s: &str) -> bool {
    s.starts_with('"')
        || (may_need_quotes(s) && s.chars().any(|c| c != '"' && c != '\\' && escaped_when_quoted(c)))
}

/// Appends a field value, quoted and escaped when it needs it.
fn write_text(out: &mut String, s: &str) {
    if needs_quotes(s) {
        let _ = write!(out, "{s:?}");
    } else {
        out.push_str(s);
    }
}

/// Appends a message: as it is, or quoted and escaped when it holds what
/// could break the line or reach the terminal raw.
fn write_message(out: &mut String, s: &str) {
    if message_needs_quotes(s) {
        let _ = write!(out, "{s:?}");
    } else {
        out.push_str(s);
    }
}

/// Quotes the message written into `out` from `start` on, when it needs it:
/// a message formatted straight into the line is checked once complete.
fn quote_message_from(out: &mut String, start: usize) {
    if message_needs_quotes(&out[start..]) {
        let raw = out.split_off(start);
        let _ = write!(out, "{raw:?}");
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

/// Appends a span's fields as `name=value` pairs separated by spaces.
fn write_text_fields(out: &mut String, fields: &[(&'static str, OwnedValue)]) {
    for (i, (name, value)) in fields.iter().enumerate() {
        if i > 0 {
            out.push(' ');
        }
        out.push_str(name);
        out.push('=');
        write_text_value(out, value);
    }
}

/// Appends ` panicked=true panic=…` for a span that ended by a panic; the
/// message is user text, written as any text value is.
pub(super) fn write_panic_text(out: &mut String, how: &Closing<'_>) {
    if how.panicked() {
        out.push_str(" panicked=true");
    }
    if let Some(message) = how.panic_message() {
        out.push_str(" panic=");
        write_text(out, message);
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
    pub(super) fn wants(&mut self, field: &Field) -> bool {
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
    pub(super) fn plain(&mut self, field: &Field, value: impl cfmt::Display) {
        if self.wants(field) {
            let _ = write!(self.out, "{value}");
        }
    }
}

impl Visit for TextWriter<'_> {
    fn record_debug(&mut self, field: &Field, value: &dyn cfmt::Debug) {
        if self.wants(field) {
            if self.messages {
                let start = self.out.len();
                let _ = write!(self.out, "{value:?}");
                quote_message_from(self.out, start);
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
                write_message(self.out, value);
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
pub(super) fn write_event_text(out: &mut String, values: &ValueSet<'_>) {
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

impl FmtSubscriber {
    pub(super) fn paint(&self, line: &mut String, colour: &str, text: impl cfmt::Display) {
        if self.ansi {
            let _ = write!(line, "{colour}{text}{RESET}");
        } else {
            let _ = write!(line, "{text}");
        }
    }

    /// A text line up to and including the target (and `file:line`).
    pub(super) fn text_head(&self, info: &LineInfo<'_>) -> String {
        let meta = info.metadata;
        let mut line = String::with_capacity(super::subscriber::LINE_CAPACITY);
        if self.timer != Timer::None {
            if self.ansi {
                line.push_str(DIM);
            }
            self.timer.write_now(&mut line, self.start);
            if self.ansi {
                line.push_str(RESET);
            }
            line.push(' ');
        }
        let level = meta.level();
        self.paint(&mut line, level_colour(level), format_args!("{level:>5}"));
        line.push(' ');
        if self.thread_names || self.thread_ids {
            if self.thread_names {
                write_text(&mut line, std::thread::current().name().unwrap_or("<unnamed>"));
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
                    write_text_fields(&mut line, &data.fields);
                    line.push('}');
                }
                line.push(':');
            }
            if !chain.is_empty() {
                line.push(' ');
            }
        });
        let mut gap = "";
        if self.target {
            self.paint(&mut line, DIM, format_args!("{}:", meta.target()));
            gap = " ";
        }
        if self.file_line {
            if let (Some(file), Some(n)) = (meta.file(), meta.line()) {
                let _ = write!(line, "{gap}{file}:{n}:");
            }
        }
        // Without a target or location, the head ends at the separator
        // after the level, thread or spans.
        if line.ends_with(' ') {
            line.pop();
        }
        line
    }

    /// ` trace_id=… span_id=…` of the current span, when an exporter gives
    /// spans those ids (see [`TraceIds`](crate::subscriber::TraceIds)).
    pub(super) fn text_trace_ids(line: &mut String) {
        if let Some((trace_id, span_id)) = crate::core::trace_ids::current_hex() {
            if !line.ends_with(' ') {
                line.push(' ');
            }
            line.push_str("trace_id=");
            line.push_str(trace_id.as_str());
            line.push_str(" span_id=");
            line.push_str(span_id.as_str());
        }
    }
}
