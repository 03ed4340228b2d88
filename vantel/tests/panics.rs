//! What the outputs show of a span ended by a panic: the console close
//! line (text and JSON) and the trace file's args, through the fan-out and
//! filter that `build_all` puts around them; and `fmt::init`'s panic hook,
//! which keeps the message and still lets the previous hook report.

use serde_json::Value;
use std::panic::catch_unwind;
use std::sync::Arc;
use support::Buf;
use vantel::fmt::{self, Format};
use vantel::{info_span, Level};

mod support;

/// A span that ends normally, then one (inside another) that a panic
/// carrying `message` ends.
fn normal_then_panicking(message: &'static str) {
    drop(info_span!(target: "app", "fine"));
    let result = catch_unwind(|| {
        let _outer = info_span!(target: "app", "outer").entered();
        let _inner = info_span!(target: "app", "inner", n = 1).entered();
        std::panic::panic_any(message);
    });
    assert!(result.is_err());
}

/// The console lines and the trace-file records of [`normal_then_panicking`].
fn outputs(format: Format, message: &'static str) -> (Vec<String>, Vec<Value>) {
    fmt::install_panic_hook();
    let path = std::env::temp_dir().join(format!("vantel-panics-{}-{format:?}.json", std::process::id()));
    let console = Buf::default();
    let all = fmt::builder()
        .with_time(false)
        .with_format(format)
        .with_max_level(Level::INFO)
        .with_span_close(true)
        .with_writer(console.clone())
        .with_trace_file(&path)
        .build_all();
    assert_eq!(all.len(), 2, "console and trace file");
    // Behind the pointers a program puts subscribers behind, which pass the
    // close on too.
    match format {
        Format::Text => vantel::with_default(Arc::new(all), || normal_then_panicking(message)),
        Format::Json => {
            let boxed: Box<dyn vantel::Subscriber> = Box::new(all);
            vantel::with_default(boxed, || normal_then_panicking(message))
        }
    }
    let trace: Vec<Value> = serde_json::from_str(&std::fs::read_to_string(&path).unwrap()).unwrap();
    std::fs::remove_file(&path).unwrap();
    let spans = trace.into_iter().filter(|r| r["ph"] == "X").collect();
    (console.text().lines().map(str::to_owned).collect(), spans)
}

#[test]
fn text_close_lines_say_the_span_panicked_with_the_message_escaped() {
    let cases: &[(&str, &str)] = &[
        ("disk full", r#"panic="disk full""#),
        ("gone", "panic=gone"),
        // User text: control characters never reach the terminal raw.
        ("bad\ninput \x1b[31m", r#"panic="bad\ninput \u{1b}[31m""#),
    ];
    for &(message, shown) in cases {
        let (lines, _) = outputs(Format::Text, message);
        let closes: Vec<&str> = lines.iter().map(|l| l.split(" time.busy=").next().unwrap()).collect();
        let panicked = format!("close panicked=true {shown}");
        assert_eq!(
            closes,
            [
                " INFO fine: app: close".to_owned(),
                format!(" INFO outer:inner{{n=1}}: app: {panicked}"),
                format!(" INFO outer: app: {panicked}"),
            ],
            "{message:?}"
        );
        assert!(lines.iter().all(|l| !l.contains('\x1b') && l.contains(" time.idle=")), "{lines:?}");
    }
}

#[test]
fn json_close_lines_and_trace_file_args_carry_panicked_and_panic() {
    let message = "no \"room\"\n";
    let (lines, trace) = outputs(Format::Json, message);
    let closes: Vec<Value> = lines.iter().map(|l| serde_json::from_str(l).unwrap()).collect();
    let summary = |name: &Value, panicked: &Value, panic: &Value| (name.clone(), panicked.clone(), panic.clone());
    let want = [
        ("fine", Value::Null, Value::Null),
        ("inner", Value::Bool(true), Value::from(message)),
        ("outer", Value::Bool(true), Value::from(message)),
    ]
    .map(|(n, p, m)| (Value::from(n), p, m));
    let console: Vec<_> = closes.iter().map(|c| summary(&c["span"]["name"], &c["panicked"], &c["panic"])).collect();
    assert_eq!(console, want, "{lines:?}");
    let file: Vec<_> = trace.iter().map(|r| summary(&r["name"], &r["args"]["panicked"], &r["args"]["panic"])).collect();
    assert_eq!(file, want, "{trace:?}");
    assert_eq!(trace[1]["args"]["n"], 1, "the fields are kept beside them");
}

/// Runs only as the child process of the test below: a panic hook of the
/// program's own, then `fmt::init`, then an instrumented function that
/// panics on the main thread.
#[test]
fn child_panics_after_init() {
    if std::env::var_os("VANTEL_PANIC_CHILD").is_none() {
        return;
    }
    std::panic::set_hook(Box::new(|_| eprintln!("the program's own hook ran")));
    fmt::init();
    #[vantel::instrument(target = "app")]
    fn load(path: &str) -> usize {
        std::fs::read(path).expect("readable").len()
    }
    load("/no/such/file");
}

#[test]
fn init_keeps_the_panic_message_and_calls_the_previous_hook() {
    let out = std::process::Command::new(std::env::current_exe().unwrap())
        .args(["--exact", "child_panics_after_init", "--nocapture", "--test-threads=1"])
        .env("VANTEL_PANIC_CHILD", "1")
        .env("VANTEL_SPAN_EVENTS", "close")
        .env("NO_COLOR", "1")
        .env_remove("VANTEL_LOG")
        .env_remove("VANTEL_FORMAT")
        .output()
        .unwrap();
    assert!(!out.status.success(), "the child panics");
    let stderr = String::from_utf8(out.stderr).unwrap();
    let hook = stderr.lines().position(|l| l == "the program's own hook ran");
    let close = stderr.lines().position(|l| {
        l.contains(r#" INFO load{path=/no/such/file}: app: close panicked=true panic="readable: Os { code: 2"#)
    });
    assert!(matches!((hook, close), (Some(h), Some(c)) if h < c), "{stderr}");
}

/// Runs only as the child process of the test below, where no panic hook
/// was installed yet: the first capture is made in a destructor while the
/// thread unwinds, when the hook cannot be changed.
#[test]
fn child_captures_while_unwinding() {
    if std::env::var_os("VANTEL_UNWIND_CHILD").is_none() {
        return;
    }
    struct CaptureOnDrop;
    impl Drop for CaptureOnDrop {
        fn drop(&mut self) {
            let ((), c) = vantel::capture::run(|| drop(info_span!("cleanup")));
            assert!(c.span("cleanup").panicked, "dropped while this thread unwinds");
            eprintln!("captured while unwinding");
        }
    }
    let result = catch_unwind(|| {
        let _cleanup = CaptureOnDrop;
        panic!("first");
    });
    assert!(result.is_err());
}

#[test]
fn a_capture_made_while_unwinding_does_not_abort() {
    let out = std::process::Command::new(std::env::current_exe().unwrap())
        .args(["--exact", "child_captures_while_unwinding", "--nocapture", "--test-threads=1"])
        .env("VANTEL_UNWIND_CHILD", "1")
        .output()
        .unwrap();
    let stderr = String::from_utf8_lossy(&out.stderr);
    assert!(out.status.success() && stderr.contains("captured while unwinding"), "{out:?}");
}
