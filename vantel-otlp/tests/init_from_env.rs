//! `vantel_otlp::init()`: configured from the standard variables, installed
//! globally, flushed when the guard is dropped. One test: it sets the
//! process's environment and its global subscriber.

mod support;

use support::{get_json, jaeger, unique_service};
use vantel::instrument;

#[instrument]
fn greet(name: &str) -> usize {
    vantel::info!(len = name.len(), "greeted");
    name.len()
}

#[test]
fn init_reads_the_environment_and_the_guard_flushes() {
    let Some(jaeger) = jaeger() else { return };
    let service = unique_service("from-env");
    // A malformed variable is an error, and nothing is installed.
    std::env::set_var("OTEL_EXPORTER_OTLP_HEADERS", "x-tenant");
    let err = vantel_otlp::init().unwrap_err().to_string();
    assert!(err.contains("OTEL_EXPORTER_OTLP_HEADERS") && err.contains("not key=value"), "{err}");
    assert!(!vantel::level_enabled!(vantel::Level::ERROR));

    std::env::set_var("OTEL_EXPORTER_OTLP_HEADERS", "x-tenant=blue");
    // The base endpoint gets /v1/traces appended.
    std::env::set_var("OTEL_EXPORTER_OTLP_ENDPOINT", jaeger.otlp.trim_end_matches("/v1/traces"));
    std::env::set_var("OTEL_SERVICE_NAME", &service);
    std::env::set_var("OTEL_RESOURCE_ATTRIBUTES", "deployment.environment=ci,service.version=1.2.3");
    let guard = vantel_otlp::init().unwrap();
    assert!(vantel_otlp::init().unwrap_err().to_string().contains("already installed"));
    let trace = vantel::info_span!("visit").in_scope(|| {
        greet("world");
        vantel_otlp::propagation::current().unwrap()
    });
    let exporter = guard.exporter().unwrap().clone();
    drop(guard);
    assert_eq!((exporter.exported(), exporter.dropped()), (2, 0));

    let spans = jaeger.trace(&trace.trace_id_hex(), 2);
    assert_eq!(spans.len(), 2);
    assert!(spans.iter().all(|s| s.service == service));
    let raw = get_json(&format!("{}/api/traces/{}", jaeger.query, trace.trace_id_hex())).unwrap();
    let process = raw["data"][0]["processes"].as_object().unwrap().values().next().unwrap().clone();
    let tag = |k: &str| process["tags"].as_array().unwrap().iter().find(|t| t["key"] == k).map(|t| t["value"].clone());
    assert_eq!(tag("deployment.environment"), Some(serde_json::json!("ci")));
    assert_eq!(tag("service.version"), Some(serde_json::json!("1.2.3")));
    assert_eq!(tag("telemetry.sdk.name"), Some(serde_json::json!("vantel-otlp")));
}
