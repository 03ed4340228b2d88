//! JSON lines: the head of a line and the spans it belongs to.

use super::{FmtSubscriber, Timer};
use super::subscriber::LineInfo;
use crate::outputs::json;
use core::fmt::Write as _;

impl FmtSubscriber {
    /// The start of a JSON line: everything but the fields and what follows
    /// them, without the closing brace.
    pub(super) fn json_head(&self, kind: &str, info: &LineInfo<'_>) -> String {
        let meta = info.metadata;
        let mut line = String::with_capacity(super::subscriber::LINE_CAPACITY);
        line.push('{');
        if self.timer != Timer::None {
            // The time is digits, `-`, `:`, `.`, `+` and letters: nothing to escape.
            line.push_str("\"timestamp\":\"");
            self.timer.write_now(&mut line, self.start);
            line.push_str("\",");
        }
        let _ = write!(line, "\"level\":\"{}\",\"kind\":\"{kind}\",\"target\":", meta.level().as_str());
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

    /// Appends `,"span":…,"spans":[…]`: the innermost span of the chain from
    /// `span` up, with its name and fields (`null` outside any span), and
    /// the names of every span of the chain, outermost first (so the last is
    /// `span`'s).
    pub(super) fn json_spans(&self, out: &mut String, span: Option<u64>) {
        self.with_chain(span, |chain| {
            out.push_str(",\"span\":");
            match chain.last() {
                Some(data) => {
                    out.push_str("{\"name\":");
                    json::write_str(out, data.metadata.name());
                    out.push_str(",\"fields\":");
                    json::write_object(out, &data.fields);
                    out.push('}');
                }
                None => out.push_str("null"),
            }
            out.push_str(",\"spans\":[");
            for (i, data) in chain.iter().enumerate() {
                if i > 0 {
                    out.push(',');
                }
                json::write_str(out, data.metadata.name());
            }
            out.push(']');
        });
    }

    /// `"trace_id"` and `"span_id"` of the current span, when an exporter
    /// gives spans those ids (see [`TraceIds`](crate::subscriber::TraceIds)).
    pub(super) fn json_trace_ids(out: &mut String) {
        if let Some((trace_id, span_id)) = crate::core::trace_ids::current_hex() {
            out.push_str(",\"trace_id\":\"");
            out.push_str(trace_id.as_str());
            out.push_str("\",\"span_id\":\"");
            out.push_str(span_id.as_str());
            out.push('"');
        }
    }
}
