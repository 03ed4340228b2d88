//! Hostile environments: `fmt::init()` in a child process with the
//! environment set. A bad value is reported once, escaped and bounded; a
//! trace file path naming a FIFO never blocks; values that are not UTF-8
//! are reported (and a path that is not UTF-8 is used as it is); the
//! reports themselves are bounded in number.

use std::ffi::OsString;
use std::io::Read;
use std::path::PathBuf;
use std::process::{Command, Stdio};
use std::time::{Duration, Instant};

/// Runs only as the child process of the tests below: everything from the
/// environment, through `init`.
#[test]
fn child_init() {
    if std::env::var_os("VANTEL_RELIABILITY_ENV_CHILD").is_none() {
        return;
    }
    vantel::fmt::init();
    let _s = vantel::info_span!(target: "app", "job").entered();
    vantel::warn!(target: "app", "still running");
}

/// The child's standard error, after it ended within `limit`; the child is
/// killed, and the test fails, when it does not.
fn run_child(vars: &[(&str, OsString)], limit: Duration) -> String {
    let mut cmd = Command::new(std::env::current_exe().unwrap());
    cmd.args(["--exact", "child_init", "--nocapture", "--test-threads=1"])
        .env("VANTEL_RELIABILITY_ENV_CHILD", "1")
        .env("NO_COLOR", "1")
        .stdout(Stdio::null())
        .stderr(Stdio::piped());
    for name in ["VANTEL_LOG", "RUST_LOG", "VANTEL_FORMAT", "VANTEL_SPAN_EVENTS", "VANTEL_TRACE_FILE"] {
        cmd.env_remove(name);
    }
    for (name, value) in vars {
        cmd.env(name, value);
    }
    let mut child = cmd.spawn().unwrap();
    let mut stderr = child.stderr.take().unwrap();
    let reader = std::thread::spawn(move || {
        let mut text = Vec::new();
        stderr.read_to_end(&mut text).unwrap();
        text
    });
    let start = Instant::now();
    let status = loop {
        if let Some(status) = child.try_wait().unwrap() {
            break status;
        }
        if start.elapsed() > limit {
            child.kill().unwrap();
            child.wait().unwrap();
            panic!("the child was still running after {limit:?}: fmt::init() blocked");
        }
        std::thread::sleep(Duration::from_millis(20));
    };
    let text = String::from_utf8(reader.join().unwrap()).expect("standard error is UTF-8");
    assert!(status.success(), "{status}: {text}");
    text
}

fn reports(stderr: &str) -> Vec<&str> {
    stderr.lines().filter(|l| l.starts_with("vantel: ")).collect()
}

fn shows_the_event(stderr: &str) -> bool {
    stderr.lines().any(|l| l.ends_with(" WARN job: app: still running"))
}

const LIMIT: Duration = Duration::from_secs(20);

#[test]
fn bad_values_are_reported_escaped_and_bounded() {
    let huge = format!("\u{1b}[2J{}", "y".repeat(120_000));
    let cases: &[(&str, &str, &str)] = &[
        (
            "VANTEL_FORMAT",
            "json\n\u{1b}]0;owned\u{7}",
            "vantel: ignoring VANTEL_FORMAT: bad format `json\\n\\u{1b}]0;owned\\u{7}`: expected `text` or `json`",
        ),
        (
            "VANTEL_LOG",
            "app=\u{1b}[31mloud\r\n INFO app: forged",
            "vantel: VANTEL_LOG: skipping a bad directive \"app=\\u{1b}[31mloud\\r\\n INFO app: forged\" at character 5: \
             expected a level (trace, debug, info, warn, error, off)",
        ),
        ("VANTEL_SPAN_EVENTS", "open\u{9b}2J", "vantel: ignoring `open\\u{9b}2J` in VANTEL_SPAN_EVENTS: expected `close` or `none`"),
    ];
    for &(name, value, want) in cases {
        let stderr = run_child(&[(name, value.into())], LIMIT);
        assert_eq!(reports(&stderr), [want], "{name}: {stderr}");
        assert!(!stderr.contains('\u{1b}') && !stderr.contains('\u{9b}') && !stderr.contains('\r'), "{name}: {stderr:?}");
        assert!(shows_the_event(&stderr), "{name}: {stderr}");
    }

    let stderr = run_child(&[("VANTEL_FORMAT", huge.clone().into())], LIMIT);
    let report = reports(&stderr);
    assert_eq!(report.len(), 1, "{stderr}");
    let start = format!("vantel: ignoring VANTEL_FORMAT: bad format `\\u{{1b}}[2J{}…({} bytes)`", "y".repeat(196), huge.len());
    assert!(report[0].starts_with(&start), "{}", report[0]);
    assert!(report[0].len() < 400, "{} bytes", report[0].len());
}

