//! The exporter together with the console in one process, through
//! `vantel::subscriber::Fanout`: Jaeger gets the trace, the console the
//! events, both with the same spans.

mod support;

use std::io::Write;
use std::sync::{Arc, Mutex};
use std::time::Duration;
use support::{jaeger, unique_service};
use vantel::instrument;
use vantel::subscriber::Fanout;

#[derive(Clone, Default)]
struct Buffer(Arc<Mutex<Vec<u8>>>);

impl Write for Buffer {
    fn write(&mut self, bytes: &[u8]) -> std::io::Result<usize> {
        self.0.lock().unwrap().extend_from_slice(bytes);
        Ok(bytes.len())
    }
    fn flush(&mut self) -> std::io::Result<()> {
        Ok(())
    }
}

#[instrument(level = "debug")]
fn authorize(cents: u64) -> bool {
    vantel::debug!("asking the bank");
    cents <= 1000
}

#[instrument(err)]
fn charge(cents: u64) -> Result<u64, String> {
    vantel::info!(cents, "charging");
    authorize(cents);
    if cents > 1000 { Err("card declined".into()) } else { Ok(cents) }
}

#[test]
fn exporter_and_console_see_the_same_spans() {
    let Some(jaeger) = jaeger() else { return };
    let service = unique_service("with-console");
    let exporter = vantel_otlp::Exporter::builder()
        .endpoint(&jaeger.otlp)
        .service_name(&service)
        .max_level(vantel::Level::DEBUG)
        .flush_interval(Duration::from_millis(50))
        .build()
        .unwrap();
    let console = Buffer::default();
    let both = Fanout::new()
        .with(exporter.clone())
        .with(vantel::fmt::builder().with_writer(console.clone()).with_ansi(false).with_time(false).build());
    let trace = vantel::with_default(both, || {
        vantel::info_span!("order", id = 5).in_scope(|| {
            let _ = charge(200);
            let _ = charge(5000);
            vantel_otlp::propagation::current().expect("the exporter sees the entered span")
        })
    });
    assert!(exporter.flush(Duration::from_secs(10)));
    // The console is at INFO; the exporter takes the DEBUG spans too.
    let spans = jaeger.trace(&trace.trace_id_hex(), 5);
    assert_eq!(spans.len(), 5);
    let order = spans.iter().find(|s| s.name == "order").unwrap();
    assert_eq!(order.span_id, trace.span_id_hex());
    let charges: Vec<_> = spans.iter().filter(|s| s.name == "charge").collect();
    assert_eq!(charges.len(), 2);
    assert!(charges.iter().all(|c| c.parent.as_deref() == Some(order.span_id.as_str())));
    let failed: Vec<_> = charges.iter().filter(|c| c.tag("otel.status_code") == Some(&serde_json::json!("ERROR"))).collect();
    assert_eq!(failed.len(), 1);
    assert_eq!(failed[0].tag("cents"), Some(&serde_json::json!(5000)));
    let authorize: Vec<_> = spans.iter().filter(|s| s.name == "authorize").collect();
    assert_eq!(authorize.len(), 2);
    assert!(authorize.iter().all(|a| charges.iter().any(|c| a.parent.as_deref() == Some(c.span_id.as_str()))));

    let text = String::from_utf8(console.0.lock().unwrap().clone()).unwrap();
    let lines: Vec<&str> = text.lines().collect();
    assert_eq!(lines.iter().filter(|l| l.contains("charging")).count(), 2, "{text}");
    assert!(lines.iter().any(|l| l.contains("card declined") && l.contains("order")), "{text}");
    assert!(!text.contains("authorize") && !text.contains("asking the bank"), "{text}");
    exporter.shutdown();
}
