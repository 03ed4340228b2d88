//! Console output: run with `VANTEL_LOG=debug cargo run -p vantel --example fmt_console`.

use vantel::{debug, error, info, info_span, warn, Instrument};

#[derive(Debug)]
struct Request {
    path: &'static str,
    retries: u8,
}

fn handle(req: &Request) -> Result<usize, String> {
    let span = info_span!("handle", path = req.path, req = ?req, status = vantel::field::Empty);
    let _guard = span.enter();
    debug!(retries = req.retries, "looking up {}", req.path);
    if req.retries > 2 {
        span.record("status", 503u16);
        warn!("too many retries");
        return Err("unavailable".to_string());
    }
    span.record("status", 200u16);
    Ok(req.path.len())
}

fn main() {
    vantel::fmt::builder().from_env().with_span_close(true).init();
    info!(version = env!("CARGO_PKG_VERSION"), "starting");
    for (path, retries) in [("/index", 0), ("/slow", 3)] {
        match handle(&Request { path, retries }) {
            Ok(n) => info!(bytes = n, "served"),
            Err(e) => error!(error = %e),
        }
    }
    // A future with a span, polled by hand: every poll runs inside the span.
    let fut = async { info!("inside the task") }.instrument(info_span!("task", id = 1));
    let waker = std::task::Waker::from(std::sync::Arc::new(NoWake));
    let mut fut = std::pin::pin!(fut);
    let _ = fut.as_mut().poll(&mut std::task::Context::from_waker(&waker));
}

struct NoWake;
impl std::task::Wake for NoWake {
    fn wake(self: std::sync::Arc<Self>) {}
}

use std::future::Future as _;
