//! Runs a test's body in a child process of the test binary, within a time
//! bound: a body that deadlocks fails its test instead of hanging the
//! suite, and one that overflows its stack fails it instead of aborting
//! every other test of the binary.

// Each test file uses the part it needs.
#![allow(dead_code)]

use std::io::Read;
use std::process::{Command, Stdio};
use std::time::{Duration, Instant};

/// Set in the child to the name of the test whose body it runs.
const CHILD: &str = "VANTEL_ISOLATED_TEST";

/// Runs `body` in a child process running only the test `name` (the name
/// of the calling `#[test]` function), and fails unless the child passes
/// within `limit`. The child shows its stderr in the failure message.
pub fn isolated(name: &str, limit: Duration, body: impl FnOnce()) {
    if std::env::var(CHILD).as_deref() == Ok(name) {
        body();
        return;
    }
    let (status, stdout, stderr) = run_child(name, limit);
    assert!(status, "{name} failed in its child process:\n{stderr}\n{stdout}");
    // A test name that matched nothing would pass without running a body.
    assert!(stdout.contains("1 passed"), "{name} did not run in its child process:\n{stdout}");
}

/// [`isolated`] `times` times over, a few children at once: for races that
/// need a fresh process each time (a global subscriber is set once).
pub fn isolated_repeatedly(name: &str, times: usize, limit: Duration, body: impl FnOnce()) {
    if std::env::var(CHILD).as_deref() == Ok(name) {
        body();
        return;
    }
    let failures = std::sync::atomic::AtomicUsize::new(0);
    let next = std::sync::atomic::AtomicUsize::new(0);
    let first = std::sync::Mutex::new(None);
    std::thread::scope(|s| {
        for _ in 0..4 {
            s.spawn(|| {
                while next.fetch_add(1, std::sync::atomic::Ordering::Relaxed) < times {
                    let (ok, stdout, stderr) = run_child(name, limit);
                    if !ok || !stdout.contains("1 passed") {
                        failures.fetch_add(1, std::sync::atomic::Ordering::Relaxed);
                        first.lock().unwrap().get_or_insert(format!("{stderr}\n{stdout}"));
                    }
                }
            });
        }
    });
    let failures = failures.into_inner();
    let first = first.into_inner().unwrap().unwrap_or_default();
    assert_eq!(failures, 0, "{name} failed in {failures} of {times} child processes; the first:\n{first}");
}

/// Runs the test `name` in a child; its success, stdout and stderr.
fn run_child(name: &str, limit: Duration) -> (bool, String, String) {
    let exe = std::env::current_exe().expect("the test binary's path");
    let mut child = Command::new(exe)
        .args([name, "--exact", "--nocapture", "--test-threads=1"])
        .env(CHILD, name)
        .stdout(Stdio::piped())
        .stderr(Stdio::piped())
        .spawn()
        .expect("the test binary starts again");
    // Read the pipes aside, so that a child writing much never blocks.
    let read = |mut pipe: Box<dyn Read + Send>| {
        std::thread::spawn(move || {
            let mut text = String::new();
            let _ = pipe.read_to_string(&mut text);
            text
        })
    };
    let out = read(Box::new(child.stdout.take().unwrap()));
    let err = read(Box::new(child.stderr.take().unwrap()));
    let start = Instant::now();
    let status = loop {
        if let Some(status) = child.try_wait().expect("the child can be waited for") {
            break status;
        }
        if start.elapsed() > limit {
            let _ = child.kill();
            let _ = child.wait();
            let stderr = err.join().unwrap_or_default();
            panic!("{name} did not finish within {limit:?} (a deadlock, or recursion without end):\n{stderr}");
        }
        std::thread::sleep(Duration::from_millis(5));
    };
    (status.success(), out.join().unwrap_or_default(), err.join().unwrap_or_default())
}
