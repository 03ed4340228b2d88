//! Text lines: the head (time, level, thread, spans, target), the fields,
//! colour.

use super::FmtSubscriber;
use super::subscriber::LineInfo;
use super::time::utc_timestamp;
use crate::field::{Field, ValueSet, Visit};
use crate::outputs::json::{self, OwnedValue};
use crate::subscriber::Closing;
use crate::Level;
use core::fmt::{self as cfmt, Write as _};
use std::time::SystemTime;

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

    /// ` trace_id=… span_id=…` of the current span, when an exporter gives
    /// spans those ids (see [`TraceIds`](crate::subscriber::TraceIds)).
    pub(super) fn text_trace_ids(line: &mut String) {
        if let Some((trace_id, span_id)) = crate::core::trace_ids::current_hex() {
            if !line.ends_with(' ') {
                line.push(' ');
            }
            let _ = write!(line, "trace_id={trace_id} span_id={span_id}");
        }
    }
}
