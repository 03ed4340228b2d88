//! One key per name in JSON lines and trace files: a field given twice or
//! recorded again keeps its first place and its last value; a field named
//! like a key the trace file writes itself keeps its name and value, and the
//! trace file's own value goes under `vantel.<name>`.

use serde_json::{json, Value};
use support::Buf;
use vantel::fmt::{self, Format};

mod support;

/// The keys of a JSON object as written, in order, repeats included (a
/// parsed `Value` would hide them). `object` is the text just before the
/// object, e.g. `"fields":`; the text is valid JSON.
fn keys_of(text: &str, object: &str) -> Vec<String> {
    let start = text.find(object).unwrap_or_else(|| panic!("no {object} in {text}")) + object.len();
    let (mut keys, mut depth, mut key_next) = (Vec::new(), 0, false);
    let mut chars = text[start..].chars();
    while let Some(c) = chars.next() {
        match c {
            '"' => {
                let mut s = String::new();
                while let Some(c) = chars.next() {
                    match c {
                        '"' => break,
                        '\\' => s.extend(['\\', chars.next().unwrap()]),
                        c => s.push(c),
                    }
                }
                if depth == 1 && key_next {
                    keys.push(s);
                }
                key_next = false;
            }
            '{' | '[' => {
                depth += 1;
                key_next = depth == 1;
            }
            '}' | ']' => {
                depth -= 1;
                if depth == 0 {
                    break;
                }
            }
            ',' => key_next = depth == 1,
            _ => {}
        }
    }
    keys
}

#[test]
fn json_lines_write_each_field_name_once() {
    let buf = Buf::default();
    let sub = fmt::builder().with_format(Format::Json).with_span_close(true).with_writer(buf.clone()).build();
    vantel::with_default(sub, || {
        let span = vantel::info_span!("s", k = 1, j = 2, k = 3);
        span.record("j", "again");
        let _g = span.enter();
        vantel::info!(a = 1, b = "x", a = 2, "m");
        vantel::info!(level = 5, message = "mine");
    });
    let text = buf.text();
    let lines: Vec<&str> = text.lines().collect();
    assert_eq!(lines.len(), 3, "{text}");
    assert_eq!(keys_of(lines[0], "\"fields\":"), ["a", "b", "message"], "{}", lines[0]);
    let first: Value = serde_json::from_str(lines[0]).unwrap();
    assert_eq!(first["fields"], json!({"a": 2, "b": "x", "message": "m"}));
    // A field named like a key of the line stays among the fields.
    let second: Value = serde_json::from_str(lines[1]).unwrap();
    assert_eq!(second["fields"], json!({"level": 5, "message": "mine"}));
    assert_eq!(second["level"], "INFO");
    for line in &lines[..2] {
        assert_eq!(keys_of(line, "\"span\":{\"name\":\"s\",\"fields\":"), ["k", "j"], "{line}");
    }
    let close: Value = serde_json::from_str(lines[2]).unwrap();
    assert_eq!(close["span"]["fields"], json!({"k": 3, "j": "again"}));
}

#[test]
fn trace_file_args_keep_the_users_field_and_move_their_own_keys_aside() {
    let buf = Buf::default();
    let here = line!() + 3;
    vantel::with_default(vantel::chrome::TraceFile::to_writer(buf.clone()), || {
        let span = vantel::info_span!("s", level = 3, n = 1, n = 2);
        span.in_scope(|| vantel::warn!(file = "data.csv", line = 7, "read"));
        span.record("n", 4);
        vantel::info!(x = 1, x = 2, vantel.level = "mine", level = "also mine");
    });
    let text = buf.text();
    let records: Vec<&str> = text.lines().filter(|l| l.contains("\"ph\":\"X\"") || l.contains("\"ph\":\"i\"")).collect();
    assert_eq!(records.len(), 3, "{text}");
    let args = |record: &str| -> (Vec<String>, Value) {
        let record = record.trim_start_matches(',').trim_end_matches(',');
        let value: Value = serde_json::from_str(record).unwrap();
        (keys_of(record, "\"args\":"), value["args"].clone())
    };
    let (keys, event) = args(records[0]);
    assert_eq!(keys, ["file", "line", "level", "vantel.file", "vantel.line"]);
    assert_eq!(event, json!({"file": "data.csv", "line": 7, "level": "WARN", "vantel.file": file!(), "vantel.line": here}));
    // The user has both `level` and `vantel.level`: the trace file's own
    // level has no name left, and is left out.
    let (keys, event) = args(records[1]);
    assert_eq!(keys, ["x", "vantel.level", "level", "file", "line"]);
    assert_eq!(event["x"], 2);
    assert_eq!(event["level"], "also mine");
    let (keys, span) = args(records[2]);
    assert_eq!(keys, ["level", "n", "vantel.level", "file", "line"]);
    assert_eq!((&span["level"], &span["n"], &span["vantel.level"]), (&json!(3), &json!(4), &json!("INFO")));
}
