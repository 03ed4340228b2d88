//! The code shapes that `#[instrument]` writes, written out by hand: they
//! must compile and behave as the attribute expects.

#![deny(warnings)]

use vantel::{capture, Level};

#[derive(Debug)]
struct Failure;
impl std::fmt::Display for Failure {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.write_str("it failed")
    }
}

// The synchronous body with an error event, as generated for
// `#[instrument(err, follows_from = causes)] fn load(a: u32, b: Vec<u8>, causes: ..)`.
fn load(a: u32, b: Vec<u8>, causes: &[vantel::Id]) -> Result<u8, Failure> {
    #[allow(clippy::suspicious_else_formatting)]
    {
        let __vantel_attr_span;
        let __vantel_attr_guard;
        if ::vantel::level_enabled!(::vantel::Level::DEBUG)
            || ::vantel::if_log_enabled!(::vantel::Level::DEBUG, { true } else { false })
        {
            __vantel_attr_span = ::vantel::span!(target: module_path!(), ::vantel::Level::DEBUG, "load", a = a, b = ::vantel::field::debug(&b),);
            for cause in causes {
                __vantel_attr_span.follows_from(cause);
            }
            __vantel_attr_guard = __vantel_attr_span.enter();
        }
        #[warn(clippy::suspicious_else_formatting)]
        {
            #[allow(clippy::redundant_closure_call)]
            match (move || {
                ::vantel::info!("working");
                if a == 0 { Err(Failure) } else { Ok(b.len() as u8) }
            })() {
                #[allow(clippy::unit_arg)]
                Ok(x) => {
                    ::vantel::event!(target: module_path!(), ::vantel::Level::DEBUG, return = ?x);
                    Ok(x)
                }
                Err(e) => {
                    ::vantel::event!(target: module_path!(), ::vantel::Level::ERROR, error = %e);
                    Err(e)
                }
            }
        }
    }
}

#[test]
fn synchronous_template_records_span_events_and_causes() {
    let ((), c) = capture::run(|| {
        let cause = vantel::info_span!("cause");
        let ids = [cause.id().unwrap()];
        assert_eq!(load(2, vec![1, 2, 3], &ids).ok(), Some(3));
        assert!(load(0, vec![], &[]).is_err());
    });
    let loads = c.spans_named("load");
    assert_eq!(loads.len(), 2);
    assert_eq!(loads[0].field("a"), Some("2"));
    assert_eq!(loads[0].field("b"), Some("[1, 2, 3]"));
    assert_eq!(loads[0].follows_from, [c.span("cause").index]);
    assert_eq!((loads[0].entered, loads[0].closed), (1, true));
    let first: Vec<_> = c.events_in(loads[0]).iter().map(|e| e.fields.clone()).collect();
    assert_eq!(first[1], [("return".to_string(), "3".to_string())]);
    let second = c.events_in(loads[1]);
    assert_eq!(second[1].level, Level::ERROR);
    assert_eq!(second[1].field("error"), Some("it failed"));
}

#[test]
fn synchronous_template_with_the_level_disabled_creates_nothing() {
    let ((), c) = capture::Capture::new().max_level(Level::INFO).run(|| {
        assert!(load(0, vec![], &[]).is_err());
    });
    assert!(c.spans.is_empty());
    let fields: Vec<_> = c.events.iter().map(|e| (e.span, e.fields[0].0.as_str())).collect();
    assert_eq!(fields, [(None, "message"), (None, "error")]);
}
