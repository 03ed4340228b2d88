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

/// Runs only as the child process of the test below, in the way
/// `VANTEL_LOG_CHILD` names: `fmt::init()` (or its builder) in a program
/// whose dependency logs through `log`.
#[test]
fn child_fmt_init() {
    let Ok(mode) = std::env::var("VANTEL_LOG_CHILD") else { return };
    struct Other;
    impl log::Log for Other {
        fn enabled(&self, _: &log::Metadata<'_>) -> bool {
            true
        }
        fn log(&self, record: &log::Record<'_>) {
            eprintln!("other logger: {}", record.args());
        }
        fn flush(&self) {}
    }
    match mode.as_str() {
        "init" => vantel::fmt::init(),
        "file_line" => vantel::fmt::builder().from_env().with_file_line(true).init(),
        "off" => vantel::fmt::builder().from_env().log_records(false).init(),
        "other" => {
            log::set_logger(&Other).unwrap();
            log::set_max_level(log::LevelFilter::Info);
            vantel::fmt::init();
            // A second init path reports nothing new.
            vantel::fmt::builder().try_init().unwrap_err();
        }
        _ => unreachable!(),
    }
    eprintln!("log max level {}", log::max_level());
    let _s = vantel::info_span!(target: "app", "request").entered();
    log::debug!(target: "dep::io", "dep debug");
    log::info!(target: "noisy", "noisy info");
    log::warn!(target: "noisy", "noisy warn");
    vantel::info!(target: "app", "own event");
}

#[test]
fn fmt_init_takes_log_records_filtered_by_the_same_directives() {
    let run = |mode: &str| {
        let out = std::process::Command::new(std::env::current_exe().unwrap())
            .args(["--exact", "child_fmt_init", "--nocapture", "--test-threads=1"])
            .env("VANTEL_LOG_CHILD", mode)
            .env("VANTEL_LOG", "info,dep=debug,noisy=warn")
            .env("NO_COLOR", "1")
            .env_remove("RUST_LOG")
            .env_remove("VANTEL_FORMAT")
            .output()
            .unwrap();
        assert!(out.status.success(), "{out:?}");
        let stderr = String::from_utf8(out.stderr).unwrap();
        let lines: Vec<String> = stderr
            .lines()
            .filter(|l| l.contains("log max level") || l.contains("vantel: ") || l.contains(": ") && !l.starts_with("running"))
            .map(|l| l.split_once("Z ").map_or(l, |(_, rest)| rest).to_owned())
            .collect();
        lines
    };
    let shown = [
        "log max level DEBUG",
        "DEBUG request: dep::io: dep debug",
        " WARN request: noisy: noisy warn",
        " INFO request: app: own event",
    ];
    assert_eq!(run("init"), shown);

    let located = run("file_line");
    let line = located.iter().find(|l| l.contains("dep debug")).unwrap();
    assert!(line.starts_with(&format!("DEBUG request: dep::io: {}:", file!())), "{line}");

    assert_eq!(run("off"), ["log max level OFF", " INFO request: app: own event"]);

    let other = run("other");
    assert_eq!(
        other,
        [
            "vantel: another `log` logger is already set: `log` records go to it, not to vantel \
             (turn this off with fmt::Builder::log_records(false))",
            "log max level INFO",
            "other logger: noisy info",
            "other logger: noisy warn",
            " INFO request: app: own event",
        ]
    );
}
