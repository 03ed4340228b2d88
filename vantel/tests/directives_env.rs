//! Directives from the environment through `fmt::init()`, in child
//! processes: `RUST_LOG` when `VANTEL_LOG` is unset or empty, a bare
//! target, spans selected by a field's value, and what a refused directive
//! says.

use std::process::Command;

/// Runs only as the child process of the test below.
#[test]
fn child_init() {
    if std::env::var_os("VANTEL_DIRECTIVES_CHILD").is_none() {
        return;
    }
    vantel::fmt::init();
    vantel::trace!(target: "app::store", "store trace");
    vantel::debug!(target: "app::web", "web debug");
    vantel::info!(target: "other", "other info");
    for method in ["GET", "PUT"] {
        let _s = vantel::info_span!(target: "app::web", "handle", method).entered();
        vantel::debug!(target: "app::web", "handle debug");
    }
}

/// What the child printed: its reports and, for each event line, the
/// message with the method of its span when it has one.
fn run(vars: &[(&str, &str)]) -> (Vec<String>, Vec<String>) {
    let mut cmd = Command::new(std::env::current_exe().unwrap());
    cmd.args(["--exact", "child_init", "--nocapture", "--test-threads=1"])
        .env("VANTEL_DIRECTIVES_CHILD", "1")
        .env("NO_COLOR", "1")
        .env_remove("VANTEL_LOG")
        .env_remove("RUST_LOG")
        .env_remove("VANTEL_FORMAT");
    for (name, value) in vars {
        cmd.env(name, value);
    }
    let out = cmd.output().unwrap();
    assert!(out.status.success(), "{out:?}");
    let stderr = String::from_utf8(out.stderr).unwrap();
    let reports = stderr.lines().filter(|l| l.starts_with("vantel: ")).map(str::to_owned).collect();
    let events = stderr
        .lines()
        .filter(|l| !l.starts_with("vantel: ") && !l.starts_with("running") && !l.is_empty() && l.contains(": "))
        .filter_map(|l| {
            let message = l.rsplit(": ").next()?;
            let method = l.split("method=").nth(1).map(|m| m.split('}').next().unwrap());
            Some(match method {
                Some(m) => format!("{message} {m}"),
                None => message.to_owned(),
            })
        })
        .filter(|l| l.contains(" debug") || l.contains(" trace") || l.contains(" info"))
        .collect();
    (reports, events)
}

#[test]
fn directives_from_the_environment() {
    type Case = (&'static [(&'static str, &'static str)], &'static [&'static str]);
    let cases: &[Case] = &[
        (&[], &["other info"]),
        (&[("RUST_LOG", "debug")], &["web debug", "other info", "handle debug GET", "handle debug PUT"]),
        (&[("VANTEL_LOG", ""), ("RUST_LOG", "app::store")], &["store trace", "other info"]),
        (&[("VANTEL_LOG", "warn"), ("RUST_LOG", "trace")], &[]),
        (&[("VANTEL_LOG", "app::store,other=warn")], &["store trace"]),
        (&[("VANTEL_LOG", "[handle{method=PUT}]=debug")], &["other info", "handle debug PUT"]),
    ];
    for (vars, want) in cases {
        let (reports, events) = run(vars);
        assert_eq!(reports, Vec::<String>::new(), "{vars:?}");
        assert_eq!(events, *want, "{vars:?}");
    }
    let (reports, events) = run(&[("RUST_LOG", "info,[handle{method=PUT]=debug")]);
    assert_eq!(
        reports,
        ["vantel: RUST_LOG: skipping a bad directive \"[handle{method=PUT]=debug\" at character 19: expected `,` or `}` after a field"]
    );
    assert_eq!(events, ["other info"]);
}
