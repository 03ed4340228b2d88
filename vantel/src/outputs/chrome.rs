//! A trace file: spans and events as a timeline, in the Chrome trace event
//! format, which Perfetto (<https://ui.perfetto.dev>) and `chrome://tracing`
//! open.
//!
//! The file is a JSON array with one object per line:
//!
//! - a complete event (`"ph":"X"`) for every closed span: `name` is the
//!   span's name, `cat` its target, `ts` the time it was created and `dur`
//!   how long it was open, both in microseconds since the trace file was
//!   created; `args` holds its fields, and `level`, `file` and `line`, and
//!   for a span that ended by a panic `panicked` (`true`) and `panic` (the
//!   panic's message, when known: see [`Closing`]);
//! - an instant event (`"ph":"i"`, `"s":"t"`) for every event, named after
//!   its message (without one, after its first field, or `event`), with its
//!   fields as `args`;
//! - a metadata event (`"ph":"M"`, `thread_name`) the first time a thread
//!   appears, so that the timeline shows thread names.
//!
//! Each name is one key of `args`: a field given twice, or recorded again,
//! keeps its first place and its last value; a field named like a key the
//! trace file writes itself (`level`, `file`, `line`, `panicked`, `panic`)
//! keeps its name and value, and the trace file's own value goes under
//! `vantel.<name>` (`"args":{"level":3,"vantel.level":"INFO"}`).
//!
//! `pid` is the process id and `tid` a small number per thread. A span is
//! shown on the thread that created it.
//!
//! Each record is written as soon as it is complete, in one write. A file
//! made by [`TraceFile::create`] is a complete JSON array after every
//! record: each write puts the closing `]` after the record, at the end of
//! the file, and the next record is written over that `]` (a positional
//! write, so a record still costs one system call). The file is therefore
//! valid JSON while the program runs, when it exits with the subscriber
//! still installed (a global default is never dropped), and after a crash,
//! up to its last record. A writer given to [`TraceFile::to_writer`] cannot
//! be written over: it gets the closing `]` only when the subscriber is
//! dropped, and until then reads as a trace cut short, which Perfetto and
//! `chrome://tracing` open (the closing `]` is optional in this format) but
//! a strict JSON reader does not.
//!
//! ```
//! let path = std::env::temp_dir().join(format!("vantel-doc-{}.json", std::process::id()));
//! let trace = vantel::chrome::TraceFile::create(&path).unwrap();
//! vantel::with_default(trace, || {
//!     let _s = vantel::info_span!("load", n = 3).entered();
//!     vantel::info!("loaded");
//! });
//! let text = std::fs::read_to_string(&path).unwrap();
//! assert!(text.starts_with('[') && text.ends_with("}\n]\n"));
//! assert!(text.contains(r#""name":"load","cat":"#));
//! # std::fs::remove_file(&path).unwrap();
//! ```

use crate::outputs::json::{self, Fields, OwnedValue, SpanMap};
use crate::subscriber::{Attributes, Closing, Event, Record, Subscriber};
use crate::{Id, Level, Metadata};
use core::fmt::Write as _;
use std::collections::HashSet;
use std::fs::File;
use std::io::{self, Write};
use std::path::Path;
use std::sync::atomic::{AtomicU64, Ordering};
use crate::core::lock;
use std::sync::Mutex;
use std::time::Instant;

/// The trace-file subscriber; see the [module documentation](self).
pub struct TraceFile {
    start: Instant,
    pid: u32,
    max_level: Option<Level>,
    out: Mutex<Output>,
    spans: Mutex<SpanMap<OpenSpan>>,
    next_id: AtomicU64,
}

struct Output {
    sink: Sink,
    /// Whether a record was written (the next one needs a comma).
    any: bool,
    /// Threads whose name was written.
    named: HashSet<u64>,
}

