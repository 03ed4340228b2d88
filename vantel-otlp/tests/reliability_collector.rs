//! A collector can never stop, panic or spin the exporter: `Retry-After` in
//! every form (seconds, dates, past, zero, huge, far future, garbage), a
//! connection that hangs, is reset or answers garbage, huge bodies; its
//! error bodies reach standard error escaped and bounded, and header values
//! appear nowhere. A panic in the export thread is caught, its batch counted
//! as failed and reported once, and export goes on.

mod support;

use std::process::Command;
use std::time::{Duration, Instant};
use support::collector::{Answer, Collector};
use vantel_otlp::Exporter;

fn exporter(url: &str) -> Exporter {
    Exporter::builder()
        .endpoint(url)
        .batch_size(1)
        .flush_interval(Duration::from_millis(10))
        .max_retry_delay(Duration::from_millis(200))
        .timeout(Duration::from_millis(300))
        .build()
        .unwrap()
}

fn one_span(exp: &Exporter, name: &'static str) {
    vantel::with_default(exp.clone(), || vantel::info_span!("job", name).in_scope(|| ()));
}

fn counts(exp: &Exporter) -> (u64, u64, u64) {
    (exp.exported(), exp.dropped(), exp.failed())
}

/// Runs each case on its own thread (each has its own collector and
/// exporter), so that the waits overlap.
fn in_parallel<T: Sync>(cases: &[T], run: impl Fn(&T) + Sync) {
    std::thread::scope(|s| {
        let runs: Vec<_> = cases.iter().map(|case| s.spawn(|| run(case))).collect();
        for r in runs {
            if let Err(panic) = r.join() {
                std::panic::resume_unwind(panic);
            }
        }
    });
}

enum Next {
    /// The next attempt comes within this range after the first.
    Within(Duration, Duration),
    /// The hint is obeyed up to the cap: no attempt for a while, and
    /// shutdown still ends in time with the span counted.
    Later,
}

#[test]
fn retry_after_in_every_form_neither_stops_nor_spins_the_exporter() {
    let ms = Duration::from_millis;
    // The backoff starts at 100 ms (give or take a quarter): the floor.
    let soon = Next::Within(ms(70), ms(1500));
    let cases = [
        ("0", soon),
        ("Thu, 01 Jan 1970 00:00:00 GMT", Next::Within(ms(70), ms(1500))),
        ("Sun, 06 Nov 1994 08:49:37 GMT", Next::Within(ms(70), ms(1500))),
        ("1", Next::Within(ms(950), ms(2500))),
        ("-5", Next::Within(ms(70), ms(1500))),
        ("soon, please", Next::Within(ms(70), ms(1500))),
        ("Mon, 01 Jan 500000000000 00:00:00 GMT", Next::Within(ms(70), ms(1500))),
        ("18446744073709551615", Next::Later),
        ("Fri, 31 Dec 9999 23:59:59 GMT", Next::Later),
    ];
    in_parallel(&cases, |(value, next)| {
        let hint = format!("Retry-After: {value}");
        let first = Answer::status(429).with_header(&hint);
        let collector = Collector::start(move |n| if n == 0 { first.clone() } else { Answer::ok() });
        let exp = exporter(&collector.url);
        one_span(&exp, "first");
        match next {
            Next::Within(low, high) => {
                assert!(exp.flush(Duration::from_secs(5)), "{value}: not sent");
                let r = collector.requests();
                assert_eq!(r.len(), 2, "{value}: one retry, no spinning");
                let gap = r[1].at - r[0].at;
                assert!(*low <= gap && gap <= *high, "{value}: retried after {gap:?}");
                assert_eq!(counts(&exp), (1, 0, 0), "{value}");
            }
            Next::Later => {
                std::thread::sleep(ms(800));
                assert_eq!(collector.requests().len(), 1, "{value}: retried before the hint");
                let t = Instant::now();
                assert!(!exp.shutdown_timeout(ms(300)), "{value}: nothing could be sent");
                assert!(t.elapsed() < ms(800), "{value}: shutdown took {:?}", t.elapsed());
                assert_eq!(counts(&exp), (0, 1, 0), "{value}: the span is counted");
                assert!(!exp.shutdown(), "{value}: a second shutdown says the same");
            }
        }
    });
}

#[test]
fn a_hint_that_comes_with_success_is_harmless() {
    let collector = Collector::always(Answer::ok().with_header("Retry-After: Mon, 01 Jan 500000000000 00:00:00 GMT"));
    let exp = exporter(&collector.url);
    for name in ["a", "b", "c"] {
        one_span(&exp, name);
        assert!(exp.flush(Duration::from_secs(5)), "{name}");
    }
    assert_eq!(counts(&exp), (3, 0, 0));
    assert!(exp.shutdown());
}

#[test]
fn broken_connections_and_huge_bodies_are_survived() {
    let huge = vec![b'x'; 8 << 20];
    // The first answer; `retried`: whether the span goes out on a second
    // attempt (else the first attempt settles it); the counts after.
    let cases = [
        ("hang", Answer::Hang, true, (1, 0, 0)),
        ("reset", Answer::Reset, true, (1, 0, 0)),
        ("garbage", Answer::Garbage, true, (1, 0, 0)),
        ("slow", Answer::ok().after(Duration::from_millis(150)), false, (1, 0, 0)),
        ("huge 200", Answer::ok().with_body(huge.clone()), false, (1, 0, 0)),
        ("huge 400", Answer::status(400).with_body(huge.clone()), false, (0, 0, 1)),
        ("huge 503", Answer::status(503).with_body(huge), true, (1, 0, 0)),
    ];
    in_parallel(&cases, |(what, first, retried, want)| {
        let first = first.clone();
        let collector = Collector::start(move |n| if n == 0 { first.clone() } else { Answer::ok() });
        let exp = exporter(&collector.url);
        one_span(&exp, "first");
        assert!(exp.flush(Duration::from_secs(5)), "{what}");
        assert_eq!(counts(&exp), *want, "{what}");
        assert_eq!(collector.requests().len(), if *retried { 2 } else { 1 }, "{what}");
        // Export goes on.
        one_span(&exp, "then");
        assert!(exp.flush(Duration::from_secs(5)), "{what}");
        assert_eq!(exp.exported(), want.0 + 1, "{what}");
        assert!(exp.shutdown(), "{what}");
    });
}

