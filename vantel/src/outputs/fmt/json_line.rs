//! JSON lines: the head of a line and the spans it belongs to.

use super::FmtSubscriber;
use super::subscriber::LineInfo;
use super::time::utc_timestamp;
use crate::outputs::json::{self, OwnedValue};
use core::fmt::Write as _;
use std::time::SystemTime;

impl FmtSubscriber {
    /// The start of a JSON line: everything but the fields and what follows
    /// them, without the closing brace.
    pub(super) fn json_head(&self, kind: &str, info: &LineInfo<'_>) -> String {
        let meta = info.metadata;
        let mut line = String::with_capacity(super::subscriber::LINE_CAPACITY);
        line.push_str("{\"timestamp\":");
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

    pub(super) fn json_span_list(&self, out: &mut String, span: Option<u64>) {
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

    /// `"trace_id"` and `"span_id"` of the current span, when an exporter
    /// gives spans those ids (see [`TraceIds`](crate::subscriber::TraceIds)).
    pub(super) fn json_trace_ids(out: &mut String) {
        if let Some((trace_id, span_id)) = crate::core::trace_ids::current_hex() {
            let _ = write!(out, ",\"trace_id\":\"{trace_id}\",\"span_id\":\"{span_id}\"");
        }
    }

    pub(super) fn json_span(out: &mut String, name: &str, fields: &[(&'static str, OwnedValue)]) {
        out.push_str("{\"name\":");
        json::write_str(out, name);
        out.push_str(",\"fields\":");
        json::write_object(out, fields);
        out.push('}');
    }

}
