//! Trace files: a multi-threaded program's file parses, and every span lies
//! inside its parent's time range on the same thread.

use serde_json::Value;
use std::collections::HashMap;
use std::path::PathBuf;
use vantel::chrome::TraceFile;

fn temp_path(name: &str) -> PathBuf {
    std::env::temp_dir().join(format!("vantel-{name}-{}.json", std::process::id()))
}

fn parse(text: &str) -> Vec<Value> {
    match serde_json::from_str::<Value>(text) {
        Ok(Value::Array(records)) => records,
        other => panic!("not a JSON array: {other:?}\n{text}"),
    }
}

fn worker(t: u32) {
    for job in 0..3 {
        let outer = vantel::info_span!("job", t, job);
        outer.in_scope(|| {
            for step in 0..2 {
                let inner = vantel::debug_span!("step", step, note = "a \"quoted\"\nnote");
                inner.in_scope(|| {
                    std::thread::sleep(std::time::Duration::from_micros(200));
                    vantel::info!(t, step, "did step");
                });
            }
        });
    }
}

#[test]
fn a_multi_threaded_trace_nests_on_each_thread() {
    let path = temp_path("nest");
    let trace = std::sync::Arc::new(TraceFile::create(&path).unwrap());
    std::thread::scope(|scope| {
        for t in 0..4 {
            let trace = trace.clone();
            std::thread::Builder::new()
                .name(format!("worker-{t}"))
                .spawn_scoped(scope, move || vantel::with_default(trace, || worker(t)))
                .unwrap();
        }
    });
    drop(trace);
    let records = parse(&std::fs::read_to_string(&path).unwrap());
    std::fs::remove_file(&path).unwrap();

    let spans: Vec<&Value> = records.iter().filter(|r| r["ph"] == "X").collect();
    let instants: Vec<&Value> = records.iter().filter(|r| r["ph"] == "i").collect();
    let names: Vec<&Value> = records.iter().filter(|r| r["ph"] == "M").collect();
    assert_eq!(spans.len(), 4 * 3 * 3);
    assert_eq!(instants.len(), 4 * 3 * 2);
    assert_eq!(names.len(), 4, "one thread name per thread: {names:?}");
    let mut thread_names: Vec<&str> = names.iter().map(|n| n["args"]["name"].as_str().unwrap()).collect();
    thread_names.sort();
    assert_eq!(thread_names, ["worker-0", "worker-1", "worker-2", "worker-3"]);
    let pid = u64::from(std::process::id());
    assert!(records.iter().all(|r| r["pid"] == pid && r["tid"].is_u64()));

    // Per thread: each step lies inside exactly one job, each event inside
    // exactly one step.
    let range = |r: &Value| {
        let ts = r["ts"].as_f64().unwrap();
        (ts, ts + r["dur"].as_f64().unwrap_or(0.0))
    };
    let inside = |child: &Value, parent: &Value| {
        let ((cs, ce), (ps, pe)) = (range(child), range(parent));
        child["tid"] == parent["tid"] && ps <= cs && ce <= pe + 1e-6
    };
    let by_name = |name: &str| spans.iter().copied().filter(|s| s["name"] == name).collect::<Vec<_>>();
    let (jobs, steps) = (by_name("job"), by_name("step"));
    assert_eq!((jobs.len(), steps.len()), (12, 24));
    for step in &steps {
        let parents: Vec<_> = jobs.iter().filter(|j| inside(step, j)).collect();
        assert_eq!(parents.len(), 1, "step {step} in jobs {parents:?}");
        assert_eq!(step["args"]["note"], "a \"quoted\"\nnote");
        assert_eq!(step["args"]["level"], "DEBUG");
        assert_eq!(step["cat"], module_path!());
    }
    for event in &instants {
        assert_eq!(event["name"], "did step");
        assert_eq!(event["s"], "t");
        let owners: Vec<_> = steps.iter().filter(|s| inside(event, s)).collect();
        assert_eq!(owners.len(), 1, "event {event} in steps {owners:?}");
        assert_eq!(owners[0]["args"]["step"], event["args"]["step"]);
    }
    // Per thread, the jobs do not overlap and carry the thread's number.
    let mut per_thread: HashMap<u64, Vec<(f64, f64)>> = HashMap::new();
    for job in &jobs {
        per_thread.entry(job["tid"].as_u64().unwrap()).or_default().push(range(job));
    }
    assert_eq!(per_thread.len(), 4);
    for ranges in per_thread.values_mut() {
        ranges.sort_by(|a, b| a.0.total_cmp(&b.0));
        assert!(ranges.windows(2).all(|w| w[0].1 <= w[1].0), "{ranges:?}");
    }
}

