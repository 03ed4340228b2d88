//! JSON lines carry the current span's trace ids once a source of them is
//! registered, and no such keys before; text lines when asked. One test:
//! the source is global.

use std::sync::{Arc, Mutex};
use vantel::subscriber::{set_trace_ids, TraceIds};

#[derive(Clone, Default)]
struct Buffer(Arc<Mutex<Vec<u8>>>);

impl std::io::Write for Buffer {
    fn write(&mut self, bytes: &[u8]) -> std::io::Result<usize> {
        self.0.lock().unwrap().extend_from_slice(bytes);
        Ok(bytes.len())
    }
    fn flush(&mut self) -> std::io::Result<()> {
        Ok(())
    }
}

/// Ids while a span is entered on this thread, as an exporter gives them.
struct InSpan;
impl TraceIds for InSpan {
    fn current(&self) -> Option<([u8; 16], [u8; 8])> {
        vantel::Span::current().id().map(|_| ([0xab; 16], [0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08]))
    }
}

fn output(builder: vantel::fmt::Builder, f: impl FnOnce()) -> String {
    let out = Buffer::default();
    vantel::with_default(builder.with_writer(out.clone()).with_time(false).build(), f);
    let bytes = out.0.lock().unwrap().clone();
    String::from_utf8(bytes).unwrap()
}

fn json_lines(f: impl FnOnce()) -> Vec<serde_json::Value> {
    let text = output(vantel::fmt::builder().with_format(vantel::fmt::Format::Json), f);
    text.lines().map(|l| serde_json::from_str(l).unwrap()).collect()
}

fn text_lines(f: impl FnOnce()) -> String {
    output(vantel::fmt::builder().with_trace_ids(true), f)
}

#[test]
fn json_lines_carry_the_ids_of_a_registered_source() {
    let events = || {
        vantel::info!("outside");
        vantel::info_span!("work").in_scope(|| vantel::info!("inside"));
    };
    let before = json_lines(events);
    assert!(before.iter().all(|l| l.get("trace_id").is_none() && l.get("span_id").is_none()), "{before:?}");
    assert!(!text_lines(events).contains("trace_id="));
    assert!(set_trace_ids(Box::new(InSpan)));
    let ids = format!("trace_id={} span_id=0102030405060708", "ab".repeat(16));
    assert_eq!(text_lines(events), format!(" INFO trace_ids: outside\n INFO work: trace_ids: inside {ids}\n"));
    let from_env = vantel::fmt::builder().from_env_vars(|name| (name == "VANTEL_FMT").then(|| "trace_ids".to_owned()));
    assert!(output(from_env, events).ends_with(&format!("inside {ids}\n")), "VANTEL_FMT=trace_ids");
    let plain = output(vantel::fmt::builder(), events);
    assert!(!plain.contains("trace_id="), "text lines show the ids only when asked: {plain}");
    let after = json_lines(events);
    assert_eq!(after[0].get("trace_id"), None, "no span, no ids: {}", after[0]);
    assert_eq!(after[1]["trace_id"], "ab".repeat(16));
    assert_eq!(after[1]["span_id"], "0102030405060708");
}
