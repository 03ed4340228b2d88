//! `capture::run` sees what the closure's work does on other threads: tokio
//! tasks on a multi-threaded runtime that carry a span made in the capture,
//! threads that enter such a span, threads started with `capture::spawn`,
//! futures wrapped with `capture::carry`;
//! and captures running at the same time each see only their own work.

use std::sync::{Arc, Barrier};

use vantel::capture::{self, Captured};
use vantel::{info, info_span, instrument, Instrument};
use vantel_e2e::yield_now;

fn thread_name() -> String {
    std::thread::current().name().unwrap_or("<unnamed>").to_owned()
}

#[instrument]
async fn fetch(id: u32) -> u32 {
    // Resumed by whichever worker polls next.
    yield_now().await;
    info!(thread = thread_name(), "fetched");
    id * 2
}

/// A service on a multi-threaded runtime: `tasks` instrumented requests
/// spawned from inside a span made here, one task instrumented with
/// another span, and one bare task that carries no span.
fn serve(label: &'static str, tasks: u32) -> u32 {
    let runtime = tokio::runtime::Builder::new_multi_thread().worker_threads(4).thread_name("worker").build().unwrap();
    runtime.block_on(async {
        let request = info_span!("request", label);
        let handles: Vec<_> = request.in_scope(|| (0..tasks).map(|i| tokio::spawn(fetch(i).in_current_span())).collect());
        let audit = tokio::spawn(async { info!(thread = thread_name(), "audited") }.instrument(info_span!("audit", label)));
        tokio::spawn(async { info!("outside any span") }).await.unwrap();
        let carried = tokio::spawn(capture::carry(async move { info!(thread = thread_name(), label, "carried") }));
        audit.await.unwrap();
        carried.await.unwrap();
        let mut sum = 0;
        for handle in handles {
            sum += handle.await.unwrap();
        }
        sum
    })
}

/// Checks what one capture of `serve(label, tasks)` saw.
fn check_service(c: &Captured, label: &str, tasks: u32) {
    let request = c.span("request");
    assert_eq!(request.field("label"), Some(label));
    let fetches = c.spans_named("fetch");
    assert_eq!(fetches.len(), tasks as usize, "{:?}", c.spans);
    let mut ids: Vec<u32> = fetches.iter().map(|s| s.field("id").unwrap().parse().unwrap()).collect();
    ids.sort_unstable();
    assert_eq!(ids, (0..tasks).collect::<Vec<_>>());
    for fetch in &fetches {
        assert_eq!(fetch.parent, Some(request.index), "made on a worker, inside the request");
        assert!(fetch.closed && !fetch.panicked);
        let events = c.events_in(fetch);
        assert_eq!(events.len(), 1, "{events:?}");
        assert_eq!(events[0].field("thread"), Some("worker"));
    }
    let audit = c.span("audit");
    assert_eq!(audit.field("label"), Some(label));
    assert_eq!(c.events_in(audit)[0].field("thread"), Some("worker"));
    let carried: Vec<_> = c.events.iter().filter(|e| e.field("message") == Some("carried")).collect();
    assert_eq!(carried.len(), 1);
    assert_eq!((carried[0].field("label"), carried[0].field("thread"), carried[0].span), (Some(label), Some("worker"), None));
    // The bare task carries nothing of the capture: it is not seen.
    assert!(c.events.iter().all(|e| e.field("message") != Some("outside any span")));
    assert_eq!(c.events.len(), tasks as usize + 2);
}

#[test]
fn a_capture_sees_tokio_tasks_on_worker_threads() {
    let (sum, c) = capture::run(|| serve("only", 16));
    assert_eq!(sum, (0..16).map(|i| i * 2).sum());
    check_service(&c, "only", 16);
}

