//! Memory is bounded in bytes: the events kept per open span (in count
//! and in bytes, the span saying how many it dropped) and the queue of
//! closed spans waiting for a collector that does not answer.

mod support;

use std::time::Duration;
use support::collector::{Answer, Collector};
use vantel_otlp::Exporter;

#[test]
fn a_long_lived_span_keeps_a_bounded_number_of_events_and_counts_the_rest() {
    let collector = Collector::always(Answer::ok());
    let big = "e".repeat(20_000);
    // Events of a few bytes meet the count limit (128 by default); events
    // of 20 kB meet the bytes limit (1 MiB by default) first.
    let cases = [("small", "step", 100_000u32, 128usize), ("big", big.as_str(), 1_000, (1 << 20) / 20_000)];
    let exp = Exporter::builder().endpoint(&collector.url).build().unwrap();
    vantel::with_default(exp.clone(), || {
        for (name, text, n, _) in &cases {
            vantel::info_span!("long", case = *name).in_scope(|| {
                for i in 0..*n {
                    vantel::info!(i, text = *text);
                }
            });
        }
    });
    assert!(exp.flush(Duration::from_secs(10)));
    let spans = collector.accepted_spans();
    for (name, _, n, most) in cases {
        let span = spans
            .iter()
            .find(|s| s.attributes.iter().any(|kv| kv.key == "case" && format!("{:?}", kv.value).contains(name)))
            .unwrap_or_else(|| panic!("{name}: not exported"));
        let kept = span.events.len();
        assert!(kept <= most && kept + 2 >= most, "{name}: kept {kept}, limit {most}");
        assert_eq!(kept as u32 + span.dropped_events_count, n, "{name}: every event kept or counted");
    }
}

#[test]
fn the_queue_is_bounded_in_bytes_against_a_hung_collector() {
    let collector = Collector::always(Answer::Hang);
    const LIMIT: usize = 4 << 20;
    const VALUE: usize = 100_000;
    const MADE: u64 = 400;
    let exp = Exporter::builder().endpoint(&collector.url).queue_bytes(LIMIT).batch_size(10).build().unwrap();
    let value = "v".repeat(VALUE);
    vantel::with_default(exp.clone(), || {
        for i in 0..MADE {
            vantel::info_span!("big", i, value = value.as_str()).in_scope(|| ());
        }
    });
    // 400 spans of 100 kB are 40 MB: what the queue holds (waiting or in
    // the hung request) fits in its 4 MiB; the rest is dropped and counted.
    let held = MADE - exp.dropped();
    assert!(held as usize * VALUE <= LIMIT, "{held} spans of {VALUE} bytes held");
    assert!(held >= 10, "the queue takes spans up to its limit: {held}");
    assert!(!exp.shutdown_timeout(Duration::from_millis(200)));
    assert_eq!(exp.exported() + exp.dropped() + exp.failed(), MADE);
}
