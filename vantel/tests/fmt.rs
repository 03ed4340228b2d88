//! Console output lines, written to a buffer.

use support::{run, Buf};
use vantel::{fmt, info, info_span, warn, Level};

mod support;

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
            " WARN load{a=1 b=\"[1, 2]\"}: app::db: error=timeout",
            " INFO load{a=1 b=\"[1, 2]\"}:inner{late=true}: t: hello you n=2.5",
            "ERROR load{a=1 b=\"[1, 2]\"}:bare: t: plain",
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
        (None, Some(Level::TRACE)),
        (Some(""), Some(Level::TRACE)),
        (Some("trace"), Some(Level::TRACE)),
        (Some("DEBUG"), Some(Level::DEBUG)),
        (Some(" warn "), Some(Level::WARN)),
        (Some("Error"), Some(Level::ERROR)),
        (Some("off"), None),
        (Some("verbose=loud"), Some(Level::INFO)),
        (Some("verbose"), Some(Level::TRACE)),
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
    let bad = run_child("chatty=");
    let reports = bad.lines().filter(|l| l.starts_with("vantel: VANTEL_LOG: skipping a bad directive")).count();
    assert_eq!(reports, 1, "{bad}");
    assert!(bad.contains("directive \"chatty=\" at character 8: expected a level"), "{bad}");
    assert!(bad.lines().any(|l| l.ends_with(" INFO child: shown")), "{bad}");
    assert!(!bad.contains("hidden"), "{bad}");

    let debug = run_child("debug");
    assert!(!debug.contains("vantel: "), "{debug}");
    assert!(debug.lines().any(|l| l.ends_with("DEBUG child: hidden")), "{debug}");
}

