//! Exporter variables that are not UTF-8: the build fails naming the
//! variable, instead of going on with the default as if it were unset.
//! Each case runs in a child process with its environment set.
#![cfg(unix)]

use std::ffi::OsString;
use std::os::unix::ffi::OsStringExt;
use std::process::Command;

/// Runs only as the child process of the test below: prints what building
/// from the environment gives (on standard error, away from the harness's
/// own lines).
#[test]
fn child_build() {
    if std::env::var_os("VANTEL_OTLP_ENV_CHILD").is_none() {
        return;
    }
    match vantel_otlp::Exporter::builder().from_env().build() {
        Ok(exporter) => {
            eprintln!("built");
            exporter.shutdown();
        }
        Err(err) => eprintln!("error: {err}"),
    }
}

const VARS: &[&str] = &[
    "OTEL_EXPORTER_OTLP_ENDPOINT",
    "OTEL_EXPORTER_OTLP_TRACES_ENDPOINT",
    "OTEL_EXPORTER_OTLP_HEADERS",
    "OTEL_EXPORTER_OTLP_TRACES_HEADERS",
    "OTEL_RESOURCE_ATTRIBUTES",
    "OTEL_SERVICE_NAME",
    "OTEL_EXPORTER_OTLP_PROTOCOL",
    "OTEL_EXPORTER_OTLP_TRACES_PROTOCOL",
    "OTEL_EXPORTER_OTLP_COMPRESSION",
    "OTEL_EXPORTER_OTLP_TRACES_COMPRESSION",
    "OTEL_EXPORTER_OTLP_TIMEOUT",
    "OTEL_EXPORTER_OTLP_TRACES_TIMEOUT",
];

fn run_child(name: &str, value: OsString) -> String {
    let mut cmd = Command::new(std::env::current_exe().unwrap());
    cmd.args(["--exact", "child_build", "--nocapture", "--test-threads=1"]).env("VANTEL_OTLP_ENV_CHILD", "1");
    for var in VARS {
        cmd.env_remove(var);
    }
    let out = cmd.env(name, value).output().unwrap();
    assert!(out.status.success(), "{out:?}");
    let stderr = String::from_utf8(out.stderr).unwrap();
    stderr.lines().find(|l| *l == "built" || l.starts_with("error: ")).unwrap_or_default().to_owned()
}

#[test]
fn values_that_are_not_utf8_fail_the_build_naming_the_variable() {
    for name in VARS {
        let secret = b"k=secret\xff".to_vec();
        let got = run_child(name, OsString::from_vec(secret));
        assert_eq!(got, format!("error: OTLP exporter configuration: {name}: the value is not UTF-8"), "{name}");
    }
    // The same variables in UTF-8 are read.
    let got = run_child("OTEL_EXPORTER_OTLP_ENDPOINT", "not a url".into());
    assert!(got.starts_with("error: OTLP exporter configuration: endpoint `not a url/v1/traces`"), "{got}");
    assert_eq!(run_child("OTEL_RESOURCE_ATTRIBUTES", "a=b".into()), "built");
}
