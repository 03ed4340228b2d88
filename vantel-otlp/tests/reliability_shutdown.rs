//! Shutdown keeps its bound, also against a collector that accepts a
//! request and never answers, and when it returns every span made is in
//! exactly one of exported, dropped or failed.

mod support;

use std::time::{Duration, Instant};
use support::collector::{Answer, Collector};
use vantel_otlp::Exporter;

fn make_spans(exp: &Exporter, n: u64) {
    vantel::with_default(exp.clone(), || {
        for i in 0..n {
            vantel::info_span!("job", i).in_scope(|| vantel::info!("step"));
        }
    });
}

#[test]
fn shutdown_keeps_its_bound_against_a_hanging_collector_with_every_span_counted() {
    // The first request is answered, then the collector hangs after
    // accepting; the request timeout (10 s, the default) is longer than
    // the shutdown's.
    let collector = Collector::start(|n| if n == 0 { Answer::ok() } else { Answer::Hang });
    let exp = Exporter::builder().endpoint(&collector.url).batch_size(100).flush_interval(Duration::from_millis(20)).build().unwrap();
    make_spans(&exp, 100);
    assert!(exp.flush(Duration::from_secs(5)));
    const MADE: u64 = 5_100;
    make_spans(&exp, MADE - 100);
    collector.wait_for_requests(2, Duration::from_secs(5));
    let bound = Duration::from_millis(500);
    let t = Instant::now();
    assert!(!exp.shutdown_timeout(bound), "spans were left");
    let took = t.elapsed();
    // Read at once: an exiting process sees nothing later.
    let (exported, dropped, failed) = (exp.exported(), exp.dropped(), exp.failed());
    assert!(took < bound + Duration::from_millis(150), "shutdown took {took:?}");
    assert_eq!(exported + dropped + failed, MADE, "exported {exported}, dropped {dropped}, failed {failed}");
    assert_eq!(exported, 100);
    // Later calls say the same at once, and nothing is counted twice when
    // the hung request ends.
    let t = Instant::now();
    assert!(!exp.shutdown_timeout(Duration::ZERO) && !exp.shutdown());
    assert!(t.elapsed() < Duration::from_millis(50));
    drop(collector);
    std::thread::sleep(Duration::from_millis(100));
    assert_eq!(exp.exported() + exp.dropped() + exp.failed(), MADE);
}

#[test]
fn the_default_shutdown_ends_within_its_documented_five_seconds() {
    let collector = Collector::always(Answer::Hang);
    let exp = Exporter::builder().endpoint(&collector.url).batch_size(10).build().unwrap();
    make_spans(&exp, 50);
    collector.wait_for_requests(1, Duration::from_secs(5));
    let t = Instant::now();
    assert!(!exp.shutdown());
    let took = t.elapsed();
    assert!(took <= vantel_otlp::SHUTDOWN_TIMEOUT + Duration::from_millis(150), "shutdown took {took:?}");
    assert_eq!((exp.exported(), exp.dropped() + exp.failed()), (0, 50));
}

#[test]
fn spans_sent_in_time_make_shutdown_succeed() {
    let collector = Collector::always(Answer::ok().after(Duration::from_millis(50)));
    let exp = Exporter::builder().endpoint(&collector.url).batch_size(64).flush_interval(Duration::from_secs(60)).build().unwrap();
    make_spans(&exp, 1_000);
    assert!(exp.shutdown_timeout(Duration::from_secs(5)));
    assert_eq!((exp.exported(), exp.dropped(), exp.failed()), (1_000, 0, 0));
    assert_eq!(collector.accepted_spans().len(), 1_000);
    assert!(exp.shutdown(), "a second shutdown says the same");
}
