//! Memory is bounded in bytes: the events and the attributes kept per open
//! span (in count and in bytes, the span saying how many it dropped) and
//! the queue of closed spans waiting for a collector that does not answer.

mod support;

use std::time::Duration;
use support::collector::{Answer, Collector};
use vantel_otlp::{proto, Exporter};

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

#[test]
fn a_span_keeps_a_bounded_number_of_attributes_and_counts_the_rest() {
    let collector = Collector::always(Answer::ok());
    let exp = Exporter::builder()
        .endpoint(&collector.url)
        .max_attributes_per_span(3)
        .max_attribute_bytes_per_span(10_000)
        .build()
        .unwrap();
    let big = "b".repeat(4_000);
    let bigger = big.repeat(2);
    vantel::with_default(exp.clone(), || {
        // Five fields, three kept.
        drop(vantel::info_span!("count", case = "count", a = 1, b = 2, c = 3, d = 4));
        // Two values of 4 kB fit in 10 kB; a third value, for a field kept
        // already, would pass it: the field keeps its earlier value.
        let span = vantel::info_span!("bytes", case = "bytes", x = vantel::field::Empty, y = vantel::field::Empty);
        span.record("x", big.as_str());
        span.record("y", big.as_str());
        span.record("x", bigger.as_str());
        drop(span);
    });
    assert!(exp.flush(Duration::from_secs(10)));
    let spans = collector.accepted_spans();
    // (span, its user attributes and their lengths, dropped)
    type Case<'a> = (&'a str, &'a [(&'a str, usize)], u32);
    let cases: [Case; 2] = [
        ("count", &[("case", 5), ("a", 1), ("b", 1)], 2),
        ("bytes", &[("case", 5), ("x", 4_000), ("y", 4_000)], 1),
    ];
    for (name, want, dropped) in cases {
        let span = spans.iter().find(|s| s.name == name).unwrap_or_else(|| panic!("{name}: not exported"));
        let own = ["level", "code.file.path", "code.line.number", "code.namespace"];
        let kept: Vec<(&str, usize)> = span
            .attributes
            .iter()
            .filter(|kv| !own.contains(&kv.key.as_str()))
            .map(|kv| {
                let len = match kv.value.as_ref().and_then(|v| v.value.as_ref()) {
                    Some(proto::Value::StringValue(s)) => s.len(),
                    Some(proto::Value::IntValue(n)) => n.to_string().len(),
                    other => panic!("{name}: {other:?}"),
                };
                (kv.key.as_str(), len)
            })
            .collect();
        assert_eq!((kept.as_slice(), span.dropped_attributes_count), (want, dropped), "{name}");
    }
}
