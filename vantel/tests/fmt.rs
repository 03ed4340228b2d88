//! Console output lines, written to a buffer.

use std::io::Write;
use std::sync::{Arc, Mutex};
use vantel::{fmt, info, info_span, warn, Level};

#[derive(Clone, Default)]
struct Buf(Arc<Mutex<Vec<u8>>>);

impl Write for Buf {
    fn write(&mut self, b: &[u8]) -> std::io::Result<usize> {
        self.0.lock().unwrap().write(b)
    }
    fn flush(&mut self) -> std::io::Result<()> {
        Ok(())
    }
}

impl Buf {
    fn lines(&self) -> Vec<String> {
        String::from_utf8(self.0.lock().unwrap().clone()).unwrap().lines().map(str::to_owned).collect()
    }
}

fn run(builder: fmt::Builder, f: impl FnOnce()) -> Vec<String> {
    let buf = Buf::default();
    vantel::with_default(builder.with_writer(buf.clone()).build(), f);
    buf.lines()
}

#[test]
fn lines_show_level_span_chain_target_and_fields() {
    let lines = run(fmt::builder().with_time(false), || {
        let b = vec![1, 2];
        let load = info_span!(target: "app", "load", a = 1, b = ?b);
        let _g = load.enter();
        warn!(target: "app::db", error = "timeout");
        let inner = info_span!("inner", late = vantel::field::Empty, none = vantel::field::Empty);
        inner.record("late", true);
        inner.in_scope(|| info!(target: "t", n = 2.5, "hello {}", "you"));
        let bare = info_span!("bare");
        bare.in_scope(|| vantel::error!(target: "t", "plain"));
        vantel::debug!("not shown at the default level");
    });
    assert_eq!(
        lines,
        [
            " WARN load{a=1 b=[1, 2]}: app::db: error=timeout",
            " INFO load{a=1 b=[1, 2]}:inner{late=true}: t: hello you n=2.5",
            "ERROR load{a=1 b=[1, 2]}:bare: t: plain",
        ]
    );
}

#[test]
fn time_comes_first_as_utc_with_milliseconds() {
    let lines = run(fmt::builder(), || info!(target: "t", "x"));
    assert_eq!(lines.len(), 1);
    let (time, rest) = lines[0].split_at(24);
    assert_eq!(rest, "  INFO t: x");
    let b = time.as_bytes();
    let shape_ok = time.len() == 24
        && time.ends_with('Z')
        && [4, 7].iter().all(|&i| b[i] == b'-')
        && b[10] == b'T'
        && [13, 16].iter().all(|&i| b[i] == b':')
        && b[19] == b'.'
        && time.chars().filter(char::is_ascii_digit).count() == 17;
    assert!(shape_ok, "bad time {time:?}");
    assert!(time >= "2024", "time {time:?} is not now");
}

#[test]
fn span_close_lines_report_busy_and_idle_time() {
    let lines = run(fmt::builder().with_time(false).with_span_close(true).with_max_level(Level::DEBUG), || {
        let outer = vantel::debug_span!(target: "t", "outer", k = "v");
        outer.in_scope(|| {
            let _inner = info_span!(target: "t", "inner").entered();
            std::thread::sleep(std::time::Duration::from_millis(5));
        });
    });
    assert_eq!(lines.len(), 2, "{lines:?}");
    assert!(lines[0].starts_with(" INFO outer{k=v}:inner: t: close time.busy="), "{}", lines[0]);
    assert!(lines[1].starts_with("DEBUG outer{k=v}: t: close time.busy="), "{}", lines[1]);
    // The sleep happened inside both spans.
    let busy: Vec<&str> = lines.iter().map(|l| l.split("time.busy=").nth(1).unwrap().split(' ').next().unwrap()).collect();
    assert!(busy.iter().all(|b| b.ends_with("ms")), "{busy:?}");
}

#[test]
fn colour_marks_level_span_names_and_target() {
    let lines = run(fmt::builder().with_time(false).with_ansi(true), || {
        info_span!("s").in_scope(|| vantel::error!(target: "t", "boom"));
    });
    assert_eq!(lines, ["\x1b[31mERROR\x1b[0m \x1b[1ms\x1b[0m: \x1b[2mt:\x1b[0m boom"]);
}

#[test]
fn level_settings_from_the_environment_value() {
    let cases: &[(Option<&str>, Option<Level>)] = &[
        (None, Some(Level::INFO)),
        (Some(""), Some(Level::INFO)),
        (Some("trace"), Some(Level::TRACE)),
        (Some("DEBUG"), Some(Level::DEBUG)),
        (Some(" warn "), Some(Level::WARN)),
        (Some("Error"), Some(Level::ERROR)),
        (Some("off"), None),
        (Some("verbose"), Some(Level::INFO)),
    ];
    for &(value, want) in cases {
        let sub = fmt::builder().with_max_level(Level::TRACE).from_env_value(value).build();
        assert_eq!(vantel::Subscriber::max_level(&sub), want, "VANTEL_LOG={value:?}");
    }
    let quiet = run(fmt::builder().from_env_value(Some("off")), || vantel::error!("x"));
    assert!(quiet.is_empty());
}

/// Runs only as the child process of the test below: installs the console
/// subscriber from the environment, on standard error.
#[test]
fn child_init_from_environment() {
    if std::env::var_os("VANTEL_FMT_CHILD").is_none() {
        return;
    }
    let _ = fmt::builder().from_env();
    fmt::init();
    info!(target: "child", "shown");
    vantel::debug!(target: "child", "hidden");
    assert!(fmt::try_init().is_err());
}

#[test]
fn init_reads_vantel_log_and_reports_a_bad_value_once() {
    let run_child = |value: &str| {
        let out = std::process::Command::new(std::env::current_exe().unwrap())
            .args(["--exact", "child_init_from_environment", "--nocapture", "--test-threads=1"])
            .env("VANTEL_FMT_CHILD", "1")
            .env("VANTEL_LOG", value)
            .output()
            .unwrap();
        assert!(out.status.success(), "{out:?}");
        String::from_utf8(out.stderr).unwrap()
    };
    let bad = run_child("chatty");
    let reports = bad.lines().filter(|l| l.starts_with("vantel: ignoring VANTEL_LOG")).count();
    assert_eq!(reports, 1, "{bad}");
    assert!(bad.contains("invalid level `chatty`"), "{bad}");
    assert!(bad.lines().any(|l| l.ends_with(" INFO child: shown")), "{bad}");
    assert!(!bad.contains("hidden"), "{bad}");

    let debug = run_child("debug");
    assert!(!debug.contains("vantel: ignoring"), "{debug}");
    assert!(debug.lines().any(|l| l.ends_with("DEBUG child: hidden")), "{debug}");
}
