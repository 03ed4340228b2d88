//! The OpenTelemetry conventions the exporter follows, read back from the
//! running Jaeger: status from fields (also recorded later), span kind,
//! event names, and a span ended by a panic.

mod support;

use serde_json::json;
use std::time::Duration;
use support::{jaeger, unique_service, QSpan};
use vantel::field::Empty;
use vantel::instrument;
use vantel_otlp::Exporter;

#[instrument(ret, fields(otel.kind = "server"))]
fn serve(path: &str) -> u32 {
    vantel::info!(path, "routing");
    200
}

#[instrument(fields(otel.status_code = Empty, otel.status_description = Empty))]
fn reserve(items: u32) -> bool {
    if items > 3 {
        let span = vantel::Span::current();
        span.record("otel.status_code", "ERROR");
        span.record("otel.status_description", "not enough stock");
    }
    items <= 3
}

#[instrument]
fn ship(parcel: u32) -> u32 {
    if parcel == 0 {
        panic!("parcel {parcel} has no address");
    }
    parcel
}

fn by_name<'a>(spans: &'a [QSpan], name: &str) -> Vec<&'a QSpan> {
    spans.iter().filter(|s| s.name == name).collect()
}

#[test]
fn status_kind_and_event_names_read_back_from_jaeger() {
    let Some(jaeger) = jaeger() else { return };
    let service = unique_service("conventions");
    vantel::fmt::install_panic_hook();
    let exp = Exporter::builder().endpoint(&jaeger.otlp).service_name(&service).flush_interval(Duration::from_millis(50)).build().unwrap();
    let trace = vantel::with_default(exp.clone(), || {
        vantel::info_span!("request", otel.status_code = "ok").in_scope(|| {
            serve("/cart");
            reserve(2);
            reserve(5);
            assert!(std::panic::catch_unwind(|| ship(0)).is_err());
            vantel_otlp::propagation::current().unwrap()
        })
    });
    assert!(exp.shutdown());
    let spans = jaeger.trace(&trace.trace_id_hex(), 5);
    assert_eq!(spans.len(), 5, "{spans:#?}");

    // Ended by a panic: status ERROR, and an exception event with its message.
    let ship = by_name(&spans, "ship")[0];
    assert_eq!(ship.tag("otel.status_code"), Some(&json!("ERROR")));
    assert_eq!(ship.tag("otel.status_description"), Some(&json!("parcel 0 has no address")));
    let exception = ship.logs.iter().find(|l| l.get("event") == Some(&json!("exception"))).expect("an exception event");
    assert_eq!(exception.get("exception.message"), Some(&json!("parcel 0 has no address")));

    let serve = by_name(&spans, "serve")[0];
    assert_eq!(serve.tag("span.kind"), Some(&json!("server")));
    let events: Vec<_> = serve.logs.iter().map(|l| l.get("event").cloned()).collect();
    assert_eq!(events, [Some(json!("routing")), Some(json!("return"))], "{:?}", serve.logs);
    assert_eq!(serve.logs[1].get("return"), Some(&json!("200")));

    let reserves = by_name(&spans, "reserve");
    let failed: Vec<_> = reserves.iter().filter(|s| s.tag("otel.status_code") == Some(&json!("ERROR"))).collect();
    assert_eq!(failed.len(), 1, "{reserves:#?}");
    assert_eq!(failed[0].tag("otel.status_description"), Some(&json!("not enough stock")));
    assert_eq!(failed[0].tag("error"), Some(&json!(true)));
    let fine = reserves.iter().find(|s| s.tag("otel.status_code").is_none()).expect("the other reserve has no status");
    assert_eq!(fine.tag("error"), None);

    let request = by_name(&spans, "request")[0];
    assert_eq!(request.tag("otel.status_code"), Some(&json!("OK")));
}
