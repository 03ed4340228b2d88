//! Text from users reaches the console escaped: a message (formatted or
//! given as a string) holding a newline, ESC or another control character
//! can never start a line of its own or reach the terminal raw, with colour
//! on or off; ordinary text keeps its readable form.

use support::run;
use vantel::{fmt, info, info_span};

mod support;

/// What a message becomes in a text line.
const MESSAGES: &[(&str, &str)] = &[
    ("user said hello", "user said hello"),
    ("a = \"b\" and C:\\dir", "a = \"b\" and C:\\dir"),
    ("über ✓ 日本", "über ✓ 日本"),
    // A forged line.
    ("admin\n INFO app::auth: login user=admin", r#""admin\n INFO app::auth: login user=admin""#),
    // Terminal title, screen clear, carriage return over the line.
    ("\x1b]0;pwned\x07\x1b[2J\rok", r#""\u{1b}]0;pwned\u{7}\u{1b}[2J\rok""#),
    // Text that shows other than it reads: a right-to-left override.
    ("fine\u{202e}gnp.exe", r#""fine\u{202e}gnp.exe""#),
    // A message starting with a quote is quoted, so that it reads back.
    ("\"quoted\" first", r#""\"quoted\" first""#),
    ("tab\there", r#""tab\there""#),
];

#[test]
fn messages_are_escaped_whatever_the_colour() {
    for &(input, want) in MESSAGES {
        for ansi in [false, true] {
            let lines = run(fmt::builder().with_time(false).with_ansi(ansi), || {
                info_span!(target: "t", "s", v = input).in_scope(|| {
                    info!(target: "t", "{}", input);
                    info!(target: "t", message = input);
                })
            });
            assert_eq!(lines.len(), 2, "{input:?}, colour {ansi}: {lines:?}");
            for line in &lines {
                let after_target = line.split_once("t:").map_or("", |(_, m)| m);
                let message = after_target.trim_start_matches("\x1b[0m").strip_prefix(' ').unwrap_or("");
                assert_eq!(message, want, "{input:?}, colour {ansi}");
                // The only ESC bytes are the colour's own: `ESC [ digits m`.
                let raw_escape = line.split('\x1b').skip(1).any(|rest| {
                    let digits = rest.strip_prefix('[').map(|r| r.trim_start_matches(|c: char| c.is_ascii_digit()));
                    !digits.is_some_and(|r| r.starts_with('m'))
                });
                assert!(!raw_escape, "{input:?}, colour {ansi}: {line:?}");
                assert!(!line.contains(['\r', '\x07', '\u{202e}']), "{input:?}: {line:?}");
            }
        }
    }
}