/// Where the records go.
enum Sink {
    /// A file of our own: the text up to `end` is the array's opening and
    /// its records; the closing `]` follows, and the next record is written
    /// at `end`, over it.
    File { file: File, end: u64 },
    /// Any other writer: records are appended, and the `]` is written on
    /// drop.
    Stream(Box<dyn Write + Send>),
}

/// What closes the array.
const CLOSE: &str = "\n]\n";

impl Sink {
    /// Writes `text` (which starts with the separator before a record);
    /// false when it could not be written.
    fn write(&mut self, text: &mut String) -> bool {
        match self {
            Sink::File { file, end } => {
                let len = text.len() as u64;
                text.push_str(CLOSE);
                if write_all_at(file, text.as_bytes(), *end).is_ok() {
                    *end += len;
                    return true;
                }
                // A part may have been written: cut it off, so that the
                // file ends with the records before it, closed.
                let _ = file.set_len(*end);
                let _ = write_all_at(file, CLOSE.as_bytes(), *end);
                false
            }
            Sink::Stream(writer) => writer.write_all(text.as_bytes()).is_ok(),
        }
    }
}

/// Writes all of `buf` at offset `at` of `file`.
#[cfg(unix)]
/// Creates or truncates the regular file at `path`; anything else that
/// exists there is refused before it is opened (an open could block) and
/// checked again once open.
fn create_regular_file(path: &Path) -> io::Result<File> {
    let not_regular = || io::Error::new(io::ErrorKind::InvalidInput, "not a regular file");
    match std::fs::metadata(path) {
        Ok(meta) if !meta.is_file() => return Err(not_regular()),
        Ok(_) => {}
        Err(err) if err.kind() == io::ErrorKind::NotFound => {}
        Err(err) => return Err(err),
    }
    let file = File::create(path)?;
    if !file.metadata()?.is_file() {
        return Err(not_regular());
    }
    Ok(file)
}

fn write_all_at(file: &File, buf: &[u8], at: u64) -> io::Result<()> {
    std::os::unix::fs::FileExt::write_all_at(file, buf, at)
}

/// Writes all of `buf` at offset `at` of `file`.
#[cfg(windows)]
fn write_all_at(file: &File, mut buf: &[u8], mut at: u64) -> io::Result<()> {
    use std::os::windows::fs::FileExt;
    while !buf.is_empty() {
        match file.seek_write(buf, at) {
            Ok(0) => return Err(io::ErrorKind::WriteZero.into()),
            Ok(n) => {
                buf = &buf[n..];
                at += n as u64;
            }
            Err(e) if e.kind() == io::ErrorKind::Interrupted => {}
            Err(e) => return Err(e),
        }
    }
    Ok(())
}

/// Writes all of `buf` at offset `at` of `file`.
#[cfg(not(any(unix, windows)))]
fn write_all_at(mut file: &File, buf: &[u8], at: u64) -> io::Result<()> {
    use std::io::{Seek, SeekFrom};
    file.seek(SeekFrom::Start(at))?;
    file.write_all(buf)
}

struct OpenSpan {
    metadata: Metadata,
    fields: Fields,
    /// Nanoseconds since the trace started.
    start: u64,
    tid: u64,
}

impl core::fmt::Debug for TraceFile {
    fn fmt(&self, f: &mut core::fmt::Formatter<'_>) -> core::fmt::Result {
        f.debug_struct("TraceFile").field("max_level", &self.max_level).finish_non_exhaustive()
    }
}

impl TraceFile {
    /// Creates (or truncates) the file at `path` and writes to it; every
    /// level is recorded (filter it with
    /// [`Filtered`](crate::filter::Filtered) or [`with_max_level`](TraceFile::with_max_level)).
    /// The file is a complete JSON array after every record (see the
    /// [module documentation](self)). Only a regular file is written: a
    /// path naming anything else (a FIFO, a device, a directory) is an
    /// error, since opening a FIFO nobody reads would never return.
    ///
    /// ```
    /// assert!(vantel::chrome::TraceFile::create("/no/such/dir/trace.json").is_err());
    /// # #[cfg(unix)]
    /// assert!(vantel::chrome::TraceFile::create("/dev/null").is_err());
    /// ```
    pub fn create(path: impl AsRef<Path>) -> io::Result<TraceFile> {
        let file = create_regular_file(path.as_ref())?;
        let mut head = String::from("[");
        head.push_str(CLOSE);
        write_all_at(&file, head.as_bytes(), 0)?;
        Ok(TraceFile::with_sink(Sink::File { file, end: 1 }))
    }