#[cfg(unix)]
#[test]
fn a_fifo_as_trace_file_is_refused_without_blocking() {
    let dir = std::env::temp_dir().join(format!("vantel-fifo-{}", std::process::id()));
    std::fs::create_dir_all(&dir).unwrap();
    let fifo = dir.join("trace.json");
    let made = Command::new("mkfifo").arg(&fifo).status().expect("mkfifo runs");
    assert!(made.success());
    let stderr = run_child(&[("VANTEL_TRACE_FILE", fifo.clone().into())], LIMIT);
    std::fs::remove_dir_all(&dir).unwrap();
    let want = format!("vantel: cannot write the trace file {}: not a regular file", fifo.display());
    assert_eq!(reports(&stderr), [want.as_str()], "{stderr}");
    assert!(shows_the_event(&stderr), "{stderr}");
}

#[cfg(unix)]
#[test]
fn values_that_are_not_utf8_are_reported_and_a_path_is_used_as_it_is() {
    use std::os::unix::ffi::OsStringExt;
    let not_utf8 = |text: &[u8]| OsString::from_vec(text.to_vec());
    let cases: &[(&str, &[u8])] =
        &[("VANTEL_LOG", b"debug,app=\xff"), ("VANTEL_FORMAT", b"js\xc3on"), ("VANTEL_SPAN_EVENTS", b"close\x80")];
    for &(name, value) in cases {
        let stderr = run_child(&[(name, not_utf8(value))], LIMIT);
        let report = reports(&stderr);
        assert_eq!(report.len(), 1, "{name}: {stderr}");
        assert!(report[0].starts_with(&format!("vantel: ignoring {name}: the value is not UTF-8: `")), "{}", report[0]);
        assert!(report[0].contains('\u{fffd}'), "{}", report[0]);
        assert!(shows_the_event(&stderr), "{name}: {stderr}");
    }
    // A VANTEL_LOG that is set is not replaced by RUST_LOG, even when it
    // cannot be read.
    let stderr = run_child(&[("VANTEL_LOG", not_utf8(b"\xffdebug")), ("RUST_LOG", "error".into())], LIMIT);
    assert!(shows_the_event(&stderr), "{stderr}");

    let dir = std::env::temp_dir().join(format!("vantel-path-{}", std::process::id()));
    std::fs::create_dir_all(&dir).unwrap();
    let mut path = dir.clone().into_os_string().into_vec();
    path.extend_from_slice(b"/trace-\xff.json");
    let path = PathBuf::from(OsString::from_vec(path));
    let stderr = run_child(&[("VANTEL_TRACE_FILE", path.clone().into())], LIMIT);
    assert_eq!(reports(&stderr), Vec::<&str>::new(), "{stderr}");
    let trace = std::fs::read_to_string(&path).expect("the trace file is at the path given");
    std::fs::remove_dir_all(&dir).unwrap();
    let records: serde_json::Value = serde_json::from_str(&trace).unwrap();
    assert!(records.as_array().unwrap().iter().any(|r| r["name"] == "still running"), "{trace}");
}

/// Runs only as the child process of the test below: many distinct
/// problems, as a collector answering with changing error bodies would
/// cause.
#[test]
fn child_many_reports() {
    if std::env::var_os("VANTEL_RELIABILITY_REPORTS_CHILD").is_none() {
        return;
    }
    for i in 0..1000 {
        vantel::fmt::report_once(format!("problem {}", i % 400));
    }
}

#[test]
fn reports_are_bounded_in_number() {
    let out = Command::new(std::env::current_exe().unwrap())
        .args(["--exact", "child_many_reports", "--nocapture", "--test-threads=1"])
        .env("VANTEL_RELIABILITY_REPORTS_CHILD", "1")
        .output()
        .unwrap();
    assert!(out.status.success(), "{out:?}");
    let stderr = String::from_utf8(out.stderr).unwrap();
    let reports = reports(&stderr);
    assert_eq!(reports.len(), 257, "{stderr}");
    assert_eq!((reports[0], reports[255]), ("vantel: problem 0", "vantel: problem 255"));
    assert_eq!(reports[256], "vantel: more problems, not shown");
}
