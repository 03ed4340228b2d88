//! Sampling, the kill switch and the filter, read back from the running
//! Jaeger. The environment cases run `vantel_otlp::init()` in a child
//! process each, with the variables set there.

mod support;

use std::collections::BTreeSet;
use std::process::Command;
use std::time::Duration;
use support::{jaeger, unique_service, Jaeger};
use vantel_otlp::propagation::{self, SpanContext};
use vantel_otlp::{Exporter, Sampler};

const ROOTS: usize = 4000;

fn ratio_exporter(jaeger: &Jaeger, service: &str) -> Exporter {
    Exporter::builder()
        .endpoint(&jaeger.otlp)
        .service_name(service)
        .sampler(Sampler::TraceIdRatio(0.25))
        .flush_interval(Duration::from_millis(50))
        .queue_capacity(ROOTS)
        .build()
        .unwrap()
}

/// The trace ids Jaeger holds for a service, once `want` have arrived (or
/// after its wait).
fn traces_of(jaeger: &Jaeger, service: &str, want: usize) -> BTreeSet<String> {
    jaeger.service_spans(service, want).into_iter().map(|s| s.trace_id).collect()
}

/// The second service: continues each trace id it is given (one per line of
/// the file) under the same ratio sampler, which ignores the caller's flag.
#[test]
#[ignore = "the second process of the_ratio_decides_alike_in_every_process, started by it"]
fn ratio_second_process() {
    let jaeger = jaeger().expect("started with the Jaeger variables");
    let ids = std::fs::read_to_string(std::env::var("TRACE_ID_FILE").unwrap()).unwrap();
    let exp = ratio_exporter(&jaeger, &std::env::var("SECOND_SERVICE").unwrap());
    vantel::with_default(exp.clone(), || {
        for id in ids.lines() {
            let caller = SpanContext::from_traceparent(&format!("00-{id}-00f067aa0ba902b7-00"), "").unwrap();
            caller.in_scope(|| vantel::info_span!("continued").in_scope(|| ()));
        }
    });
    assert!(exp.shutdown());
    println!("exported {}", exp.exported());
}

#[test]
fn the_ratio_decides_alike_in_every_process() {
    let Some(jaeger) = jaeger() else { return };
    let (first, second) = (unique_service("ratio-first"), unique_service("ratio-second"));
    let exp = ratio_exporter(&jaeger, &first);
    let roots: Vec<SpanContext> = vantel::with_default(exp.clone(), || {
        (0..ROOTS).map(|i| vantel::info_span!("root", i).in_scope(|| propagation::current().unwrap())).collect()
    });
    assert!(exp.shutdown());
    let sampled: BTreeSet<String> = roots.iter().filter(|c| c.is_sampled()).map(SpanContext::trace_id_hex).collect();
    assert!((800..=1200).contains(&sampled.len()), "{} of {ROOTS} sampled at 0.25", sampled.len());
    assert_eq!(exp.exported(), sampled.len() as u64);
    assert_eq!(traces_of(&jaeger, &first, sampled.len()), sampled, "Jaeger has exactly the sampled traces");

    let file = std::env::temp_dir().join(format!("{first}.ids"));
    let all: Vec<String> = roots.iter().map(SpanContext::trace_id_hex).collect();
    std::fs::write(&file, all.join("\n")).unwrap();
    let out = Command::new(std::env::current_exe().unwrap())
        .args(["ratio_second_process", "--exact", "--ignored", "--nocapture", "--quiet"])
        .env("TRACE_ID_FILE", &file)
        .env("SECOND_SERVICE", &second)
        .output()
        .unwrap();
    let _ = std::fs::remove_file(&file);
    assert!(out.status.success(), "{}", String::from_utf8_lossy(&out.stderr));
    assert_eq!(traces_of(&jaeger, &second, sampled.len()), sampled, "the second process kept the same traces");
}

/// One program configured by the environment alone: a warn span with a
/// debug event, a debug span and an info span (with a debug event) inside.
#[test]
#[ignore = "the child process of the environment turns export off or filters it, started by it"]
fn configured_by_the_environment() {
    let guard = vantel_otlp::init().unwrap();
    let trace = vantel::warn_span!("outer").in_scope(|| {
        vantel::debug!("outer detail");
        vantel::debug_span!("verbose").in_scope(|| ());
        vantel::info_span!("ordinary").in_scope(|| vantel::debug!("ordinary detail"));
        propagation::current().map(|c| c.trace_id_hex())
    });
    let exported = guard.exporter().cloned();
    drop(guard);
    let trace = trace.unwrap_or_default();
    match exported {
        Some(e) => println!("trace {trace} exported {} dropped {}", e.exported(), e.dropped()),
        None => println!("trace {trace} no exporter"),
    }
}

