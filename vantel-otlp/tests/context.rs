//! Which trace a span joins, read back through `propagation::current()`:
//! no collector needed.

use std::time::Duration;
use vantel_otlp::propagation::{self, SpanContext};
use vantel_otlp::Exporter;

fn current() -> SpanContext {
    propagation::current().expect("a span is entered")
}

#[test]
fn spans_join_their_parents_trace_or_start_one() {
    // Nothing is sent: the collector's address is only needed for building.
    let exp = Exporter::builder().endpoint("http://127.0.0.1:9/v1/traces").build().unwrap();
    let remote = SpanContext::from_traceparent("00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01", "k=v").unwrap();
    vantel::with_default(exp.clone(), || {
        assert_eq!(propagation::current(), None);
        let (a, b) = (vantel::info_span!("a"), vantel::info_span!("b"));
        let (ta, tb) = (a.in_scope(current), b.in_scope(current));
        assert_ne!(ta.trace_id(), tb.trace_id(), "each root starts a trace");
        assert_ne!(ta.span_id(), tb.span_id());

        a.in_scope(|| {
            let child = vantel::info_span!("child").in_scope(current);
            assert_eq!(child.trace_id(), ta.trace_id());
            assert_ne!(child.span_id(), ta.span_id());
            let adopted = vantel::info_span!(parent: &b, "adopted").in_scope(current);
            assert_eq!(adopted.trace_id(), tb.trace_id(), "an explicit parent wins over the current span");
            // Leaving a child puts its parent back as the current span.
            assert_eq!(current(), ta);
        });

        let _attached = remote.clone().attach();
        assert_eq!(current(), remote, "with no span entered, the attached context is current");
        let server = vantel::info_span!("server");
        let cx = server.in_scope(current);
        assert_eq!(cx.trace_id(), remote.trace_id(), "a contextual root continues the remote trace");
        assert_eq!(cx.trace_state(), "k=v");
        assert_ne!(cx.span_id(), remote.span_id());
        let fresh = vantel::info_span!(parent: None, "fresh").in_scope(current);
        assert_ne!(fresh.trace_id(), remote.trace_id(), "`parent: None` starts a trace of its own");
        let mut headers = std::collections::HashMap::new();
        assert!(server.in_scope(|| propagation::inject(&mut headers)));
        assert_eq!(propagation::extract(&headers), Some(cx));
    });
    exp.shutdown_timeout(Duration::ZERO);
}

#[test]
fn two_exporters_keep_their_own_spans() {
    let one = Exporter::builder().endpoint("http://127.0.0.1:9/v1/traces").build().unwrap();
    let two = Exporter::builder().endpoint("http://127.0.0.1:9/v1/traces").build().unwrap();
    let outer = vantel::with_default(one.clone(), || vantel::info_span!("outer"));
    let (o, i) = outer.in_scope(|| {
        let o = current();
        // Another exporter's span inside: a new trace there, current while entered.
        let i = vantel::with_default(two.clone(), || vantel::info_span!("inner").in_scope(current));
        assert_eq!(current(), o);
        (o, i)
    });
    assert_ne!(o.trace_id(), i.trace_id());
    assert_eq!(propagation::current(), None);
    one.shutdown_timeout(Duration::ZERO);
    two.shutdown_timeout(Duration::ZERO);
}

#[test]
fn the_sampling_decision_is_made_at_the_root_and_passed_on() {
    const UNSAMPLED: &str = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-00";
    const SAMPLED: &str = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
    use vantel_otlp::Sampler;
    // (sampler, remote parent, whether the trace is exported)
    let cases: &[(Sampler, Option<&str>, bool)] = &[
        (Sampler::AlwaysOff, None, false),
        (Sampler::AlwaysOff, Some(SAMPLED), false),
        (Sampler::AlwaysOn, Some(UNSAMPLED), true),
        (Sampler::ParentBasedAlwaysOn, None, true),
        (Sampler::ParentBasedAlwaysOn, Some(UNSAMPLED), false),
        (Sampler::ParentBasedAlwaysOff, Some(SAMPLED), true),
        (Sampler::ParentBasedAlwaysOff, None, false),
        (Sampler::ParentBasedTraceIdRatio(0.0), Some(SAMPLED), true),
        (Sampler::TraceIdRatio(0.0), Some(SAMPLED), false),
    ];
    for (sampler, remote, sampled) in cases {
        let what = format!("{sampler:?} under {remote:?}");
        let exp = Exporter::builder().endpoint("http://127.0.0.1:9/v1/traces").sampler(*sampler).build().unwrap();
        let remote = remote.map(|tp| SpanContext::from_traceparent(tp, "").unwrap());
        let (root, child, injected) = vantel::with_default(exp.clone(), || {
            let _attached = remote.clone().map(SpanContext::attach);
            vantel::info_span!("root", n = 1).in_scope(|| {
                let root = current();
                vantel::info!("inside");
                vantel::info_span!("child").in_scope(|| {
                    vantel::Span::current().record("n", 2);
                    let mut headers = Vec::new();
                    assert!(propagation::inject(&mut headers), "{what}");
                    (root, current(), propagation::extract(&headers).unwrap())
                })
            })
        });
        assert_eq!((root.is_sampled(), child.is_sampled()), (*sampled, *sampled), "{what}");
        assert_eq!(child.trace_id(), root.trace_id(), "{what}");
        if let Some(remote) = &remote {
            assert_eq!(root.trace_id(), remote.trace_id(), "{what}");
        }
        // The context goes on, with the decision in its flag.
        assert_eq!(injected, child, "{what}");
        assert_eq!(injected.traceparent().ends_with("-01"), *sampled, "{what}");
        // An unsampled trace queues nothing: the flush has nothing to send.
        if !sampled {
            assert!(exp.flush(Duration::from_secs(1)), "{what}");
            assert_eq!((exp.exported(), exp.dropped(), exp.failed()), (0, 0, 0), "{what}");
        }
        exp.shutdown_timeout(Duration::ZERO);
    }
}

#[test]
fn an_unsampled_trace_is_current_wherever_its_spans_are_entered() {
    let exp = Exporter::builder().endpoint("http://127.0.0.1:9/v1/traces").sampler(vantel_otlp::Sampler::AlwaysOff).build().unwrap();
    vantel::with_default(exp.clone(), || {
        let root = vantel::info_span!("root");
        let (trace, child) = root.in_scope(|| (current(), vantel::info_span!("child")));
        assert!(!trace.is_sampled());
        // Entered on a thread where its root is not: still the trace's
        // context, through nesting, until the last of them is exited.
        std::thread::scope(|s| {
            s.spawn(|| {
                vantel::with_default(exp.clone(), || {
                    assert_eq!(propagation::current(), None);
                    child.in_scope(|| {
                        assert_eq!(current(), trace);
                        let grandchild = vantel::info_span!(parent: &child, "grandchild");
                        assert!(!grandchild.is_disabled());
                        grandchild.in_scope(|| assert_eq!(current(), trace));
                        assert_eq!(current(), trace, "the child is still entered");
                    });
                    assert_eq!(propagation::current(), None);
                })
            });
        });
        // Inside the root on this thread, and out of it.
        root.in_scope(|| {
            child.in_scope(|| assert_eq!(current(), trace));
            assert_eq!(current(), trace);
        });
        assert_eq!(propagation::current(), None);
    });
    exp.shutdown_timeout(Duration::ZERO);
}