/// What a step does, the step itself, and the kinds of the records the
/// file holds after it.
type Step<'a> = (&'static str, &'a dyn Fn(), &'static [&'static str]);

/// The kinds (`ph`) of the records, in order.
fn kinds(records: &[Value]) -> Vec<&str> {
    records.iter().map(|r| r["ph"].as_str().unwrap()).collect()
}

#[test]
fn a_file_is_a_json_array_after_every_record_while_its_subscriber_lives() {
    let path = temp_path("live");
    let trace = std::sync::Arc::new(TraceFile::create(&path).unwrap());
    let keep = trace.clone();
    let read = || parse(&std::fs::read_to_string(&path).unwrap());
    vantel::with_default(trace, || {
        assert_eq!(read(), Vec::<Value>::new(), "a new file is an empty array");
        // Each step, then every record the file holds so far. A span still
        // open is not in the file; the program could end at any step, with
        // the subscriber never dropped (as a global default never is).
        let open = vantel::info_span!("still open");
        let steps: [Step<'_>; 4] = [
            ("an event, after the thread's name", &|| vantel::info!(n = 1, "first"), &["M", "i"]),
            ("a span closed", &|| vantel::info_span!("done", n = 2).in_scope(|| {}), &["M", "i", "X"]),
            ("an event inside a span still open", &|| open.in_scope(|| vantel::info!("inside")), &["M", "i", "X", "i"]),
            (
                "another thread",
                &|| {
                    let keep = keep.clone();
                    std::thread::Builder::new()
                        .name("other".into())
                        .spawn(move || vantel::with_default(keep, || vantel::warn!("there")))
                        .unwrap()
                        .join()
                        .unwrap();
                },
                &["M", "i", "X", "i", "M", "i"],
            ),
        ];
        for (what, step, want) in steps {
            step();
            let records = read();
            assert_eq!(kinds(&records), want, "after {what}");
        }
        let records = read();
        assert_eq!(records[1]["args"]["n"], 1);
        assert_eq!(records[2]["args"]["n"], 2);
        assert_eq!(records[4]["args"]["name"], "other");
        assert_eq!(records[5]["name"], "there");
        drop(open);
        assert_eq!(kinds(&read()), ["M", "i", "X", "i", "M", "i", "X"]);
        assert_eq!(read()[6]["name"], "still open");
    });
    // Dropping the subscriber adds nothing: the file was closed all along.
    let before = std::fs::read_to_string(&path).unwrap();
    drop(keep);
    assert_eq!(std::fs::read_to_string(&path).unwrap(), before);
    assert!(before.ends_with("}\n]\n"), "{before}");
    std::fs::remove_file(&path).unwrap();
}

/// A writer that appends to a shared buffer, and refuses every write while
/// `refuse` is set.
#[derive(Clone, Default)]
struct Shared {
    bytes: std::sync::Arc<std::sync::Mutex<Vec<u8>>>,
    refuse: std::sync::Arc<std::sync::atomic::AtomicBool>,
}

impl std::io::Write for Shared {
    fn write(&mut self, buf: &[u8]) -> std::io::Result<usize> {
        if self.refuse.load(std::sync::atomic::Ordering::SeqCst) {
            return Err(std::io::ErrorKind::Other.into());
        }
        self.bytes.lock().unwrap().extend_from_slice(buf);
        Ok(buf.len())
    }
    fn flush(&mut self) -> std::io::Result<()> {
        Ok(())
    }
}

impl Shared {
    fn text(&self) -> String {
        String::from_utf8(self.bytes.lock().unwrap().clone()).unwrap()
    }
}

#[test]
fn a_writer_is_closed_when_the_subscriber_is_dropped_and_skips_what_it_refused() {
    let out = Shared::default();
    let trace = TraceFile::to_writer(out.clone());
    vantel::with_default(trace, || {
        // Refused: the thread's name and the event are lost, and the next
        // record is the first one the writer holds.
        out.refuse.store(true, std::sync::atomic::Ordering::SeqCst);
        vantel::info!("lost");
        out.refuse.store(false, std::sync::atomic::Ordering::SeqCst);
        vantel::info!("kept");
        vantel::info_span!("span").in_scope(|| {});
        // A writer cannot be written over: until the subscriber is
        // dropped, the array is not closed.
        let text = out.text();
        assert!(!text.trim_end().ends_with(']'), "{text}");
        let records = parse(&format!("{text}]"));
        assert_eq!(kinds(&records), ["M", "i", "X"]);
        assert_eq!(records[1]["name"], "kept");
    });
    let text = out.text();
    assert!(text.ends_with("}\n]\n"), "{text}");
    assert_eq!(kinds(&parse(&text)), ["M", "i", "X"]);
    // With no record, the array is empty.
    let out = Shared::default();
    drop(TraceFile::to_writer(out.clone()));
    assert_eq!(parse(&out.text()), Vec::<Value>::new());
}
