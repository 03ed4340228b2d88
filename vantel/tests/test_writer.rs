//! `fmt::init_test()` and the test writer: a test's console lines go
//! through the harness's capture, hidden when the test passes and shown
//! with its output when it fails, also from threads the test spawned.
//! Checked on this test binary run again as a child, a test harness of its
//! own.

use std::process::Command;
use vantel::fmt;

/// Runs only as the child process of the test below: many threads call
/// `init_test` at once and log, and the test passes or fails as asked.
#[test]
fn child_logs_through_the_test_writer() {
    let Some(outcome) = std::env::var_os("VANTEL_TEST_WRITER_CHILD") else { return };
    let threads: Vec<_> = (0..8)
        .map(|i| {
            std::thread::spawn(move || {
                fmt::init_test();
                vantel::info!(target: "child", thread = i, "from a spawned thread");
            })
        })
        .collect();
    for t in threads {
        t.join().unwrap();
    }
    fmt::init_test();
    vantel::warn!(target: "child", "from the test thread");
    assert_eq!(outcome, "pass", "failing as asked");
}

/// Standard output and standard error of the child, which passes or fails.
fn run_child(outcome: &str, nocapture: bool) -> (bool, String, String) {
    let mut args = vec!["--exact", "child_logs_through_the_test_writer", "--test-threads=1"];
    if nocapture {
        args.push("--nocapture");
    }
    let out = Command::new(std::env::current_exe().unwrap())
        .args(args)
        .env("VANTEL_TEST_WRITER_CHILD", outcome)
        .env("NO_COLOR", "1")
        .env_remove("VANTEL_LOG")
        .env_remove("RUST_LOG")
        .env_remove("VANTEL_FORMAT")
        .env_remove("VANTEL_TRACE_FILE")
        .output()
        .unwrap();
    (out.status.success(), String::from_utf8(out.stdout).unwrap(), String::from_utf8(out.stderr).unwrap())
}

#[test]
fn lines_are_hidden_when_the_test_passes_and_shown_when_it_fails() {
    let lines = |text: &str| {
        let test = text.lines().filter(|l| l.ends_with("WARN child: from the test thread")).count();
        let spawned = text.lines().filter(|l| l.contains("INFO child: from a spawned thread thread=")).count();
        (test, spawned)
    };
    type Lines = (usize, usize);
    let cases: &[(&str, bool, bool, Lines, Lines)] = &[
        // outcome, --nocapture, passes, lines on stdout, lines on stderr
        ("pass", false, true, (0, 0), (0, 0)),
        // libtest prints a failing test's captured output on standard output.
        ("fail", false, false, (1, 8), (0, 0)),
        ("pass", true, true, (0, 0), (1, 8)),
    ];
    for &(outcome, nocapture, passes, on_stdout, on_stderr) in cases {
        let (success, stdout, stderr) = run_child(outcome, nocapture);
        assert_eq!(success, passes, "{outcome} {nocapture}: {stdout}{stderr}");
        assert_eq!((lines(&stdout), lines(&stderr)), (on_stdout, on_stderr), "{outcome} {nocapture}:\n{stdout}\n--\n{stderr}");
    }
}

/// Runs only as the child process of the test below, its standard error a
/// pipe whose reader is gone: the lines cannot be written, and the test
/// goes on.
#[test]
fn child_logs_to_a_broken_standard_error() {
    if std::env::var_os("VANTEL_BROKEN_STDERR_CHILD").is_none() {
        return;
    }
    fmt::init_test();
    for i in 0..1000 {
        vantel::warn!(target: "child", i, "nobody reads this");
    }
    println!("child went on");
}

#[test]
fn a_line_that_cannot_be_written_does_not_panic_the_test() {
    let mut child = Command::new(std::env::current_exe().unwrap())
        .args(["--exact", "child_logs_to_a_broken_standard_error", "--nocapture", "--test-threads=1"])
        .env("VANTEL_BROKEN_STDERR_CHILD", "1")
        .stdout(std::process::Stdio::piped())
        .stderr(std::process::Stdio::piped())
        .spawn()
        .unwrap();
    drop(child.stderr.take());
    let out = child.wait_with_output().unwrap();
    let stdout = String::from_utf8(out.stdout).unwrap();
    assert!(out.status.success() && stdout.contains("child went on"), "{stdout}");
}
