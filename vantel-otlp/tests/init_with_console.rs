//! `vantel_otlp::init_with_console()`: the exporter and the console from the
//! environment in one global subscriber, the console's JSON lines carrying
//! the ids Jaeger shows; and the hint when the console was installed first. Each case runs in a child process of its own, since it
//! sets the global subscriber.

mod support;

use std::process::Command;
use support::{jaeger, unique_service};

#[vantel::instrument(level = "debug")]
fn lookup(id: u32) -> u32 {
    vantel::info!(id, "looked up");
    id * 2
}

#[test]
#[ignore = "the child process of the tests below, started by them"]
fn console_child() {
    match std::env::var("CHILD_CASE").unwrap().as_str() {
        "console first" => {
            vantel::fmt::init();
            let err = vantel_otlp::init().unwrap_err().to_string();
            println!("error: {err}");
        }
        "both" => {
            let guard = vantel_otlp::init_with_console().unwrap();
            let trace = vantel::info_span!("order", n = 1).in_scope(|| {
                lookup(21);
                vantel_otlp::propagation::current().unwrap()
            });
            drop(guard);
            println!("trace {}", trace.trace_id_hex());
        }
        other => panic!("unknown case {other}"),
    }
}

fn child(case: &str, vars: &[(&str, &str)]) -> (String, String) {
    let mut command = Command::new(std::env::current_exe().unwrap());
    command.args(["console_child", "--exact", "--ignored", "--nocapture", "--quiet"]).env("CHILD_CASE", case);
    for var in ["VANTEL_LOG", "RUST_LOG", "VANTEL_OTLP_LOG", "VANTEL_FORMAT", "VANTEL_SPAN_EVENTS"] {
        command.env_remove(var);
    }
    command.envs(vars.iter().copied());
    let out = command.output().unwrap();
    let (stdout, stderr) = (String::from_utf8_lossy(&out.stdout).into_owned(), String::from_utf8_lossy(&out.stderr).into_owned());
    assert!(out.status.success(), "{case}: {stdout}\n{stderr}");
    (stdout, stderr)
}

#[test]
fn the_console_first_then_the_exporter_names_the_one_call() {
    let (stdout, _) = child("console first", &[("OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:9")]);
    let line = stdout.lines().find(|l| l.starts_with("error: ")).unwrap_or_else(|| panic!("{stdout}"));
    assert!(line.contains("already installed") && line.contains("vantel_otlp::init_with_console()"), "{line}");
}

#[test]
fn one_call_installs_the_console_and_the_exporter() {
    let Some(jaeger) = jaeger() else { return };
    let service = unique_service("with-console-init");
    // The console's variables apply to the console; the exporter follows
    // VANTEL_OTLP_LOG here, so it takes the debug span the console leaves out.
    let (stdout, stderr) = child("both", &[
        ("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", &jaeger.otlp),
        ("OTEL_SERVICE_NAME", &service),
        ("VANTEL_FORMAT", "json"),
        ("VANTEL_LOG", "info"),
        ("VANTEL_OTLP_LOG", "debug"),
    ]);
    let trace = stdout.lines().find_map(|l| l.strip_prefix("trace ")).unwrap_or_else(|| panic!("{stdout}"));
    let lines: Vec<serde_json::Value> = stderr.lines().filter_map(|l| serde_json::from_str(l).ok()).collect();
    assert_eq!(lines.len(), 1, "one JSON line, for the event: {stderr}");
    assert_eq!(lines[0]["fields"]["message"], "looked up");
    let spans = jaeger.trace(trace, 2);
    let mut names: Vec<&str> = spans.iter().map(|s| s.name.as_str()).collect();
    names.sort();
    assert_eq!(names, ["lookup", "order"]);
    // The line points at the span it was written in, as Jaeger shows it
    // (a span the console itself leaves out).
    let lookup = spans.iter().find(|s| s.name == "lookup").unwrap();
    assert_eq!(lines[0]["trace_id"], lookup.trace_id.as_str(), "{}", lines[0]);
    assert_eq!(lines[0]["span_id"], lookup.span_id.as_str(), "{}", lines[0]);
}
