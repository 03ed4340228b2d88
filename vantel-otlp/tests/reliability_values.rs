//! Values from user code: a `Debug` impl that logs while the exporter
//! records it (no lock is held while user code runs), and fields whose
//! names repeat or clash with the exporter's own attributes (one key per
//! name).

mod support;

use std::fmt;
use std::sync::mpsc;
use std::time::Duration;
use support::collector::{Answer, Collector};
use vantel_otlp::proto;
use vantel_otlp::Exporter;

/// Logs an event each time it is formatted.
struct Chatty;

impl fmt::Debug for Chatty {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        vantel::info!("formatting Chatty");
        f.write_str("Chatty")
    }
}

#[test]
fn a_value_that_logs_while_it_is_recorded_does_not_deadlock() {
    let collector = Collector::always(Answer::ok());
    let exp = Exporter::builder().endpoint(&collector.url).build().unwrap();
    let (done_tx, done) = mpsc::channel();
    let installed = exp.clone();
    std::thread::spawn(move || {
        vantel::with_default(installed, || {
            let span = vantel::info_span!("outer", chatty = vantel::field::Empty);
            let _in = span.enter();
            span.record("chatty", vantel::field::debug(&Chatty));
            vantel::info!(late = ?Chatty, "an event with it");
        });
        let _ = done_tx.send(());
    });
    done.recv_timeout(Duration::from_secs(5)).expect("recording a value that logs deadlocked");
    assert!(exp.flush(Duration::from_secs(5)));
    let spans = collector.accepted_spans();
    let outer = spans.iter().find(|s| s.name == "outer").expect("exported");
    assert!(text(&outer.attributes, "chatty") == Some("Chatty"), "{:?}", outer.attributes);
}

fn text<'a>(kvs: &'a [proto::KeyValue], key: &str) -> Option<&'a str> {
    match kvs.iter().find(|kv| kv.key == key)?.value.as_ref()?.value.as_ref()? {
        proto::Value::StringValue(s) => Some(s),
        _ => None,
    }
}

fn int(kvs: &[proto::KeyValue], key: &str) -> Option<i64> {
    match kvs.iter().find(|kv| kv.key == key)?.value.as_ref()?.value.as_ref()? {
        proto::Value::IntValue(n) => Some(*n),
        _ => None,
    }
}

fn assert_one_key_per_name(kvs: &[proto::KeyValue], what: &str) {
    let mut keys: Vec<&str> = kvs.iter().map(|kv| kv.key.as_str()).collect();
    keys.sort_unstable();
    let before = keys.len();
    keys.dedup();
    assert_eq!(keys.len(), before, "{what}: a key twice in {kvs:?}");
}

#[test]
fn every_attribute_key_appears_once() {
    let collector = Collector::always(Answer::ok());
    let exp = Exporter::builder().endpoint(&collector.url).build().unwrap();
    vantel::with_default(exp.clone(), || {
        let span = vantel::info_span!(
            "clash",
            level = "user level",
            code.line.number = 7,
            a = 1,
            a = 2,
            later = vantel::field::Empty
        );
        span.record("later", 1);
        span.record("later", 2);
        span.in_scope(|| vantel::warn!(level = "mine", code.file.path = "mine.rs", b = 1, b = 2, "clashing event"));
    });
    assert!(exp.flush(Duration::from_secs(5)));
    let spans = collector.accepted_spans();
    let span = spans.iter().find(|s| s.name == "clash").expect("exported");
    assert_one_key_per_name(&span.attributes, "span");
    // The user's fields keep their names and the last value; the
    // exporter's own values go under vantel.<name>.
    let a = &span.attributes;
    assert_eq!((text(a, "level"), text(a, "vantel.level")), (Some("user level"), Some("INFO")));
    assert_eq!(int(a, "code.line.number"), Some(7));
    assert!(int(a, "vantel.code.line.number").is_some_and(|n| n > 7), "{a:?}");
    assert_eq!((int(a, "a"), int(a, "later")), (Some(2), Some(2)));
    let event = &span.events[0];
    assert_one_key_per_name(&event.attributes, "event");
    let e = &event.attributes;
    assert_eq!((text(e, "level"), text(e, "vantel.level")), (Some("mine"), Some("WARN")));
    assert_eq!(text(e, "code.file.path"), Some("mine.rs"));
    assert!(text(e, "vantel.code.file.path").is_some_and(|p| p.ends_with("reliability_values.rs")), "{e:?}");
    assert_eq!(int(e, "b"), Some(2));
}
