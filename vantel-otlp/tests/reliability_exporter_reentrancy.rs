//! User formatting that logs or calls instrumented code while the exporter
//! records a value: an instrumented method called from its own value's
//! `Debug`, and a `Debug` that logs recorded through `Span::record` (which
//! deadlocked on the exporter's store). Each finishes within a time bound,
//! in a child process, so that a stack overflow or a deadlock fails it;
//! with the Jaeger of `make otlp-test`, what was exported is read back: the
//! outer spans only, whole.

#[path = "../../vantel/tests/isolated/mod.rs"]
mod isolated;
mod support;

use std::fmt;
use std::time::Duration;
use support::{jaeger, unique_service};
use vantel_otlp::Exporter;

struct Version(&'static str);

impl Version {
    #[vantel::instrument]
    fn as_str(&self) -> &'static str {
        self.0
    }
}

impl fmt::Debug for Version {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Version({})", self.as_str())
    }
}

/// Logs an event and makes a span while it is formatted.
struct Noisy;

impl fmt::Debug for Noisy {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        vantel::warn!("from debug");
        let _inner = vantel::info_span!("inside debug").entered();
        f.write_str("noisy")
    }
}

#[test]
fn formatting_that_logs_finishes_under_the_exporter() {
    isolated::isolated("formatting_that_logs_finishes_under_the_exporter", Duration::from_secs(30), || {
        let jaeger = jaeger();
        let endpoint = jaeger.as_ref().map_or("http://127.0.0.1:9/v1/traces".to_owned(), |j| j.otlp.clone());
        let service = unique_service("reentrancy");
        let exp = Exporter::builder().endpoint(endpoint).service_name(&service).build().unwrap();
        vantel::with_default(exp.clone(), || {
            assert_eq!(Version("3.0.0-rc.2").as_str(), "3.0.0-rc.2");
            let span = vantel::info_span!("outer", later = vantel::field::Empty);
            let _entered = span.enter();
            span.record("later", vantel::field::debug(Noisy));
            vantel::info!(v = ?Noisy, "event");
        });
        let Some(jaeger) = jaeger else { return };
        assert!(exp.flush(Duration::from_secs(10)), "flush timed out");
        let mut spans = jaeger.service_spans(&service, 2);
        spans.sort_by(|a, b| a.name.cmp(&b.name));
        let names: Vec<&str> = spans.iter().map(|s| s.name.as_str()).collect();
        assert_eq!(names, ["as_str", "outer"], "{spans:?}");
        assert_eq!(spans[0].tag("self").and_then(|v| v.as_str()), Some("Version(3.0.0-rc.2)"));
        assert_eq!(spans[1].tag("later").and_then(|v| v.as_str()), Some("noisy"));
        assert_eq!(spans[1].logs.len(), 1, "only the outer event: {:?}", spans[1].logs);
        exp.shutdown();
    });
}
