//! `log` records from dependencies become vantel events: in the current
//! span, filtered per target like every event, with their location.
#![cfg(feature = "log")]

use std::sync::Once;
use support::Buf;
use vantel::{capture, Level};

mod support;

fn install() {
    static ONCE: Once = Once::new();
    ONCE.call_once(|| vantel::log_capture::init().unwrap());
}

/// What a dependency would do.
mod dep {
    pub fn work(n: u32) {
        log::info!("working on {n}");
        log::debug!(target: "dep::detail", "detail {n}");
        log::trace!("very detailed");
    }
}

#[test]
fn records_become_events_inside_the_current_span() {
    install();
    let ((), c) = capture::Capture::new().max_level(Level::DEBUG).run(|| {
        let _s = vantel::info_span!("request", id = 4).entered();
        dep::work(3);
    });
    let request = c.span("request");
    let events: Vec<(Level, &str, Option<&str>)> =
        c.events_in(request).iter().map(|e| (e.level, e.target, e.field("message"))).collect();
    assert_eq!(
        events,
        [
            (Level::INFO, "log_capture::dep", Some("working on 3")),
            (Level::DEBUG, "dep::detail", Some("detail 3")),
        ]
    );
}

#[test]
fn records_are_filtered_per_target_and_carry_their_location() {
    install();
    let buf = Buf::default();
    let sub = vantel::fmt::builder()
        .with_time(false)
        .with_file_line(true)
        .with_filter("warn,log_capture=info,dep::detail=off".parse().unwrap())
        .with_writer(buf.clone())
        .build();
    vantel::with_default(sub, || {
        dep::work(1);
        log::warn!(target: "other", "kept");
        log::info!(target: "other", "dropped");
    });
    let text = buf.text();
    let lines: Vec<&str> = text.lines().collect();
    assert_eq!(lines.len(), 2, "{text}");
    assert!(lines[0].starts_with(" INFO log_capture::dep: ") && lines[0].ends_with(": working on 1"), "{}", lines[0]);
    assert!(lines[0].contains(file!()), "{}", lines[0]);
    assert!(lines[1].starts_with(" WARN other: ") && lines[1].ends_with(": kept"), "{}", lines[1]);
}

#[test]
fn without_a_vantel_subscriber_records_are_dropped_and_nothing_loops() {
    install();
    // Vantel events go to `log` when no subscriber is in effect, and `log`
    // comes back here: the capture must neither recurse nor record.
    log::error!("nowhere to go");
    vantel::error!("nowhere either");
    assert!(!log::logger().enabled(&log::Metadata::builder().level(log::Level::Error).target("x").build()));
    let ((), c) = capture::run(|| log::error!(target: "x", "captured"));
    assert_eq!(c.events.len(), 1);
}
