//! Shutdown with a collector that cannot be reached: one last attempt, and
//! on refusal the spans left are dropped at once instead of waiting out the
//! shutdown timeout (5 s by default).

use std::time::{Duration, Instant};
use vantel_otlp::Exporter;

/// A loopback URL where nothing listens: the port was free a moment ago.
fn refused_url() -> String {
    let listener = std::net::TcpListener::bind("127.0.0.1:0").unwrap();
    let port = listener.local_addr().unwrap().port();
    drop(listener);
    format!("http://127.0.0.1:{port}/v1/traces")
}

#[test]
fn an_unreachable_collector_does_not_hold_up_the_exit() {
    // (how long the exporter had been failing before shutdown, batches sent)
    let cases = [(Duration::ZERO, 1usize), (Duration::from_millis(400), 1), (Duration::from_millis(400), 4)];
    for (failing_for, batches) in cases {
        let exp = Exporter::builder()
            .endpoint(refused_url())
            .batch_size(10)
            .flush_interval(Duration::from_millis(10))
            .build()
            .unwrap();
        vantel::with_default(exp.clone(), || {
            for i in 0..10 * batches {
                vantel::info_span!("job", i).in_scope(|| ());
            }
        });
        // Meanwhile the export thread tries, and backs off.
        std::thread::sleep(failing_for);
        let t = Instant::now();
        assert!(!exp.shutdown(), "nothing could be sent");
        let took = t.elapsed();
        assert!(took < Duration::from_secs(1), "after {failing_for:?} of failures, shutdown took {took:?}");
        assert_eq!((exp.exported(), exp.dropped()), (0, 10 * batches as u64), "every span accounted for");
    }
}
