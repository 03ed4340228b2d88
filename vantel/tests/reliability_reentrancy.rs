//! User code that runs inside the runtime while it records a value (a
//! field's `Debug` or `Display`, a user's writer) and logs, makes spans or
//! calls instrumented code: under every output it finishes, what it makes on
//! its own thread is not recorded (so it cannot recurse), and what another
//! thread makes meanwhile is recorded (no lock is held while it runs).
//! Each test runs in a child process with a time bound, so that a deadlock
//! or a stack overflow fails it.

mod isolated;
mod support;

use isolated::isolated;
use std::fmt;
use std::io::Write;
use std::sync::Arc;
use std::time::Duration;
use support::Buf;
use vantel::fmt::Format;
use vantel::subscriber::{Fanout, Subscriber};

const LIMIT: Duration = Duration::from_secs(20);

/// A version whose text comes from an instrumented method, as a prerelease
/// type's `as_str`: recording `self` formats it, which calls `as_str` again.
struct Version(&'static str);

impl Version {
    #[vantel::instrument]
    fn as_str(&self) -> &'static str {
        self.0
    }
}

impl fmt::Display for Version {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str(self.as_str())
    }
}

impl fmt::Debug for Version {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "Version({self})")
    }
}

/// An output under test: a subscriber, what it wrote, and how many copies
/// of each record it writes there.
struct Output {
    name: &'static str,
    subscriber: Arc<dyn Subscriber>,
    buf: Buf,
    copies: usize,
}

fn fmt(format: Format, buf: &Buf) -> vantel::fmt::FmtSubscriber {
    vantel::fmt::builder().with_format(format).with_span_close(true).with_writer(buf.clone()).build()
}

/// Every text output, alone, filtered by span name, and in a fan-out.
fn outputs() -> Vec<Output> {
    let make = |name, make: &dyn Fn(&Buf) -> Arc<dyn Subscriber>| {
        let buf = Buf::default();
        Output { name, subscriber: make(&buf), buf, copies: if name == "fan-out" { 2 } else { 1 } }
    };
    vec![
        make("console", &|b| Arc::new(fmt(Format::Text, b))),
        make("JSON lines", &|b| Arc::new(fmt(Format::Json, b))),
        make("trace file", &|b| Arc::new(vantel::chrome::TraceFile::to_writer(b.clone()))),
        make("console filtered by span", &|b| {
            Arc::new(vantel::filter::Filtered::new(fmt(Format::Text, b), "info,[as_str]=trace".parse().unwrap()))
        }),
        make("fan-out", &|b| {
            Arc::new(Fanout::new().with(fmt(Format::Json, b)).with(vantel::chrome::TraceFile::to_writer(b.clone())))
        }),
    ]
}

#[test]
fn instrumented_method_called_from_its_own_debug_does_not_recurse() {
    isolated("instrumented_method_called_from_its_own_debug_does_not_recurse", LIMIT, || {
        let ((), c) = vantel::capture::run(|| assert_eq!(Version("1.0.0-rc.1").as_str(), "1.0.0-rc.1"));
        assert_eq!(c.spans.len(), 1, "only the outer call is a span: {:?}", c.spans);
        assert_eq!(c.spans[0].field("self"), Some("Version(1.0.0-rc.1)"));
        for output in outputs() {
            eprintln!("output: {}", output.name);
            vantel::with_default(output.subscriber, || Version("2.0.0-beta").as_str());
            let text = output.buf.text();
            assert!(text.contains("Version(2.0.0-beta)"), "{}: {text}", output.name);
        }
    });
}

/// A value whose formatting logs an event and makes a span on its own
/// thread, and has another thread log to `also` and waits for it.
struct Noisy {
    also: Option<Arc<dyn Subscriber>>,
}

impl fmt::Debug for Noisy {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        vantel::warn!("from debug");
        let _inner = vantel::info_span!("inside debug").entered();
        if let Some(sub) = &self.also {
            let sub = sub.clone();
            std::thread::spawn(move || vantel::with_default(sub, || vantel::warn!("other thread")))
                .join()
                .unwrap();
        }
        f.write_str("noisy")
    }
}