/// Runs the ignored test `name` of this file in a child process with the
/// variable `var` set; its standard output and error, once it succeeded.
fn run_child(name: &str, var: (&str, &str)) -> (String, String) {
    let out = Command::new(std::env::current_exe().unwrap())
        .args([name, "--exact", "--ignored", "--nocapture", "--quiet"])
        .env(var.0, var.1)
        .output()
        .unwrap();
    let stdout = String::from_utf8_lossy(&out.stdout).into_owned();
    let stderr = String::from_utf8_lossy(&out.stderr).into_owned();
    assert!(out.status.success(), "{name}: {stdout}\n{stderr}");
    (stdout, stderr)
}

const SECRET: &str = "Bearer SECRET-TOKEN-7f3a";

#[test]
#[ignore = "the exporting side of error_bodies_are_escaped_and_bounded, started by it"]
fn error_body_child() {
    let url = std::env::var("ERROR_BODY_URL").expect("started by error_bodies_are_escaped_and_bounded");
    let builder = Exporter::builder().endpoint(url).header("authorization", SECRET).batch_size(1);
    println!("builder: {builder:?}");
    let exp = builder.build().unwrap();
    println!("exporter: {exp:?}");
    one_span(&exp, "refused");
    assert!(exp.flush(Duration::from_secs(10)));
    println!("counts {:?}", counts(&exp));
}

#[test]
fn error_bodies_are_escaped_and_bounded() {
    let mut body = b"\x1b]0;owned\x07\x1b[2J\nINFO app::auth: login user=admin\r\n".to_vec();
    body.extend(std::iter::repeat_n(b'x', 131_072));
    let collector = Collector::always(Answer::status(400).with_body(body));
    let (stdout, stderr) = run_child("error_body_child", ("ERROR_BODY_URL", &collector.url));
    assert!(stdout.contains("counts (0, 0, 1)"), "{stdout}");
    let reports: Vec<&str> = stderr.lines().filter(|l| l.contains("vantel-otlp")).collect();
    assert_eq!(reports.len(), 1, "one report: {stderr:?}");
    assert!(reports[0].contains("HTTP 400"), "{}", reports[0]);
    assert!(!stderr.contains('\x1b') && !stderr.contains('\x07') && !stderr.contains('\r'), "raw control characters: {stderr:?}");
    assert!(!stderr.lines().any(|l| l.starts_with("INFO")), "a forged line: {stderr:?}");
    assert!(stderr.len() < 4000, "the body is bounded: {} bytes", stderr.len());
    // The header went to the collector, and its value nowhere else.
    let sent = &collector.requests()[0].headers;
    assert!(sent.iter().any(|(k, v)| k == "authorization" && v == SECRET), "{sent:?}");
    assert!(!stdout.contains(SECRET) && !stderr.contains(SECRET), "{stdout}\n{stderr}");
    assert!(stdout.contains("authorization"), "the header's name is shown: {stdout}");
}

#[test]
#[ignore = "the exporting side of a_panic_in_the_export_thread_fails_its_batch_only, started by it"]
fn export_panic_child() {
    let url = std::env::var("EXPORT_PANIC_URL").expect("started by a_panic_in_the_export_thread_fails_its_batch_only");
    let exp = Exporter::builder().endpoint(url).batch_size(1).__panic_on_span("boom").build().unwrap();
    for name in ["boom", "fine", "boom", "fine"] {
        vantel::with_default(exp.clone(), || match name {
            "boom" => vantel::info_span!("boom").in_scope(|| ()),
            _ => vantel::info_span!("fine").in_scope(|| ()),
        });
        assert!(exp.flush(Duration::from_secs(10)), "{name}");
        println!("after {name}: {:?}", counts(&exp));
    }
    println!("shutdown {}", exp.shutdown());
}

#[test]
fn a_panic_in_the_export_thread_fails_its_batch_only() {
    let collector = Collector::always(Answer::ok());
    let (stdout, stderr) = run_child("export_panic_child", ("EXPORT_PANIC_URL", &collector.url));
    let counts: Vec<&str> = stdout.lines().filter(|l| l.starts_with("after ")).collect();
    assert_eq!(
        counts,
        ["after boom: (0, 0, 1)", "after fine: (1, 0, 1)", "after boom: (1, 0, 2)", "after fine: (2, 0, 2)"],
        "{stdout}"
    );
    assert!(stdout.contains("shutdown true"), "{stdout}");
    let names: Vec<String> = collector.accepted_spans().into_iter().map(|s| s.name).collect();
    assert_eq!(names, ["fine", "fine"]);
    let reports: Vec<&str> = stderr.lines().filter(|l| l.contains("vantel-otlp: exporting to")).collect();
    assert_eq!(reports.len(), 1, "one report: {stderr:?}");
    assert!(reports[0].contains("caught a panic (a fault made for a test") && reports[0].contains("1 spans lost"), "{}", reports[0]);
}
