//! JSON-lines output: every line parses, and holds the time, level, target,
//! typed fields, span chain and location; arbitrary field text included.

use serde_json::{json, Value};
use support::Buf;
use vantel::fmt::{self, Format};
use vantel::Level;

mod support;

/// Runs `f` with JSON output and parses every line.
fn run(builder: fmt::Builder, f: impl FnOnce()) -> Vec<Value> {
    support::run(builder.with_format(Format::Json), f)
        .iter()
        .map(|line| serde_json::from_str(line).unwrap_or_else(|e| panic!("not JSON ({e}): {line}")))
        .collect()
}

#[derive(Debug)]
#[allow(dead_code)] // read through `Debug`
struct Point {
    x: i32,
}

#[test]
fn an_event_line_holds_time_level_target_typed_fields_spans_and_location() {
    let line_no = line!() + 5;
    let lines = run(fmt::builder().with_max_level(Level::TRACE), || {
        let outer = vantel::info_span!(target: "app", "outer", id = 7u64, name = "a b");
        let _o = outer.enter();
        let _i = vantel::debug_span!("inner", ok = true).entered();
        vantel::warn!(target: "app::db", n = -3, big = u128::MAX, ratio = 0.5, small = 0.1f32, nan = f64::NAN, s = "x", p = ?Point { x: 1 }, "slow {}", 2);
    });
    assert_eq!(lines.len(), 1);
    let e = &lines[0];
    let time = e["timestamp"].as_str().unwrap();
    assert!(time.len() == 27 && time.ends_with('Z') && time.as_bytes()[10] == b'T' && time.as_bytes()[19] == b'.', "{time}");
    assert_eq!(e["level"], "WARN");
    assert_eq!(e["kind"], "event");
    assert_eq!(e["target"], "app::db");
    assert_eq!(e["file"], file!());
    assert_eq!(e["line"], line_no);
    let f = &e["fields"];
    assert_eq!(f["message"], "slow 2");
    assert_eq!(f["n"], -3);
    assert!(f["big"].is_number(), "{}", f["big"]);
    assert_eq!(f["ratio"], 0.5);
    assert_eq!(f["small"].to_string(), "0.1");
    assert_eq!(f["nan"], "NaN");
    assert_eq!(f["s"], "x");
    assert_eq!(f["p"], "Point { x: 1 }");
    // The current span with its fields; the names of every span the event
    // is in, outermost first.
    assert_eq!(e["span"], serde_json::json!({"name": "inner", "fields": {"ok": true}}));
    assert_eq!(e["spans"], serde_json::json!(["outer", "inner"]));
}

#[test]
fn every_event_line_has_its_span_and_the_names_of_the_enclosing_spans() {
    let lines = run(fmt::builder(), || {
        vantel::info!("outside");
        let a = vantel::info_span!("a", k = 1);
        a.in_scope(|| {
            vantel::info!("in a");
            let b = vantel::info_span!("b");
            b.in_scope(|| vantel::info!("in b"));
            // An explicit parent, not the current span.
            vantel::info!(parent: None, "root");
        });
    });
    let summary: Vec<(&str, &Value, &Value)> =
        lines.iter().map(|l| (l["fields"]["message"].as_str().unwrap(), &l["span"], &l["spans"])).collect();
    assert_eq!(
        summary,
        [
            ("outside", &Value::Null, &json!([])),
            ("in a", &json!({"name": "a", "fields": {"k": 1}}), &json!(["a"])),
            ("in b", &json!({"name": "b", "fields": {}}), &json!(["a", "b"])),
            ("root", &Value::Null, &json!([])),
        ]
    );
}

#[test]
fn close_lines_hold_the_span_its_parents_and_durations() {
    let lines = run(fmt::builder().with_span_close(true).with_thread_names(true).with_thread_ids(true), || {
        let outer = vantel::info_span!("outer", k = 1);
        outer.in_scope(|| {
            let inner = vantel::info_span!("inner", late = vantel::field::Empty);
            inner.record("late", "now");
            inner.in_scope(|| std::thread::sleep(std::time::Duration::from_millis(2)));
        });
    });
    assert_eq!(lines.len(), 2, "{lines:?}");
    let (inner, outer) = (&lines[0], &lines[1]);
    assert_eq!(inner["kind"], "close");
    assert_eq!(inner["span"], serde_json::json!({"name": "inner", "fields": {"late": "now"}}));
    // As on event lines: the names down to the span itself.
    assert_eq!(inner["spans"], serde_json::json!(["outer", "inner"]));
    assert_eq!(outer["span"], serde_json::json!({"name": "outer", "fields": {"k": 1}}));
    assert_eq!(outer["spans"], serde_json::json!(["outer"]));
    for l in &lines {
        assert!(l["time.busy_ns"].as_u64().unwrap() >= 2_000_000, "{l}");
        assert!(l["time.idle_ns"].is_u64(), "{l}");
        assert!(l["thread.name"].is_string() && l["thread.id"].is_u64(), "{l}");
    }
}

/// A small deterministic generator of awkward text: quotes, backslashes,
/// control characters, braces, multi-byte and astral characters.
struct Gen(u64);

