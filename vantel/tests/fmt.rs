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

/// Whether `text` has the shape of `pattern`, where `9` stands for any
/// digit and `#` for one or more digits.
fn shaped(text: &str, pattern: &str) -> bool {
    let (mut t, mut p) = (text.chars().peekable(), pattern.chars());
    for want in p.by_ref() {
        match want {
            '9' if t.next().is_some_and(|c| c.is_ascii_digit()) => {}
            '#' if t.next().is_some_and(|c| c.is_ascii_digit()) => {
                while t.next_if(char::is_ascii_digit).is_some() {}
            }
            c if c != '9' && c != '#' && t.next() == Some(c) => {}
            _ => return false,
        }
    }
    t.next().is_none()
}

const UTC: &str = "9999-99-99T99:99:99.999999Z";

#[test]
fn the_time_column_follows_the_timer() {
    type Case = (fn() -> fmt::Builder, String);
    let cases: Vec<Case> = vec![
        (fmt::builder, format!("{UTC}  INFO t: x")),
        (|| fmt::builder().with_timer(fmt::Timer::Utc), format!("{UTC}  INFO t: x")),
        (|| fmt::builder().with_timer(fmt::Timer::Uptime), "#.999999s  INFO t: x".into()),
        (|| fmt::builder().with_timer(fmt::Timer::None), " INFO t: x".into()),
        (|| fmt::builder().with_time(false), " INFO t: x".into()),
        // Shown again: the timer chosen before stays.
        (|| fmt::builder().with_timer(fmt::Timer::Uptime).with_time(true), "#.999999s  INFO t: x".into()),
        (|| fmt::builder().with_time(false).with_time(true), format!("{UTC}  INFO t: x")),
    ];
    for (i, (builder, want)) in cases.iter().enumerate() {
        let lines = run(builder(), || info!(target: "t", "x"));
        assert!(lines.len() == 1 && shaped(&lines[0], want), "case {i}: {lines:?}, want {want}");
    }
    let lines = run(fmt::builder(), || info!(target: "t", "x"));
    assert!(lines[0].as_str() >= "2024", "the time {:?} is not now", lines[0]);
    // An uptime counts from the subscriber's start.
    let lines = run(fmt::builder().with_timer(fmt::Timer::Uptime), || info!(target: "t", "x"));
    assert!(lines[0].starts_with("0.0"), "{lines:?}");
}

/// Runs only as the child process of the test below: the console from the
/// environment, on standard error.
#[test]
fn child_init_with_the_time_from_the_environment() {
    if std::env::var_os("VANTEL_FMT_TIME_CHILD").is_none() {
        return;
    }
    fmt::init();
    let _s = info_span!("s").entered();
    info!(target: "t", "x");
}