#[test]
fn values_that_would_read_back_wrong_are_quoted_and_escaped() {
    let cases: &[(&str, &str)] = &[
        ("plain", "v=plain"),
        ("two words", r#"v="two words""#),
        ("a=b", r#"v="a=b""#),
        (r#"say "hi""#, r#"v="say \"hi\"""#),
        ("line\nbreak", r#"v="line\nbreak""#),
        ("tab\there", r#"v="tab\there""#),
        ("", r#"v="""#),
        ("back\\slash", r"v=back\slash"),
        ("café", "v=café"),
    ];
    for &(value, want) in cases {
        let lines = run(fmt::builder().with_time(false), || info!(target: "t", v = value));
        assert_eq!(lines, [format!(" INFO t: {want}")], "{value:?}");
        // Debug and Display values follow the same rule; span fields too.
        let lines = run(fmt::builder().with_time(false), || {
            info_span!(target: "t", "s", v = %value).in_scope(|| info!(target: "t", "m"))
        });
        assert_eq!(lines, [format!(" INFO s{{{want}}}: t: m")], "{value:?} as a span field");
    }
    // Numbers and booleans are never quoted; an f32 prints as itself.
    let lines = run(fmt::builder().with_time(false), || info!(target: "t", a = 0.1f32, b = -2, c = false));
    assert_eq!(lines, [" INFO t: a=0.1 b=-2 c=false"]);
    // The message is the free text of the line: never quoted.
    let lines = run(fmt::builder().with_time(false), || info!(target: "t", "a = \"b\""));
    assert_eq!(lines, [" INFO t: a = \"b\""]);
}

/// An environment with only `NO_COLOR`, set to `value` (`None`: unset).
fn no_color(value: Option<&'static str>) -> impl Fn(&str) -> Option<String> {
    move |name| if name == "NO_COLOR" { value.map(String::from) } else { None }
}

#[test]
fn colour_follows_the_setting_and_no_color() {
    let coloured = "\x1b[32m INFO\x1b[0m \x1b[2mt:\x1b[0m x";
    let plain = " INFO t: x";
    type Case = (fn() -> fmt::Builder, &'static str);
    let cases: &[Case] = &[
        (|| fmt::builder().with_ansi(true), coloured),
        (|| fmt::builder().with_ansi(false), plain),
        // A writer that is not a terminal: no colour unless asked for.
        (fmt::builder, plain),
        (|| fmt::builder().with_ansi(true).from_env_vars(no_color(Some("1"))), plain),
        (|| fmt::builder().with_ansi(true).from_env_vars(no_color(Some(""))), coloured),
        (|| fmt::builder().with_ansi(true).from_env_vars(no_color(None)), coloured),
        // Set in code after the environment was read: the code wins.
        (|| fmt::builder().from_env_vars(no_color(Some("1"))).with_ansi(true), coloured),
    ];
    for (i, (builder, want)) in cases.iter().enumerate() {
        let lines = run(builder().with_time(false), || info!(target: "t", "x"));
        assert_eq!(lines, [*want], "case {i}");
    }
}

#[test]
fn thread_and_location_columns() {
    let line = |b: fmt::Builder| {
        let b = b.with_time(false);
        std::thread::Builder::new()
            .name("worker".into())
            .spawn(move || run(b, || info!(target: "t", "x")))
            .unwrap()
            .join()
            .unwrap()
            .remove(0)
    };
    assert_eq!(line(fmt::builder().with_thread_names(true)), " INFO worker t: x");
    let with_id = line(fmt::builder().with_thread_names(true).with_thread_ids(true));
    let id = with_id.strip_prefix(" INFO worker#").and_then(|r| r.strip_suffix(" t: x")).unwrap_or("");
    assert!(!id.is_empty() && id.chars().all(|c| c.is_ascii_digit()), "{with_id}");
    let here = line!() + 1;
    let lines = run(fmt::builder().with_time(false).with_file_line(true), || info!(target: "t", "x"));
    assert_eq!(lines, [format!(" INFO t: {}:{here}: x", file!())]);
}

#[test]
fn environment_picks_format_span_events_and_filter() {
    type Env = &'static [(&'static str, &'static str)];
    type Case = (Env, fn(&str) -> bool);
    let cases: &[Case] = &[
        (&[], |out| out == " INFO s: t: e\n"),
        (&[("VANTEL_FORMAT", "json")], |out| out.starts_with("{\"timestamp\":") && out.contains("\"kind\":\"event\"")),
        (&[("VANTEL_FORMAT", "Text")], |out| out == " INFO s: t: e\n"),
        (&[("VANTEL_FORMAT", "yaml")], |out| out == " INFO s: t: e\n"),
        (&[("VANTEL_SPAN_EVENTS", "close")], |out| out.contains(" INFO s: t: close time.busy=")),
        (&[("VANTEL_SPAN_EVENTS", "none")], |out| !out.contains("close")),
        (&[("VANTEL_SPAN_EVENTS", "sometimes,close")], |out| out.contains("close time.busy=")),
        (&[("VANTEL_LOG", "t=warn")], |out| out.is_empty()),
        (&[("VANTEL_LOG", "warn,t=info")], |out| out == " INFO s: t: e\n"),
        (&[("VANTEL_LOG", "t=loud,t=warn")], |out| out.is_empty()),
        // Span directives: the span, and the events inside it.
        (&[("VANTEL_LOG", "error,[s]=info")], |out| out == " INFO s: t: e\n"),
        (&[("VANTEL_LOG", "error,[other]=info")], |out| out.is_empty()),
    ];
    for (env, check) in cases {
        let lookup = |name: &str| env.iter().find(|(n, _)| *n == name).map(|(_, v)| v.to_string());
        let buf = Buf::default();
        let sub = fmt::builder().with_time(false).from_env_vars(lookup).with_writer(buf.clone()).build();
        vantel::with_default(sub, || {
            let _s = info_span!(target: "t", "s").entered();
            info!(target: "t", "e");
        });
        let out = buf.text();
        assert!(check(&out), "{env:?}: {out:?}");
    }
}

/// Runs only as the child process of the test below: everything from the
/// environment, through `init`.
#[test]
fn child_init_with_every_variable() {
    if std::env::var_os("VANTEL_FMT_ALL_CHILD").is_none() {
        return;
    }
    fmt::init();
    let _s = info_span!(target: "app", "load", file = "a b.txt").entered();
    vantel::debug!(target: "app::db", rows = 3, "queried");
    vantel::debug!(target: "web", "hidden");
    warn!(target: "web", "shown");
}

#[test]
fn init_composes_console_and_trace_file_from_the_environment() {
    let path = std::env::temp_dir().join(format!("vantel-init-{}.json", std::process::id()));
    let out = std::process::Command::new(std::env::current_exe().unwrap())
        .args(["--exact", "child_init_with_every_variable", "--nocapture", "--test-threads=1"])
        .env("VANTEL_FMT_ALL_CHILD", "1")
        .env("VANTEL_LOG", "warn,app=debug,web=bogus")
        .env("VANTEL_FORMAT", "json")
        .env("VANTEL_SPAN_EVENTS", "close")
        .env("NO_COLOR", "1")
        .env("VANTEL_TRACE_FILE", &path)
        .output()
        .unwrap();
    assert!(out.status.success(), "{out:?}");
    let stderr = String::from_utf8(out.stderr).unwrap();
    let reports: Vec<&str> = stderr.lines().filter(|l| l.starts_with("vantel: ")).collect();
    assert_eq!(
        reports,
        ["vantel: VANTEL_LOG: skipping a bad directive \"web=bogus\" at character 5: expected a level (trace, debug, info, warn, error, off)"]
    );
    let json: Vec<serde_json::Value> =
        stderr.lines().filter(|l| l.starts_with('{')).map(|l| serde_json::from_str(l).unwrap()).collect();
    let summary: Vec<(String, String)> =
        json.iter().map(|j| (j["kind"].as_str().unwrap().to_owned(), j["target"].as_str().unwrap().to_owned())).collect();
    let want = [("event", "app::db"), ("event", "web"), ("close", "app")];
    assert_eq!(summary, want.map(|(a, b)| (a.to_owned(), b.to_owned())), "{stderr}");
    assert_eq!(json[0]["spans"][0]["fields"]["file"], "a b.txt");
    // The global subscriber is never dropped, and the file is a complete
    // JSON array all the same.
    let text = std::fs::read_to_string(&path).unwrap();
    std::fs::remove_file(&path).unwrap();
    let records: Vec<serde_json::Value> = serde_json::from_str(&text).unwrap();
    let names: Vec<&str> = records.iter().filter(|r| r["ph"] != "M").map(|r| r["name"].as_str().unwrap()).collect();
    assert_eq!(names, ["queried", "shown", "load"]);
}

#[test]
fn a_trace_file_that_cannot_be_created_is_reported_and_the_console_goes_on() {
    let out = std::process::Command::new(std::env::current_exe().unwrap())
        .args(["--exact", "child_init_with_every_variable", "--nocapture", "--test-threads=1"])
        .env("VANTEL_FMT_ALL_CHILD", "1")
        .env("VANTEL_TRACE_FILE", "/no/such/dir/trace.json")
        .env_remove("VANTEL_LOG")
        .env_remove("VANTEL_FORMAT")
        .env_remove("VANTEL_SPAN_EVENTS")
        .output()
        .unwrap();
    assert!(out.status.success(), "{out:?}");
    let stderr = String::from_utf8(out.stderr).unwrap();
    let reports: Vec<&str> = stderr.lines().filter(|l| l.starts_with("vantel: ")).collect();
    assert_eq!(reports.len(), 1, "{stderr}");
    assert!(reports[0].starts_with("vantel: cannot write the trace file /no/such/dir/trace.json: "), "{stderr}");
    assert!(stderr.lines().any(|l| l.ends_with(" WARN load{file=\"a b.txt\"}: web: shown")), "{stderr}");
}