impl Gen {
    fn next(&mut self) -> u64 {
        // xorshift64*
        self.0 ^= self.0 >> 12;
        self.0 ^= self.0 << 25;
        self.0 ^= self.0 >> 27;
        self.0.wrapping_mul(0x2545_f491_4f6c_dd1d)
    }
    fn text(&mut self) -> String {
        const PIECES: &[&str] = &[
            "\"", "\\", "\n", "\r", "\t", "\u{0}", "\u{1b}[31m", "\u{7f}", "\u{2028}", "{", "}", "[", "]", ":", ",",
            "=", " ", "é", "✓", "😀", "\u{feff}", "\\u0000", "a", "Z", "0", "null", "true",
        ];
        let len = self.next() % 12;
        let mut s = String::new();
        for _ in 0..len {
            match self.next() % 4 {
                0 => s.push(char::from_u32((self.next() % 0x80) as u32).unwrap()),
                1 => s.push(char::from_u32((self.next() % 0xd7ff) as u32).unwrap_or('?')),
                _ => s.push_str(PIECES[(self.next() % PIECES.len() as u64) as usize]),
            }
        }
        s
    }
}

/// `Debug` text that is not a Rust string literal: the raw text itself.
struct Raw(String);

impl std::fmt::Debug for Raw {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str(&self.0)
    }
}

#[test]
fn every_line_is_valid_json_for_arbitrary_field_text() {
    let mut gen = Gen(0x9e37_79b9_7f4a_7c15);
    for _ in 0..300 {
        let (a, b, c, m) = (gen.text(), gen.text(), gen.text(), gen.text());
        let lines = run(fmt::builder().with_span_close(true), || {
            let span = vantel::info_span!("s", a = a.as_str(), raw = ?Raw(b.clone()));
            let _g = span.enter();
            vantel::info!(c = %c, raw = ?Raw(a.clone()), "{}", m);
        });
        assert_eq!(lines.len(), 2);
        let (event, close) = (&lines[0], &lines[1]);
        assert_eq!(event["fields"]["c"], c.as_str());
        assert_eq!(event["fields"]["raw"], a.as_str());
        assert_eq!(event["fields"]["message"], m.as_str());
        assert_eq!(event["span"]["fields"]["a"], a.as_str());
        assert_eq!(event["span"]["fields"]["raw"], b.as_str());
        assert_eq!(close["span"]["fields"]["raw"], b.as_str());
    }
}

#[test]
fn text_lines_read_back_for_arbitrary_field_text() {
    // The quoted form is a Rust string literal; the JSON reader accepts the
    // escapes Rust uses for the characters the generator makes, except
    // `\u{..}` and `\'`, which are turned into JSON form first.
    let mut gen = Gen(42);
    for _ in 0..300 {
        let v = gen.text();
        let buf = Buf::default();
        let sub = fmt::builder().with_time(false).with_writer(buf.clone()).build();
        vantel::with_default(sub, || vantel::info!(target: "t", v = v.as_str()));
        let out = buf.text();
        let value = out.strip_prefix(" INFO t: v=").and_then(|r| r.strip_suffix('\n')).unwrap();
        let back = if value.starts_with('"') {
            unescape(value)
        } else {
            let separator = |c: char| c.is_whitespace() || c.is_control() || matches!(c, '=' | '"' | '\\');
            assert!(!value.is_empty() && !value.contains(separator), "left bare: {out:?}");
            value.to_string()
        };
        assert_eq!(back, v, "line {out:?}");
        assert!(!value.contains('\n'), "a value broke the line: {out:?}");

        // A message: bare unless it starts with a quote or holds what is
        // escaped; a bare one is the text itself.
        let buf = Buf::default();
        let sub = fmt::builder().with_time(false).with_writer(buf.clone()).build();
        vantel::with_default(sub, || vantel::info!(target: "t", "{}", v));
        let out = buf.text();
        let line = out.strip_suffix('\n').unwrap();
        assert!(!line.contains(['\n', '\r']), "a message broke the line: {out:?}");
        let message = line.strip_prefix(" INFO t:").unwrap();
        let back = match message.strip_prefix(' ') {
            Some(m) if m.starts_with('"') => unescape(m),
            Some(m) => {
                assert!(!m.contains(char::is_control), "left bare: {out:?}");
                m.to_string()
            }
            None => String::new(),
        };
        assert_eq!(back, v, "line {out:?}");
    }
}

/// Reads back a Rust string literal as `{:?}` writes it.
fn unescape(lit: &str) -> String {
    let inner = &lit[1..lit.len() - 1];
    let mut out = String::new();
    let mut chars = inner.chars();
    while let Some(c) = chars.next() {
        if c != '\\' {
            out.push(c);
            continue;
        }
        match chars.next().unwrap() {
            'n' => out.push('\n'),
            'r' => out.push('\r'),
            't' => out.push('\t'),
            '0' => out.push('\0'),
            '\\' => out.push('\\'),
            '"' => out.push('"'),
            '\'' => out.push('\''),
            'u' => {
                let hex: String = chars.by_ref().skip(1).take_while(|&c| c != '}').collect();
                out.push(char::from_u32(u32::from_str_radix(&hex, 16).unwrap()).unwrap());
            }
            other => panic!("unknown escape \\{other} in {lit}"),
        }
    }
    out
}

#[cfg(unix)]
#[test]
fn bytes_that_are_not_utf8_arrive_escaped() {
    use std::os::unix::ffi::OsStrExt;
    let path = std::ffi::OsStr::from_bytes(b"dir/\xff\xfe\x00name");
    let lossy = String::from_utf8_lossy(b"\xffok").into_owned();
    let lines = run(fmt::builder(), || vantel::info!(path = ?path, lossy = lossy.as_str()));
    assert_eq!(lines[0]["fields"]["path"], r#""dir/\xFF\xFE\0name""#);
    assert_eq!(lines[0]["fields"]["lossy"], "\u{fffd}ok");
}
