//! The OTLP/JSON encoding of an export request: the protobuf messages'
//! JSON mapping, with ids as hex strings and 64-bit integers as strings.

use crate::proto::*;
use std::fmt::Write as _;

pub(crate) fn encode(req: &ExportTraceServiceRequest) -> Vec<u8> {
    let mut w = Json(String::with_capacity(4096));
    w.0.push_str("{\"resourceSpans\":[");
    for (i, rs) in req.resource_spans.iter().enumerate() {
        w.comma(i);
        w.0.push_str("{\"resource\":{\"attributes\":");
        w.key_values(rs.resource.as_ref().map_or(&[][..], |r| &r.attributes));
        w.0.push_str("},\"scopeSpans\":[");
        for (j, ss) in rs.scope_spans.iter().enumerate() {
            w.comma(j);
            w.0.push_str("{\"scope\":{\"name\":");
            w.string(ss.scope.as_ref().map_or("", |s| &s.name));
            w.0.push_str("},\"spans\":[");
            for (k, span) in ss.spans.iter().enumerate() {
                w.comma(k);
                w.span(span);
            }
            w.0.push_str("]}");
        }
        w.0.push_str("]}");
    }
    w.0.push_str("]}");
    w.0.into_bytes()
}

struct Json(String);

impl Json {
    fn comma(&mut self, i: usize) {
        if i > 0 {
            self.0.push(',');
        }
    }

    fn string(&mut self, s: &str) {
        self.0.push('"');
        for c in s.chars() {
            match c {
                '"' => self.0.push_str("\\\""),
                '\\' => self.0.push_str("\\\\"),
                '\n' => self.0.push_str("\\n"),
                '\r' => self.0.push_str("\\r"),
                '\t' => self.0.push_str("\\t"),
                c if (c as u32) < 0x20 => {
                    let _ = write!(self.0, "\\u{:04x}", c as u32);
                }
                c => self.0.push(c),
            }
        }
        self.0.push('"');
    }

    fn hex(&mut self, bytes: &[u8]) {
        self.0.push('"');
        crate::propagation::push_hex(&mut self.0, bytes);
        self.0.push('"');
    }

    fn field(&mut self, name: &str) {
        self.0.push(',');
        self.string(name);
        self.0.push(':');
    }

    fn key_values(&mut self, kvs: &[KeyValue]) {
        self.0.push('[');
        for (i, kv) in kvs.iter().enumerate() {
            self.comma(i);
            self.0.push_str("{\"key\":");
            self.string(&kv.key);
            self.0.push_str(",\"value\":{");
            match kv.value.as_ref().and_then(|v| v.value.as_ref()) {
                Some(Value::StringValue(s)) => {
                    self.0.push_str("\"stringValue\":");
                    self.string(s);
                }
                Some(Value::BoolValue(b)) => {
                    let _ = write!(self.0, "\"boolValue\":{b}");
                }
                Some(Value::IntValue(n)) => {
                    let _ = write!(self.0, "\"intValue\":\"{n}\"");
                }
                Some(Value::DoubleValue(f)) if f.is_finite() => {
                    let _ = write!(self.0, "\"doubleValue\":{f:?}");
                }
                Some(Value::DoubleValue(f)) => {
                    let text = if f.is_nan() { "NaN" } else if *f > 0.0 { "Infinity" } else { "-Infinity" };
                    let _ = write!(self.0, "\"doubleValue\":\"{text}\"");
                }
                None => {}
            }
            self.0.push_str("}}");
        }
        self.0.push(']');
    }

    /// Opens the object of a span or a link with the ids that name the
    /// span, its parent's when there is one, and the trace state when set.
    fn open_span_context(&mut self, trace_id: &[u8], span_id: &[u8], parent_span_id: &[u8], trace_state: &str) {
        self.0.push_str("{\"traceId\":");
        self.hex(trace_id);
        self.field("spanId");
        self.hex(span_id);
        if !parent_span_id.is_empty() {
            self.field("parentSpanId");
            self.hex(parent_span_id);
        }
        if !trace_state.is_empty() {
            self.field("traceState");
            self.string(trace_state);
        }
    }