#[tokio::test(flavor = "multi_thread", worker_threads = 4)]
async fn a_capture_around_a_multi_threaded_tokio_test() {
    let test_thread = thread_name();
    let (sum, c) = capture::run_async(async {
        let request = info_span!("request");
        let handles: Vec<_> = request.in_scope(|| (0..16).map(|i| tokio::spawn(fetch(i).in_current_span())).collect());
        let mut sum = 0;
        for handle in handles {
            sum += handle.await.unwrap();
        }
        // A bare task: not captured.
        tokio::spawn(async { info!("outside any span") }).await.unwrap();
        sum
    })
    .await;
    assert_eq!(sum, (0..16).map(|i| i * 2).sum());
    let request = c.span("request");
    let fetches = c.spans_named("fetch");
    assert_eq!(fetches.len(), 16);
    assert!(fetches.iter().all(|f| f.parent == Some(request.index) && f.closed));
    assert_eq!(c.events.len(), 16, "{:?}", c.events);
    for event in &c.events {
        assert!(event.field("thread").is_some_and(|t| t != test_thread), "{event:?}");
    }
}

#[instrument]
async fn fails(id: u32) {
    yield_now().await;
    panic!("request {id} failed");
}

#[test]
fn a_task_that_panics_on_a_worker_closes_its_span_as_ended_by_the_panic() {
    let ((), c) = capture::run(|| {
        let runtime = tokio::runtime::Builder::new_multi_thread().worker_threads(2).build().unwrap();
        runtime.block_on(async {
            let request = info_span!("request");
            let task = request.in_scope(|| tokio::spawn(fails(7).in_current_span()));
            assert!(task.await.unwrap_err().is_panic());
        })
    });
    let fails = c.span("fails");
    assert_eq!(fails.parent, Some(c.span("request").index));
    assert!(fails.closed && fails.panicked);
    assert_eq!(fails.panic_message.as_deref(), Some("request 7 failed"));
    assert!(!c.span("request").panicked);
}

#[test]
fn captures_at_the_same_time_see_only_their_own_work() {
    let labels = ["a", "b", "c", "d"];
    let start = Arc::new(Barrier::new(labels.len()));
    let runs: Vec<_> = labels
        .into_iter()
        .map(|label| {
            let start = start.clone();
            std::thread::spawn(move || {
                capture::run(|| {
                    start.wait();
                    serve(label, 8)
                })
            })
        })
        .collect();
    for (label, run) in labels.into_iter().zip(runs) {
        let (_, c) = run.join().unwrap();
        check_service(&c, label, 8);
        assert_eq!(c.spans_named("request").len(), 1, "{label}: {:?}", c.spans);
    }
}

#[test]
fn threads_are_captured_inside_a_span_of_the_capture_or_through_capture_spawn() {
    let ((), c) = capture::run(|| {
        let job = info_span!("job");
        let worker = job.clone();
        std::thread::spawn(move || {
            let _entered = worker.entered();
            info!("in the job");
            let _step = info_span!("step").entered();
            assert_eq!(vantel::Span::current().metadata().map(|m| m.name()), Some("step"));
            info!("in a step");
        })
        .join()
        .unwrap();
        std::thread::spawn(|| info!("outside any span")).join().unwrap();
        capture::spawn(|| {
            info!("through capture::spawn");
            std::thread::spawn(|| info!("its own plain thread")).join().unwrap();
        })
        .join()
        .unwrap();
        // Once the span is exited there, the worker is back to what it had.
        let after = job.clone();
        std::thread::spawn(move || {
            after.in_scope(|| info!("entered again"));
            info!("exited");
        })
        .join()
        .unwrap();
    });
    let seen: Vec<(&str, Option<&str>)> =
        c.events.iter().map(|e| (e.field("message").unwrap(), e.span.map(|i| c.spans[i].name))).collect();
    assert_eq!(
        seen,
        [
            ("in the job", Some("job")),
            ("in a step", Some("step")),
            ("through capture::spawn", None),
            ("entered again", Some("job")),
        ]
    );
    assert_eq!(c.span("step").parent, Some(c.span("job").index));
}