fn run_configured(jaeger: &Jaeger, service: &str, vars: &[(&str, &str)]) -> (String, String) {
    let mut command = Command::new(std::env::current_exe().unwrap());
    command
        .args(["configured_by_the_environment", "--exact", "--ignored", "--nocapture", "--quiet"])
        .env("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", &jaeger.otlp)
        .env("OTEL_SERVICE_NAME", service)
        .env("OTEL_BSP_SCHEDULE_DELAY", "20")
        .env_remove("VANTEL_LOG")
        .env_remove("RUST_LOG")
        .env_remove("VANTEL_OTLP_LOG");
    for (k, v) in vars {
        command.env(k, v);
    }
    let out = command.output().unwrap();
    let stdout = String::from_utf8_lossy(&out.stdout).into_owned();
    let stderr = String::from_utf8_lossy(&out.stderr).into_owned();
    assert!(out.status.success(), "{vars:?}: {stdout}\n{stderr}");
    let line = stdout.lines().find(|l| l.starts_with("trace ")).unwrap_or_else(|| panic!("{stdout}")).to_owned();
    (line, stderr)
}

#[test]
fn the_environment_turns_export_off_or_filters_it() {
    let Some(jaeger) = jaeger() else { return };
    // (variables, the spans Jaeger should have and their events as
    // span/event, in name order)
    type Vars<'a> = &'a [(&'a str, &'a str)];
    let cases: &[(Vars, &[&str])] = &[
        (&[], &["ordinary", "outer"]),
        (&[("VANTEL_LOG", "debug")], &["ordinary", "ordinary/ordinary detail", "outer", "outer/outer detail", "verbose"]),
        (&[("VANTEL_LOG", "warn")], &["outer"]),
        (&[("RUST_LOG", "warn")], &["outer"]),
        (&[("VANTEL_LOG", "warn,[ordinary]=debug")], &["ordinary", "ordinary/ordinary detail", "outer"]),
        (&[("VANTEL_LOG", "warn"), ("VANTEL_OTLP_LOG", "debug")],
            &["ordinary", "ordinary/ordinary detail", "outer", "outer/outer detail", "verbose"]),
        (&[("OTEL_TRACES_SAMPLER", "always_off")], &[]),
        (&[("OTEL_TRACES_SAMPLER", "parentbased_traceidratio"), ("OTEL_TRACES_SAMPLER_ARG", "0")], &[]),
        (&[("OTEL_SDK_DISABLED", "true")], &[]),
    ];
    let mut silent = Vec::new();
    for (vars, want) in cases {
        let service = unique_service("env");
        let (line, stderr) = run_configured(&jaeger, &service, vars);
        if vars.iter().any(|(k, _)| *k == "OTEL_SDK_DISABLED") {
            assert!(line.ends_with("no exporter"), "{line}");
            assert_eq!(stderr.matches("OTEL_SDK_DISABLED").count(), 1, "said once: {stderr}");
        }
        if want.is_empty() {
            assert!(line.ends_with("exported 0 dropped 0") || line.ends_with("no exporter"), "{vars:?}: {line}");
            silent.push(service);
            continue;
        }
        let trace = line.split(' ').nth(1).unwrap();
        let spans = want.iter().filter(|w| !w.contains('/')).count();
        let mut names: Vec<String> = Vec::new();
        for span in jaeger.trace(trace, spans) {
            for log in &span.logs {
                names.push(format!("{}/{}", span.name, log["event"].as_str().unwrap_or("?")));
            }
            names.push(span.name);
        }
        names.sort();
        assert_eq!(names, *want, "{vars:?}");
    }
    // Whatever was sent has arrived once a later trace has: the services
    // that exported nothing are unknown to Jaeger.
    let marker = unique_service("marker");
    let (line, _) = run_configured(&jaeger, &marker, &[]);
    assert_eq!(jaeger.trace(line.split(' ').nth(1).unwrap(), 2).len(), 2);
    let services = jaeger.services();
    for service in silent {
        assert!(!services.contains(&service), "{service} exported spans");
    }
}