    fn span(&mut self, s: &Span) {
        self.open_span_context(&s.trace_id, &s.span_id, &s.parent_span_id, &s.trace_state);
        let _ = write!(
            self.0,
            ",\"flags\":{},\"name\":",
            s.flags
        );
        self.string(&s.name);
        let _ = write!(
            self.0,
            ",\"kind\":{},\"startTimeUnixNano\":\"{}\",\"endTimeUnixNano\":\"{}\"",
            s.kind, s.start_time_unix_nano, s.end_time_unix_nano
        );
        self.field("attributes");
        self.key_values(&s.attributes);
        self.field("events");
        self.0.push('[');
        for (i, e) in s.events.iter().enumerate() {
            self.comma(i);
            let _ = write!(self.0, "{{\"timeUnixNano\":\"{}\",\"name\":", e.time_unix_nano);
            self.string(&e.name);
            self.field("attributes");
            self.key_values(&e.attributes);
            self.0.push('}');
        }
        self.0.push(']');
        self.field("links");
        self.0.push('[');
        for (i, l) in s.links.iter().enumerate() {
            self.comma(i);
            self.open_span_context(&l.trace_id, &l.span_id, &[], &l.trace_state);
            let _ = write!(self.0, ",\"flags\":{}}}", l.flags);
        }
        self.0.push(']');
        if let Some(st) = &s.status {
            let _ = write!(self.0, ",\"status\":{{\"code\":{},\"message\":", st.code);
            self.string(&st.message);
            self.0.push('}');
        }
        self.0.push('}');
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn encodes_ids_as_hex_and_escapes_text() {
        let span = Span {
            trace_id: vec![0xab; 16],
            span_id: vec![0x01; 8],
            name: "say \"hi\"\n".into(),
            kind: SPAN_KIND_INTERNAL,
            start_time_unix_nano: 1,
            end_time_unix_nano: u64::MAX,
            attributes: vec![
                KeyValue::new("n", Value::IntValue(-4)),
                KeyValue::new("f", Value::DoubleValue(1.5)),
                KeyValue::new("nan", Value::DoubleValue(f64::NAN)),
                KeyValue::new("b", Value::BoolValue(false)),
                KeyValue::string("s", "\u{1}"),
            ],
            status: Some(Status { message: "bad".into(), code: STATUS_ERROR }),
            ..Default::default()
        };
        let req = ExportTraceServiceRequest {
            resource_spans: vec![ResourceSpans {
                resource: Some(Resource { attributes: vec![KeyValue::string("service.name", "svc")], dropped_attributes_count: 0 }),
                scope_spans: vec![ScopeSpans {
                    scope: Some(InstrumentationScope { name: "app".into(), ..Default::default() }),
                    spans: vec![span],
                    schema_url: String::new(),
                }],
                schema_url: String::new(),
            }],
        };
        let text = String::from_utf8(encode(&req)).unwrap();
        let want = concat!(
            r#"{"resourceSpans":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"svc"}}]},"#,
            r#""scopeSpans":[{"scope":{"name":"app"},"spans":[{"traceId":"abababababababababababababababab","spanId":"0101010101010101","#,
            r#""flags":0,"name":"say \"hi\"\n","kind":1,"startTimeUnixNano":"1","endTimeUnixNano":"18446744073709551615","#,
            r#""attributes":[{"key":"n","value":{"intValue":"-4"}},{"key":"f","value":{"doubleValue":1.5}},"#,
            r#"{"key":"nan","value":{"doubleValue":"NaN"}},{"key":"b","value":{"boolValue":false}},{"key":"s","value":{"stringValue":"\u0001"}}],"#,
            r#""events":[],"links":[],"status":{"code":2,"message":"bad"}}]}]}]}"#
        );
        assert_eq!(text, want);
    }

    #[test]
    fn a_parent_a_trace_state_and_links_name_their_spans() {
        let link = |state: &str| Link {
            trace_id: vec![0x02; 16],
            span_id: vec![0x03; 8],
            trace_state: state.into(),
            flags: 0x301,
            ..Default::default()
        };
        let span = Span {
            trace_id: vec![0xab; 16],
            span_id: vec![0x01; 8],
            parent_span_id: vec![0xcd; 8],
            trace_state: "k=v".into(),
            flags: 1,
            name: "s".into(),
            links: vec![link("a=1"), link("")],
            ..Default::default()
        };
        let mut w = Json(String::new());
        w.span(&span);
        let want = concat!(
            r#"{"traceId":"abababababababababababababababab","spanId":"0101010101010101","parentSpanId":"cdcdcdcdcdcdcdcd","#,
            r#""traceState":"k=v","flags":1,"name":"s","kind":0,"startTimeUnixNano":"0","endTimeUnixNano":"0","#,
            r#""attributes":[],"events":[],"links":["#,
            r#"{"traceId":"02020202020202020202020202020202","spanId":"0303030303030303","traceState":"a=1","flags":769},"#,
            r#"{"traceId":"02020202020202020202020202020202","spanId":"0303030303030303","flags":769}]}"#
        );
        assert_eq!(w.0, want);
    }
}