    /// Writes the trace to `writer`; each record is one `write` call. The
    /// array is closed when the subscriber is dropped (see the
    /// [module documentation](self)). Records are written one at a time,
    /// under a lock: what the writer logs itself is not recorded, and it
    /// should not wait for other threads that log here.
    ///
    /// ```
    /// let trace = vantel::chrome::TraceFile::to_writer(std::io::sink());
    /// # let _ = trace;
    /// ```
    pub fn to_writer<W: Write + Send + 'static>(writer: W) -> TraceFile {
        let mut writer: Box<dyn Write + Send> = Box::new(writer);
        let _ = writer.write_all(b"[");
        TraceFile::with_sink(Sink::Stream(writer))
    }

    fn with_sink(sink: Sink) -> TraceFile {
        TraceFile {
            start: Instant::now(),
            pid: std::process::id(),
            max_level: Some(Level::TRACE),
            out: Mutex::new(Output { sink, any: false, named: HashSet::new() }),
            spans: Mutex::new(SpanMap::default()),
            next_id: AtomicU64::new(1),
        }
    }

    /// Records only up to `level` (`None`: nothing).
    ///
    /// ```
    /// let t = vantel::chrome::TraceFile::to_writer(std::io::sink()).with_max_level(vantel::Level::INFO);
    /// assert_eq!(vantel::Subscriber::max_level(&t), Some(vantel::Level::INFO));
    /// ```
    pub fn with_max_level(mut self, level: impl Into<Option<Level>>) -> TraceFile {
        self.max_level = level.into();
        self
    }

    /// Nanoseconds since the trace started.
    fn now(&self) -> u64 {
        u64::try_from(self.start.elapsed().as_nanos()).unwrap_or(u64::MAX)
    }

    /// Writes one record, with the thread's name first if it is new.
    fn write_record(&self, tid: u64, record: &str) {
        let mut out = lock(&self.out);
        let mut text = String::new();
        let mut any = out.any;
        let mut separate = |text: &mut String| {
            text.push_str(if any { ",\n" } else { "\n" });
            any = true;
        };
        // Only the thread itself knows its name.
        let name_it = tid == json::thread_number() && !out.named.contains(&tid);
        if name_it {
            let current = std::thread::current();
            let name = current.name().map_or_else(|| format!("thread {tid}"), str::to_owned);
            separate(&mut text);
            let _ = write!(text, r#"{{"name":"thread_name","ph":"M","pid":{},"tid":{tid},"args":{{"name":"#, self.pid);
            json::write_str(&mut text, &name);
            text.push_str("}}");
        }
        separate(&mut text);
        text.push_str(record);
        // What could not be written is lost, and the next record is
        // separated as if it had not been there.
        if out.sink.write(&mut text) {
            out.any = true;
            if name_it {
                out.named.insert(tid);
            }
        }
    }
}

/// Nanoseconds written as microseconds with three decimals, exactly, so
/// that a child's `ts + dur` never rounds past its parent's.
struct Micros(u64);

impl core::fmt::Display for Micros {
    fn fmt(&self, f: &mut core::fmt::Formatter<'_>) -> core::fmt::Result {
        write!(f, "{}.{:03}", self.0 / 1000, self.0 % 1000)
    }
}

