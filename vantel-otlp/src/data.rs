//! A closed span as the export thread holds it, and how it becomes an OTLP
//! span.

use crate::proto;
use std::time::{SystemTime, UNIX_EPOCH};
use vantel::Metadata;

/// A typed attribute value.
#[derive(Clone, Debug, PartialEq)]
pub(crate) enum AttrValue {
    Str(String),
    Bool(bool),
    Int(i64),
    Float(f64),
}

impl AttrValue {
    fn into_proto(self) -> proto::Value {
        match self {
            AttrValue::Str(s) => proto::Value::StringValue(s),
            AttrValue::Bool(b) => proto::Value::BoolValue(b),
            AttrValue::Int(i) => proto::Value::IntValue(i),
            AttrValue::Float(f) => proto::Value::DoubleValue(f),
        }
    }

    pub(crate) fn as_text(&self) -> String {
        match self {
            AttrValue::Str(s) => s.clone(),
            AttrValue::Bool(b) => b.to_string(),
            AttrValue::Int(i) => i.to_string(),
            AttrValue::Float(f) => f.to_string(),
        }
    }
}

pub(crate) type Attrs = Vec<(&'static str, AttrValue)>;

#[derive(Debug)]
pub(crate) struct EventData {
    pub(crate) time: u64,
    pub(crate) meta: Metadata,
    pub(crate) attrs: Attrs,
}

#[derive(Debug)]
pub(crate) struct SpanData {
    pub(crate) trace_id: [u8; 16],
    pub(crate) span_id: [u8; 8],
    pub(crate) parent: Option<[u8; 8]>,
    pub(crate) remote_parent: bool,
    pub(crate) trace_state: String,
    pub(crate) meta: Metadata,
    pub(crate) start: u64,
    pub(crate) end: u64,
    pub(crate) attrs: Attrs,
    pub(crate) events: Vec<EventData>,
    pub(crate) links: Vec<([u8; 16], [u8; 8], String)>,
    /// The message of the last error event.
    pub(crate) error: Option<String>,
    /// The panic message, when the span ended by a panic ("" when the
    /// payload was not text).
    pub(crate) panic: Option<String>,
    /// Events not kept: past the limits of an open span.
    pub(crate) dropped_events: u32,
    /// Attribute values not kept: past the limits of an open span.
    pub(crate) dropped_attrs: u32,
}

/// Nanoseconds since the Unix epoch.
pub(crate) fn now() -> u64 {
    SystemTime::now().duration_since(UNIX_EPOCH).map_or(0, |d| d.as_nanos() as u64)
}

fn take(attrs: &mut Attrs, key: &str) -> Option<AttrValue> {
    let i = attrs.iter().position(|(k, _)| *k == key)?;
    Some(attrs.remove(i).1)
}

fn kind_of(name: &str) -> Option<i32> {
    Some(match name.to_ascii_lowercase().as_str() {
        "internal" => proto::SPAN_KIND_INTERNAL,
        "server" => proto::SPAN_KIND_SERVER,
        "client" => proto::SPAN_KIND_CLIENT,
        "producer" => proto::SPAN_KIND_PRODUCER,
        "consumer" => proto::SPAN_KIND_CONSUMER,
        _ => return None,
    })
}

/// Adds an attribute the exporter writes itself. A user field of that name
/// keeps it: the exporter's value then goes under `vantel.<name>`, so that
/// every key appears once.
fn push_own(out: &mut Vec<proto::KeyValue>, key: &str, value: proto::Value) {
    let mut key = key.to_owned();
    while out.iter().any(|kv| kv.key == key) {
        key.insert_str(0, "vantel.");
    }
    out.push(proto::KeyValue::new(key, value));
}

fn text(s: &str) -> proto::Value {
    proto::Value::StringValue(s.to_owned())
}

/// The level and the code location: the exporter's own attributes.
fn level_and_location(meta: &Metadata, out: &mut Vec<proto::KeyValue>) {
    push_own(out, "level", text(meta.level().as_str()));
    if let Some(file) = meta.file() {
        push_own(out, "code.file.path", text(file));
    }
    if let Some(line) = meta.line() {
        push_own(out, "code.line.number", proto::Value::IntValue(i64::from(line)));
    }
    if let Some(module) = meta.module_path() {
        push_own(out, "code.namespace", text(module));
    }
}

fn key_values(attrs: Attrs) -> Vec<proto::KeyValue> {
    attrs.into_iter().map(|(k, v)| proto::KeyValue::new(k, v.into_proto())).collect()
}

impl EventData {
    /// The error message this event carries, if it has an `error` field.
    pub(crate) fn error(&self) -> Option<String> {
        self.attrs.iter().find(|(k, _)| *k == "error").map(|(_, v)| v.as_text())
    }

    fn into_proto(mut self) -> proto::Event {
        let error = self.error();
        let name = match take(&mut self.attrs, "message") {
            Some(message) => message.as_text(),
            None if error.is_some() => "exception".to_owned(),
            // What `#[instrument(ret)]` records.
            None if self.attrs.iter().any(|(k, _)| *k == "return") => "return".to_owned(),
            // Unnamed events are named "event file:line"; the location is
            // in the attributes already.
            None if self.meta.name().starts_with("event ") => "event".to_owned(),
            None => self.meta.name().to_owned(),
        };
        let mut attributes = key_values(self.attrs);
        if let Some(error) = error {
            push_own(&mut attributes, "exception.message", proto::Value::StringValue(error));
        }
        level_and_location(&self.meta, &mut attributes);
        proto::Event { time_unix_nano: self.time, name, attributes, dropped_attributes_count: 0 }
    }
}

/// The status that `otel.status_code` (`ok`, `error`, `unset`, in any case)
/// and `otel.status_description` set; `None` when no known code is given.
/// Both fields are taken out of the attributes when the code is known.
fn status_from_fields(attrs: &mut Attrs) -> Option<Option<proto::Status>> {
    let i = attrs.iter().position(|(k, _)| *k == "otel.status_code")?;
    let code = match attrs[i].1.as_text().to_ascii_uppercase().as_str() {
        "OK" => proto::STATUS_OK,
        "ERROR" => proto::STATUS_ERROR,
        "UNSET" => proto::STATUS_UNSET,
        _ => return None,
    };
    attrs.remove(i);
    let description = take(attrs, "otel.status_description").map(|d| d.as_text());
    Some(match code {
        proto::STATUS_UNSET => None,
        // A description belongs to an error only.
        proto::STATUS_OK => Some(proto::Status { message: String::new(), code }),
        _ => Some(proto::Status { message: description.unwrap_or_default(), code }),
    })
}

/// What a span that ended by a panic gets: an `exception` event at its end.
fn panic_event(message: &str, time: u64) -> proto::Event {
    let mut attributes = vec![proto::KeyValue::string("exception.type", "panic")];
    if !message.is_empty() {
        attributes.push(proto::KeyValue::string("exception.message", message));
    }
    proto::Event { time_unix_nano: time, name: "exception".to_owned(), attributes, dropped_attributes_count: 0 }
}

impl SpanData {
    /// The span's status: a panic makes it an error; else the status
    /// fields say; else an error event makes it one.
    fn status(&mut self) -> Option<proto::Status> {
        let from_fields = status_from_fields(&mut self.attrs);
        if let Some(panic) = &self.panic {
            let message = if panic.is_empty() { "panicked".to_owned() } else { panic.clone() };
            return Some(proto::Status { message, code: proto::STATUS_ERROR });
        }
        match from_fields {
            Some(status) => status,
            None => self.error.take().map(|message| proto::Status { message, code: proto::STATUS_ERROR }),
        }
    }

    pub(crate) fn into_proto(mut self) -> proto::Span {
        // `otel.name` and `otel.kind` fields name the span and set its kind
        // instead of becoming attributes.
        let name = match take(&mut self.attrs, "otel.name") {
            Some(v) => v.as_text(),
            None => self.meta.name().to_owned(),
        };
        let kind = take(&mut self.attrs, "otel.kind")
            .and_then(|v| kind_of(&v.as_text()))
            .unwrap_or(proto::SPAN_KIND_INTERNAL);
        let status = self.status();
        let end = self.end.max(self.start);
        let mut events: Vec<proto::Event> = self.events.into_iter().map(EventData::into_proto).collect();
        if let Some(panic) = &self.panic {
            events.push(panic_event(panic, end));
        }
        let mut attributes = key_values(self.attrs);
        level_and_location(&self.meta, &mut attributes);
        let flags = 0x01 | proto::FLAGS_HAS_IS_REMOTE | if self.remote_parent { proto::FLAGS_IS_REMOTE } else { 0 };
        proto::Span {
            trace_id: self.trace_id.to_vec(),
            span_id: self.span_id.to_vec(),
            trace_state: self.trace_state,
            parent_span_id: self.parent.map_or_else(Vec::new, |p| p.to_vec()),
            flags,
            name,
            kind,
            start_time_unix_nano: self.start,
            end_time_unix_nano: end,
            attributes,
            dropped_attributes_count: self.dropped_attrs,
            events,
            dropped_events_count: self.dropped_events,
            links: self
                .links
                .into_iter()
                .map(|(trace_id, span_id, trace_state)| proto::Link {
                    trace_id: trace_id.to_vec(),
                    span_id: span_id.to_vec(),
                    trace_state,
                    attributes: Vec::new(),
                    dropped_attributes_count: 0,
                    flags: 0x01 | proto::FLAGS_HAS_IS_REMOTE,
                })
                .collect(),
            dropped_links_count: 0,
            status,
        }
    }
}

/// Groups closed spans by target (the instrumentation scope) under one
/// resource.
pub(crate) fn request(resource: &[proto::KeyValue], spans: Vec<SpanData>) -> proto::ExportTraceServiceRequest {
    let mut scopes: Vec<proto::ScopeSpans> = Vec::new();
    for span in spans {
        let target = span.meta.target();
        let i = match scopes.iter().position(|s| s.scope.as_ref().is_some_and(|s| s.name == target)) {
            Some(i) => i,
            None => {
                scopes.push(proto::ScopeSpans {
                    scope: Some(proto::InstrumentationScope { name: target.to_owned(), ..Default::default() }),
                    spans: Vec::new(),
                    schema_url: String::new(),
                });
                scopes.len() - 1
            }
        };
        scopes[i].spans.push(span.into_proto());
    }
    proto::ExportTraceServiceRequest {
        resource_spans: vec![proto::ResourceSpans {
            resource: Some(proto::Resource { attributes: resource.to_vec(), dropped_attributes_count: 0 }),
            scope_spans: scopes,
            schema_url: String::new(),
        }],
    }
}

#[cfg(test)]
pub(crate) mod tests {
    use super::*;
    use vantel::{Kind, Level};

    /// A span's metadata, with a location.
    pub(crate) fn span_meta(name: &'static str) -> Metadata {
        Metadata::new(name, "app::db", Level::INFO, Kind::SPAN, &[]).with_location(Some("src/db.rs"), Some(12), Some("app::db"))
    }

    pub(crate) fn span_named(name: &'static str) -> SpanData {
        SpanData {
            trace_id: [1; 16],
            span_id: [2; 8],
            parent: None,
            remote_parent: false,
            trace_state: String::new(),
            meta: span_meta(name),
            start: 10,
            end: 20,
            attrs: Vec::new(),
            events: Vec::new(),
            links: Vec::new(),
            error: None,
            panic: None,
            dropped_events: 0,
            dropped_attrs: 0,
        }
    }

    fn value<'a>(kvs: &'a [proto::KeyValue], key: &str) -> Option<&'a proto::Value> {
        kvs.iter().find(|kv| kv.key == key)?.value.as_ref()?.value.as_ref()
    }

    #[test]
    fn a_span_maps_to_its_otlp_form() {
        let mut span = span_named("query");
        span.parent = Some([3; 8]);
        span.remote_parent = true;
        span.attrs = vec![
            ("otel.kind", AttrValue::Str("Client".into())),
            ("rows", AttrValue::Int(4)),
            ("otel.name", AttrValue::Str("SELECT users".into())),
        ];
        let event_meta = Metadata::new("event src/db.rs:14", "app::db", Level::ERROR, Kind::EVENT, &[]);
        span.events = vec![
            EventData { time: 15, meta: event_meta, attrs: vec![("error", AttrValue::Str("timeout".into()))] },
            EventData { time: 16, meta: event_meta, attrs: vec![("message", AttrValue::Str("retrying".into()))] },
        ];
        span.error = Some("timeout".into());
        span.links = vec![([9; 16], [8; 8], String::new())];
        let p = span.into_proto();
        assert_eq!((p.name.as_str(), p.kind), ("SELECT users", proto::SPAN_KIND_CLIENT));
        assert_eq!(p.parent_span_id, [3; 8]);
        assert_eq!(p.flags, 0x301);
        assert_eq!((p.start_time_unix_nano, p.end_time_unix_nano), (10, 20));
        assert_eq!(value(&p.attributes, "rows"), Some(&proto::Value::IntValue(4)));
        assert!(value(&p.attributes, "otel.kind").is_none());
        assert_eq!(value(&p.attributes, "code.line.number"), Some(&proto::Value::IntValue(12)));
        assert_eq!(value(&p.attributes, "code.file.path"), Some(&proto::Value::StringValue("src/db.rs".into())));
        assert_eq!(p.status, Some(proto::Status { message: "timeout".into(), code: proto::STATUS_ERROR }));
        let names: Vec<_> = p.events.iter().map(|e| e.name.as_str()).collect();
        assert_eq!(names, ["exception", "retrying"]);
        assert_eq!(value(&p.events[0].attributes, "exception.message"), Some(&proto::Value::StringValue("timeout".into())));
        assert!(value(&p.events[1].attributes, "message").is_none());
        assert_eq!((p.links[0].trace_id.as_slice(), p.links[0].span_id.as_slice()), (&[9u8; 16][..], &[8u8; 8][..]));
    }

    #[test]
    fn the_status_comes_from_a_panic_the_status_fields_or_an_error_event() {
        let text = |s: &str| AttrValue::Str(s.into());
        let status = |code, message: &str| Some(proto::Status { code, message: message.into() });
        // (fields, error event message, panic message, status)
        type Case<'a> = (Vec<(&'static str, AttrValue)>, Option<&'a str>, Option<&'a str>, Option<proto::Status>);
        let cases: Vec<Case> = vec![
            (vec![], None, None, None),
            (vec![], Some("timeout"), None, status(proto::STATUS_ERROR, "timeout")),
            (vec![("otel.status_code", text("ERROR")), ("otel.status_description", text("no stock"))], None, None,
                status(proto::STATUS_ERROR, "no stock")),
            (vec![("otel.status_code", text("error"))], None, None, status(proto::STATUS_ERROR, "")),
            // OK carries no description, and wins over an error event.
            (vec![("otel.status_code", text("Ok")), ("otel.status_description", text("fine"))], Some("timeout"), None,
                status(proto::STATUS_OK, "")),
            (vec![("otel.status_code", text("unset"))], Some("timeout"), None, None),
            // An unknown code is an ordinary attribute.
            (vec![("otel.status_code", text("maybe"))], None, None, None),
            // A panic wins over everything.
            (vec![("otel.status_code", text("OK"))], None, Some("index out of range"), status(proto::STATUS_ERROR, "index out of range")),
            (vec![], None, Some(""), status(proto::STATUS_ERROR, "panicked")),
        ];
        for (attrs, error, panic, want) in cases {
            let what = format!("{attrs:?} {error:?} {panic:?}");
            let mut span = span_named("s");
            span.attrs = attrs.clone();
            span.error = error.map(str::to_owned);
            span.panic = panic.map(str::to_owned);
            let p = span.into_proto();
            assert_eq!(p.status, want, "{what}");
            let known = attrs.iter().any(|(_, v)| ["OK", "ERROR", "UNSET"].contains(&v.as_text().to_uppercase().as_str()));
            assert_eq!(value(&p.attributes, "otel.status_code").is_some(), !attrs.is_empty() && !known, "{what}");
            assert!(value(&p.attributes, "otel.status_description").is_none() || !known, "{what}");
            let exception = p.events.iter().find(|e| e.name == "exception");
            assert_eq!(exception.is_some(), panic.is_some(), "{what}");
            if let (Some(e), Some(message)) = (exception, panic.filter(|m| !m.is_empty())) {
                assert_eq!(value(&e.attributes, "exception.message"), Some(&proto::Value::StringValue(message.into())));
                assert_eq!(e.time_unix_nano, p.end_time_unix_nano);
            }
        }
    }

    #[test]
    fn events_are_named_by_their_message_or_what_made_them() {
        let meta = Metadata::new("event src/db.rs:14", "app::db", Level::INFO, Kind::EVENT, &[]);
        let named = Metadata::new("checkpoint", "app::db", Level::INFO, Kind::EVENT, &[]);
        let cases: Vec<(Metadata, Attrs, &str)> = vec![
            (meta, vec![("message", AttrValue::Str("retrying".into())), ("n", AttrValue::Int(2))], "retrying"),
            (meta, vec![("return", AttrValue::Str("42".into()))], "return"),
            (meta, vec![("error", AttrValue::Str("bad".into()))], "exception"),
            (meta, vec![("n", AttrValue::Int(2))], "event"),
            (named, vec![("n", AttrValue::Int(2))], "checkpoint"),
        ];
        for (meta, attrs, want) in cases {
            let e = EventData { time: 1, meta, attrs }.into_proto();
            assert_eq!(e.name, want);
        }
    }

    #[test]
    fn spans_are_grouped_by_target() {
        let mut other = span_named("b");
        other.meta = Metadata::new("b", "app::net", Level::INFO, Kind::SPAN, &[]);
        let req = request(&[proto::KeyValue::string("service.name", "svc")], vec![span_named("a"), other, span_named("c")]);
        let scopes: Vec<(String, usize)> = req.resource_spans[0]
            .scope_spans
            .iter()
            .map(|s| (s.scope.as_ref().unwrap().name.clone(), s.spans.len()))
            .collect();
        assert_eq!(scopes, [("app::db".to_owned(), 2), ("app::net".to_owned(), 1)]);
    }
}
