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

#[test]
fn a_file_cut_short_reads_up_to_its_last_record() {
    let path = temp_path("cut");
    let trace = std::sync::Arc::new(TraceFile::create(&path).unwrap());
    let keep = trace.clone();
    vantel::with_default(trace, || {
        vantel::info_span!("done", n = 1).in_scope(|| vantel::info!("e"));
        let _open = vantel::info_span!("still open").entered();
        // The program dies here: what is on disk is all there is.
        let text = std::fs::read_to_string(&path).unwrap();
        assert!(!text.trim_end().ends_with(']'));
        let records = parse(&format!("{}]", text.trim_end()));
        let kinds: Vec<&str> = records.iter().map(|r| r["ph"].as_str().unwrap()).collect();
        assert_eq!(kinds, ["M", "i", "X"]);
        assert_eq!(records[2]["args"]["n"], 1);
    });
    drop(keep);
    let records = parse(&std::fs::read_to_string(&path).unwrap());
    assert_eq!(records.last().unwrap()["name"], "still open");
    std::fs::remove_file(&path).unwrap();
}