#[test]
fn vantel_time_picks_the_time_column_and_local_time_has_the_zone_offset() {
    // POSIX zone strings, so that no zone database is needed: JST-9 is nine
    // hours east of UTC, NST+3:30 three and a half west.
    let local_time = cfg!(feature = "local-time");
    let local = |offset: &str| if local_time { format!("9999-99-99T99:99:99.999999{offset}") } else { UTC.to_owned() };
    let cases: Vec<(&str, &str, String)> = vec![
        ("utc", "JST-9", UTC.to_owned()),
        ("UTC", "", UTC.to_owned()),
        ("local", "JST-9", local("+09:00")),
        ("local", "NST+3:30", local("-03:30")),
        ("local", "UTC0", local("Z")),
        ("uptime", "", "#.999999s".to_owned()),
        ("none", "", String::new()),
        ("sometimes", "", UTC.to_owned()),
    ];
    for (value, tz, want) in cases {
        let vars = [("VANTEL_TIME", value), ("TZ", tz), ("NO_COLOR", "1")];
        let stderr = child_stderr("child_init_with_the_time_from_the_environment", "VANTEL_FMT_TIME_CHILD", &vars);
        let line = stderr.lines().find(|l| l.ends_with("INFO s: t: x")).unwrap_or_else(|| panic!("{stderr}"));
        let time = line.strip_suffix(" INFO s: t: x").unwrap().trim_end();
        assert!(shaped(time, &want), "VANTEL_TIME={value} TZ={tz}: {line:?}, want {want}");
        let reports: Vec<&str> = stderr.lines().filter(|l| l.starts_with("vantel: ")).collect();
        let want_reports: &[&str] = match value {
            "sometimes" => &["vantel: ignoring VANTEL_TIME: bad time `sometimes`: expected `utc`, `local`, `uptime` or `none`"],
            "local" if !local_time => &["vantel: local time needs vantel's `local-time` feature; showing UTC"],
            _ => &[],
        };
        assert_eq!(reports, want_reports, "VANTEL_TIME={value}: {stderr}");
    }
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
        ("back\\slash", r#"v="back\\slash""#),
        ("café", "v=café"),
        ("日本", "v=日本"),
        // Characters that do not show as themselves: a right-to-left
        // override, a no-break space, a zero-width space.
        ("a\u{202e}b", r#"v="a\u{202e}b""#),
        ("a\u{a0}b", r#"v="a\u{a0}b""#),
        ("a\u{200b}", r#"v="a\u{200b}""#),
        ("\u{1b}[31m", r#"v="\u{1b}[31m""#),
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
    // The message is the free text of the line: quoted only when it holds
    // what would be escaped (see tests/reliability_escaping.rs).
    let lines = run(fmt::builder().with_time(false), || info!(target: "t", "a = \"b\""));
    assert_eq!(lines, [" INFO t: a = \"b\""]);
}

/// An environment of the given variables only.
fn env(vars: &'static [(&'static str, &'static str)]) -> impl Fn(&str) -> Option<String> {
    move |name| vars.iter().find(|(n, _)| *n == name).map(|(_, v)| v.to_string())
}

#[test]
fn colour_follows_the_code_then_the_environment_read_after_it() {
    let coloured = "\x1b[32m INFO\x1b[0m \x1b[2mt:\x1b[0m x";
    let plain = " INFO t: x";
    type Case = (fn() -> fmt::Builder, &'static str);
    let cases: &[Case] = &[
        (|| fmt::builder().with_ansi(true), coloured),
        (|| fmt::builder().with_ansi(false), plain),
        // A writer that is not a terminal: no colour unless asked for.
        (fmt::builder, plain),
        (|| fmt::builder().from_env_vars(env(&[])), plain),
        (|| fmt::builder().with_ansi(true).from_env_vars(env(&[("NO_COLOR", "1")])), plain),
        (|| fmt::builder().with_ansi(true).from_env_vars(env(&[("NO_COLOR", "")])), coloured),
        (|| fmt::builder().with_ansi(true).from_env_vars(env(&[])), coloured),
        (|| fmt::builder().with_ansi(true).from_env_vars(env(&[("TERM", "dumb")])), plain),
        (|| fmt::builder().with_ansi(true).from_env_vars(env(&[("TERM", "xterm")])), coloured),
        (|| fmt::builder().with_ansi(true).from_env_vars(env(&[("CLICOLOR", "0")])), plain),
        (|| fmt::builder().with_ansi(true).from_env_vars(env(&[("CLICOLOR", "1")])), coloured),
        // Forced: even into a writer; but NO_COLOR is stronger.
        (|| fmt::builder().from_env_vars(env(&[("CLICOLOR_FORCE", "1")])), coloured),
        (|| fmt::builder().from_env_vars(env(&[("CLICOLOR_FORCE", "1"), ("TERM", "dumb")])), coloured),
        (|| fmt::builder().from_env_vars(env(&[("CLICOLOR_FORCE", "0")])), plain),
        (|| fmt::builder().from_env_vars(env(&[("CLICOLOR_FORCE", "1"), ("NO_COLOR", "1")])), plain),
        // VANTEL_COLOR above them all.
        (|| fmt::builder().from_env_vars(env(&[("VANTEL_COLOR", "always"), ("NO_COLOR", "1")])), coloured),
        (|| fmt::builder().with_ansi(true).from_env_vars(env(&[("VANTEL_COLOR", "Never")])), plain),
        // `auto`: whether the output is a terminal, which a writer is not.
        (|| fmt::builder().with_ansi(true).from_env_vars(env(&[("VANTEL_COLOR", "auto")])), plain),
        (|| fmt::builder().from_env_vars(env(&[("VANTEL_COLOR", "auto"), ("CLICOLOR_FORCE", "1")])), plain),
        // A bad value is skipped (and reported): the next switch decides.
        (|| fmt::builder().from_env_vars(env(&[("VANTEL_COLOR", "rainbow"), ("CLICOLOR_FORCE", "1")])), coloured),
        // Set in code after the environment was read: the code wins.
        (|| fmt::builder().from_env_vars(env(&[("NO_COLOR", "1")])).with_ansi(true), coloured),
    ];
    for (i, (builder, want)) in cases.iter().enumerate() {
        let lines = run(builder().with_time(false), || info!(target: "t", "x"));
        assert_eq!(lines, [*want], "case {i}");
    }
}

/// Runs only as the child process of the tests below: `fmt::init()` on
/// standard error, which the parent makes a terminal or a pipe.
#[test]
fn child_init_for_colour() {
    if std::env::var_os("VANTEL_FMT_COLOUR_CHILD").is_none() {
        return;
    }
    fmt::init();
    warn!(target: "t", "x");
}

/// The arguments that run the test `name` alone, in a child process.
fn child_args(name: &str) -> [&str; 4] {
    ["--exact", name, "--nocapture", "--test-threads=1"]
}

/// Gives `command` the variable `marker` (which lets a child test run) and
/// `vars`, with every other variable the console reads unset.
fn child_env(command: &mut std::process::Command, marker: &str, vars: &[(&str, &str)]) {
    let read = ["VANTEL_LOG", "RUST_LOG", "VANTEL_FORMAT", "VANTEL_SPAN_EVENTS", "VANTEL_TRACE_FILE", "VANTEL_TIME"];
    let colour = ["VANTEL_FMT", "VANTEL_COLOR", "NO_COLOR", "CLICOLOR", "CLICOLOR_FORCE"];
    for name in read.into_iter().chain(colour) {
        command.env_remove(name);
    }
    command.env(marker, "1").envs(vars.iter().copied()).stdin(std::process::Stdio::null());
}

/// Runs the test `name` in a child process set up by [`child_env`]; returns
/// its standard error once it succeeded.
fn child_stderr(name: &str, marker: &str, vars: &[(&str, &str)]) -> String {
    let mut command = std::process::Command::new(std::env::current_exe().unwrap());
    command.args(child_args(name));
    child_env(&mut command, marker, vars);
    let out = command.output().unwrap();
    assert!(out.status.success(), "{out:?}");
    String::from_utf8(out.stderr).unwrap()
}

/// Runs the child above with `vars` set, on a pseudo-terminal made by
/// `script` or on a pipe; returns what it wrote to standard error.
fn colour_child(terminal: bool, vars: &[(&str, &str)]) -> String {
    let (name, marker) = ("child_init_for_colour", "VANTEL_FMT_COLOUR_CHILD");
    let vars: Vec<(&str, &str)> = std::iter::once(("TERM", "xterm")).chain(vars.iter().copied()).collect();
    if !terminal {
        let text = child_stderr(name, marker, &vars);
        assert!(text.contains(" WARN"), "{vars:?}: {text:?}");
        return text;
    }
    // script(1) runs the command on a new pseudo-terminal and copies what
    // it writes to its own standard output.
    let exe = std::env::current_exe().unwrap();
    let line = std::iter::once(exe.to_str().unwrap())
        .chain(child_args(name))
        .map(|a| format!("'{}'", a.replace('\'', r"'\''")))
        .collect::<Vec<_>>()
        .join(" ");
    let mut command = std::process::Command::new("script");
    command.args(["-qefc", &line, "/dev/null"]);
    child_env(&mut command, marker, &vars);
    let out = command.output().expect("script(1) runs");
    assert!(out.status.success(), "{out:?}");
    let text = String::from_utf8(out.stdout).unwrap();
    assert!(text.contains(" WARN"), "{vars:?}: {text:?}");
    text
}

#[cfg(target_os = "linux")]
#[test]
fn colour_on_a_terminal_follows_the_usual_switches() {
    type Vars = &'static [(&'static str, &'static str)];
    let cases: &[(bool, Vars, bool)] = &[
        (true, &[], true),
        (true, &[("NO_COLOR", "1")], false),
        (true, &[("NO_COLOR", "")], true),
        (true, &[("TERM", "dumb")], false),
        (true, &[("CLICOLOR", "0")], false),
        (true, &[("VANTEL_COLOR", "never")], false),
        (true, &[("VANTEL_COLOR", "auto"), ("NO_COLOR", "1")], true),
        (true, &[("VANTEL_COLOR", "always"), ("TERM", "dumb")], true),
        (false, &[], false),
        (false, &[("CLICOLOR_FORCE", "1")], true),
        (false, &[("CLICOLOR_FORCE", "0")], false),
        (false, &[("CLICOLOR_FORCE", "1"), ("NO_COLOR", "1")], false),
        (false, &[("VANTEL_COLOR", "always")], true),
        (false, &[("VANTEL_COLOR", "auto"), ("CLICOLOR_FORCE", "1")], false),
    ];
    for &(terminal, vars, coloured) in cases {
        let out = colour_child(terminal, vars);
        assert_eq!(out.contains("\x1b[33m WARN\x1b[0m"), coloured, "terminal {terminal}, {vars:?}: {out:?}");
        assert_eq!(out.contains('\x1b'), coloured, "terminal {terminal}, {vars:?}: {out:?}");
    }
    let bad = colour_child(false, &[("VANTEL_COLOR", "rainbow")]);
    assert!(bad.contains("vantel: ignoring VANTEL_COLOR=`rainbow`: expected `auto`, `always` or `never`"), "{bad}");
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
    let here = line!() + 1;
    let lines = run(fmt::builder().with_time(false).with_target(false).with_file_line(true), || info!(target: "t", "x"));
    assert_eq!(lines, [format!(" INFO {}:{here}: x", file!())]);
    let lines = run(fmt::builder().with_time(false).with_target(false), || info_span!("s").in_scope(|| info!("x")));
    assert_eq!(lines, [" INFO s: x"]);
    // A thread name that would break the line is escaped like a value.
    let b = fmt::builder().with_time(false).with_thread_names(true);
    let odd = std::thread::Builder::new().name("my\nworker".into()).spawn(|| run(b, || info!(target: "t", "x")));
    assert_eq!(odd.unwrap().join().unwrap(), [r#" INFO "my\nworker" t: x"#]);
}

/// Runs only as the child process of the test below: `fmt::init()`, one
/// event on a thread named `worker`.
#[test]
fn child_init_for_columns() {
    if std::env::var_os("VANTEL_FMT_COLUMNS_CHILD").is_none() {
        return;
    }
    fmt::init();
    std::thread::Builder::new().name("worker".into()).spawn(|| info!(target: "t", "x")).unwrap().join().unwrap();
}

#[test]
fn vantel_fmt_switches_columns_over_the_builder() {
    let file_line = format!("{}:", file!());
    type Check = fn(&str, &str) -> bool;
    let cases: &[(&str, Check)] = &[
        ("", |l, _| l == " INFO t: x"),
        ("thread_names", |l, _| l == " INFO worker t: x"),
        ("thread_ids", |l, _| l.starts_with(" INFO #") && l.ends_with(" t: x")),
        ("thread_names,thread_ids", |l, _| l.starts_with(" INFO worker#") && l.ends_with(" t: x")),
        ("thread_names,file_line,-target", |l, f| l.starts_with(&format!(" INFO worker {f}")) && l.ends_with(": x")),
        (" file_line , -target ", |l, f| l.starts_with(&format!(" INFO {f}")) && !l.contains(" t:")),
        ("-target", |l, _| l == " INFO x"),
        ("thread_names,-thread_names", |l, _| l == " INFO t: x"),
        ("colour,thread_names", |l, _| l == " INFO worker t: x"),
    ];
    for &(value, check) in cases {
        let vars = [("VANTEL_FMT", value), ("VANTEL_TIME", "none"), ("NO_COLOR", "1")];
        let stderr = child_stderr("child_init_for_columns", "VANTEL_FMT_COLUMNS_CHILD", &vars);
        let lines: Vec<&str> = stderr.lines().filter(|l| l.starts_with(" INFO")).collect();
        assert!(lines.len() == 1 && check(lines[0], &file_line), "VANTEL_FMT={value:?}: {stderr}");
        let reports = stderr.lines().filter(|l| l.starts_with("vantel: ")).count();
        let want = if value.contains("colour") {
            assert!(stderr.contains("vantel: ignoring `colour` in VANTEL_FMT: expected `thread_names`"), "{stderr}");
            1
        } else {
            0
        };
        assert_eq!(reports, want, "VANTEL_FMT={value:?}: {stderr}");
    }
    // Over the builder's settings: the environment is read after them.
    let vars = env(&[("VANTEL_FMT", "-file_line,-thread_names,thread_ids")]);
    let builder = fmt::builder().with_thread_names(true).with_file_line(true).from_env_vars(vars);
    let lines = run(builder.with_time(false), || info!(target: "t", "x"));
    assert!(lines.len() == 1 && lines[0].starts_with(" INFO #") && lines[0].ends_with(" t: x"), "{lines:?}");
}

#[test]
fn environment_picks_format_span_events_and_filter() {
    type Env = &'static [(&'static str, &'static str)];
    type Case = (Env, fn(&str) -> bool);
    let cases: &[Case] = &[
        (&[], |out| out == " INFO s: t: e\n"),
        (&[("VANTEL_FORMAT", "json")], |out| out.starts_with("{\"level\":\"INFO\",\"kind\":\"event\"")),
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
    assert_eq!(json[0]["span"]["fields"]["file"], "a b.txt");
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