/// Formats a `Noisy` in each place the runtime records values: span
/// fields, `Span::record`, event fields.
fn record_noisy(also: Option<Arc<dyn Subscriber>>) {
    let span = vantel::info_span!("outer", v = ?Noisy { also: also.clone() }, later = vantel::field::Empty);
    let _entered = span.enter();
    span.record("later", vantel::field::debug(Noisy { also: also.clone() }));
    vantel::info!(v = ?Noisy { also }, "event");
}

#[test]
fn debug_that_logs_finishes_under_every_output() {
    isolated("debug_that_logs_finishes_under_every_output", LIMIT, || {
        let ((), c) = vantel::capture::run(|| record_noisy(None));
        let names: Vec<_> = c.spans.iter().map(|s| s.name).collect();
        assert_eq!(names, ["outer"]);
        assert_eq!(c.spans[0].field("later"), Some("noisy"));
        assert_eq!(c.events.len(), 1, "only the outer event: {:?}", c.events);
        for output in outputs() {
            eprintln!("output: {}", output.name);
            let also = output.subscriber.clone();
            vantel::with_default(output.subscriber, || record_noisy(Some(also)));
            let text = output.buf.text();
            // Each output formats the value itself, and each gets what the
            // other thread logged each time.
            let other = 3 * output.copies * output.copies;
            assert_eq!(text.matches("other thread").count(), other, "{}: {text}", output.name);
            assert!(!text.contains("from debug") && !text.contains("inside debug"), "{}: {text}", output.name);
        }
    });
}

/// A writer that logs what it writes, as a writer that reports its own
/// trouble through the same subscriber would.
#[derive(Clone, Default)]
struct LoggingWriter(Buf);

impl Write for LoggingWriter {
    fn write(&mut self, b: &[u8]) -> std::io::Result<usize> {
        vantel::warn!(bytes = b.len(), "writer wrote");
        let _s = vantel::info_span!("writing").entered();
        self.0.write(b)
    }
    fn flush(&mut self) -> std::io::Result<()> {
        Ok(())
    }
}

#[test]
fn writer_that_logs_finishes() {
    isolated("writer_that_logs_finishes", LIMIT, || {
        type Make = dyn Fn(LoggingWriter) -> Arc<dyn Subscriber>;
        let cases: [(&str, &Make); 3] = [
            ("console", &|w| Arc::new(vantel::fmt::builder().with_writer(w).build())),
            ("JSON lines", &|w| Arc::new(vantel::fmt::builder().with_format(Format::Json).with_writer(w).build())),
            ("trace file", &|w| Arc::new(vantel::chrome::TraceFile::to_writer(w))),
        ];
        for (name, make) in cases {
            eprintln!("output: {name}");
            let writer = LoggingWriter::default();
            vantel::with_default(make(writer.clone()), || {
                let _s = vantel::info_span!("work", n = 1).entered();
                vantel::info!("written");
            });
            let text = writer.0.text();
            assert!(text.contains("written") && !text.contains("writer wrote"), "{name}: {text}");
        }
    });
}

/// With the `log` feature and no subscriber, events go to the `log` crate,
/// whose logger formats them: the same holds there.
#[cfg(feature = "log")]
#[test]
fn log_fallback_does_not_recurse() {
    isolated("log_fallback_does_not_recurse", LIMIT, || {
        struct Lines(std::sync::Mutex<Vec<String>>);
        impl log::Log for Lines {
            fn enabled(&self, _: &log::Metadata<'_>) -> bool {
                true
            }
            fn log(&self, record: &log::Record<'_>) {
                let line = record.args().to_string();
                self.0.lock().unwrap().push(line);
            }
            fn flush(&self) {}
        }
        static LINES: Lines = Lines(std::sync::Mutex::new(Vec::new()));
        log::set_logger(&LINES).unwrap();
        log::set_max_level(log::LevelFilter::Trace);
        vantel::info!(v = ?Noisy { also: None }, "event");
        assert_eq!(*LINES.0.lock().unwrap(), ["event v=noisy"]);
    });
}