/// Writes `args`: the fields, then the level and location, and for a span
/// that ended by a panic, `panicked` and the panic's message; each name
/// once (a field named `level`, `file`, `line`, `panicked` or `panic` keeps
/// its name, and the trace file's own value is written as `vantel.level`,
/// ...).
fn write_args(out: &mut String, fields: &[(&'static str, OwnedValue)], metadata: &Metadata, how: &Closing<'_>) {
    let mut own: Vec<(&'static str, OwnedValue)> = Vec::with_capacity(5);
    own.push(("level", OwnedValue::Str(metadata.level().as_str().to_owned())));
    if let Some(file) = metadata.file() {
        own.push(("file", OwnedValue::Str(file.to_owned())));
    }
    if let Some(line) = metadata.line() {
        own.push(("line", OwnedValue::U64(u64::from(line))));
    }
    if how.panicked() {
        own.push(("panicked", OwnedValue::Bool(true)));
    }
    if let Some(message) = how.panic_message() {
        own.push(("panic", OwnedValue::Str(message.to_owned())));
    }
    json::write_object_with(out, fields, &own);
}

impl Subscriber for TraceFile {
    fn enabled(&self, metadata: &Metadata) -> bool {
        Some(metadata.level()) <= self.max_level
    }

    fn max_level(&self) -> Option<Level> {
        self.max_level
    }

    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        let fields = json::collect(attributes.values());
        let id = self.next_id.fetch_add(1, Ordering::Relaxed);
        let span =
            OpenSpan { metadata: *attributes.metadata(), fields, start: self.now(), tid: json::thread_number() };
        lock(&self.spans).insert(id, span);
        Id::from_u64(id)
    }

    fn record(&self, span: &Id, values: &Record<'_>) {
        let more = json::collect(values.values());
        if let Some(open) = lock(&self.spans).get_mut(&span.into_u64()) {
            json::merge(&mut open.fields, more);
        }
    }

    fn event(&self, event: &Event<'_>) {
        let ts = self.now();
        let tid = json::thread_number();
        let mut fields = json::collect(event.values());
        let name = match fields.iter().position(|(n, _)| *n == "message") {
            Some(i) => match fields.remove(i).1 {
                OwnedValue::Str(s) | OwnedValue::Text(s) => s,
                other => {
                    let mut s = String::new();
                    json::write_value(&mut s, &other);
                    s
                }
            },
            // No message: the first field names the event (`return`, `error`).
            None => fields.first().map_or("event", |(n, _)| *n).to_owned(),
        };
        let meta = event.metadata();
        let mut record = String::from(r#"{"name":"#);
        json::write_str(&mut record, &name);
        record.push_str(r#","cat":"#);
        json::write_str(&mut record, meta.target());
        let _ = write!(record, r#","ph":"i","s":"t","ts":{},"pid":{},"tid":{tid},"args":"#, Micros(ts), self.pid);
        write_args(&mut record, &fields, meta, &Closing::normal());
        record.push('}');
        self.write_record(tid, &record);
    }

    fn close(&self, span: Id) {
        self.close_with(span, &Closing::normal())
    }

    fn close_with(&self, span: Id, how: &Closing<'_>) {
        let Some(open) = lock(&self.spans).remove(&span.into_u64()) else { return };
        let dur = self.now().saturating_sub(open.start);
        let mut record = String::from(r#"{"name":"#);
        json::write_str(&mut record, open.metadata.name());
        record.push_str(r#","cat":"#);
        json::write_str(&mut record, open.metadata.target());
        let _ = write!(
            record,
            r#","ph":"X","ts":{},"dur":{},"pid":{},"tid":{},"args":"#,
            Micros(open.start),
            Micros(dur),
            self.pid,
            open.tid
        );
        write_args(&mut record, &open.fields, &open.metadata, how);
        record.push('}');
        self.write_record(open.tid, &record);
    }
}

impl Drop for TraceFile {
    fn drop(&mut self) {
        let out = self.out.get_mut().unwrap_or_else(|poisoned| poisoned.into_inner());
        // A file of our own is closed already.
        if let Sink::Stream(writer) = &mut out.sink {
            let _ = writer.write_all(CLOSE.as_bytes());
            let _ = writer.flush();
        }
    }
}
