//! Export `vantel` spans to a trace backend (Jaeger, or any OpenTelemetry
//! collector) over OTLP/HTTP.
//!
//! [`Exporter`] is a [`vantel::Subscriber`]: every span becomes an OTLP span
//! with a random 128-bit trace id and 64-bit span id, its parent (the
//! current span, or `parent:`), start and end times, the target as its
//! instrumentation scope, code location attributes, its fields as typed
//! attributes, its events (with their time and fields) and its
//! `follows_from` links. An event with an `error` field, as
//! `#[instrument(err)]` emits, marks the span as failed with that message.
//! Fields named `otel.name` and `otel.kind` (`server`, `client`,
//! `producer`, `consumer`, `internal`) set the span's name and kind.
//!
//! Closed spans go through a queue bounded in spans and in bytes to a
//! background thread that sends them in batches (protobuf by default, JSON on request, gzip
//! optional) and retries with backoff while the collector is unreachable
//! or answers 429, 502, 503 or 504. The application's threads never wait
//! for the network; spans that do not fit in the queue are dropped and
//! counted ([`Exporter::dropped`]).
//!
//! Alone, the exporter is installed with [`vantel::set_global_default`];
//! next to the console, through `vantel::subscriber::Fanout`:
//!
//! ```
//! # fn main() -> Result<(), Box<dyn std::error::Error>> {
//! let exporter = vantel_otlp::Exporter::builder().service_name("shop").build()?;
//! let console = vantel::fmt::builder().with_writer(std::io::sink()).build();
//! let both = vantel::subscriber::Fanout::new().with(exporter.clone()).with(console);
//! vantel::with_default(both, || vantel::info_span!("order").in_scope(|| vantel::info!("to both")));
//! exporter.shutdown_timeout(std::time::Duration::from_millis(100));
//! # Ok(())
//! # }
//! ```
//!
//! [`propagation`] carries traces across processes with W3C `traceparent`
//! and `tracestate` headers.
//!
//! # Example
//!
//! ```no_run
//! use vantel::instrument;
//!
//! #[instrument(err)]
//! fn load(id: u32) -> Result<u32, String> {
//!     if id == 0 { Err("no such id".into()) } else { Ok(id * 2) }
//! }
//!
//! fn main() -> Result<(), vantel_otlp::ConfigError> {
//!     // Reads OTEL_EXPORTER_OTLP_ENDPOINT, OTEL_SERVICE_NAME, ... (default
//!     // endpoint: http://127.0.0.1:4318/v1/traces); dropping the guard
//!     // sends what is left.
//!     let _otlp = vantel_otlp::init()?;
//!     let _ = load(0);
//!     load(21).ok();
//!     Ok(())
//! }
//! ```
//!
//! With explicit settings, and a handle kept to read the counters:
//!
//! ```
//! use std::time::Duration;
//!
//! let exporter = vantel_otlp::Exporter::builder()
//!     .endpoint("http://127.0.0.1:4318/v1/traces")
//!     .service_name("checkout")
//!     .resource_attribute("deployment.environment", "staging")
//!     .header("x-api-key", "secret")
//!     .batch_size(256)
//!     .flush_interval(Duration::from_millis(200))
//!     .queue_capacity(4096)
//!     .timeout(Duration::from_secs(3))
//!     .build()?;
//! vantel::with_default(exporter.clone(), || {
//!     let _span = vantel::info_span!("checkout", items = 3).entered();
//!     vantel::info!(total = 12.5, "priced");
//! });
//! exporter.shutdown_timeout(Duration::from_millis(300));
//! println!("sent {}, dropped {}", exporter.exported(), exporter.dropped());
//! # Ok::<(), vantel_otlp::ConfigError>(())
//! ```

#![warn(missing_docs)]

mod config;
mod data;
mod exporter;
mod ids;
mod json;
mod limits;
pub mod propagation;
#[doc(hidden)]
pub mod proto;
mod queue;
mod store;
mod transport;
mod worker;

pub use config::{ConfigError, Protocol, DEFAULT_ENDPOINT};
pub use exporter::{Builder, Exporter, SHUTDOWN_TIMEOUT};

/// Keeps the exporter that [`init`] installed; dropping it sends the spans
/// still queued (within [`SHUTDOWN_TIMEOUT`]) and stops the export thread.
#[must_use = "dropping the guard shuts the exporter down"]
#[derive(Debug)]
pub struct Guard {
    exporter: Exporter,
}

impl Guard {
    /// The installed exporter (for its counters, or to flush).
    pub fn exporter(&self) -> &Exporter {
        &self.exporter
    }
}

impl Drop for Guard {
    fn drop(&mut self) {
        self.exporter.shutdown();
    }
}

/// Configures an exporter from the standard `OTEL_*` environment variables
/// (see [`Builder::from_env`]), installs it as the global subscriber, and
/// returns the guard that shuts it down.
///
/// Fails when a variable is malformed, or when a global subscriber is
/// already installed.
pub fn init() -> Result<Guard, ConfigError> {
    let exporter = Exporter::builder().from_env().build()?;
    if vantel::set_global_default(exporter.clone()).is_err() {
        exporter.shutdown_timeout(std::time::Duration::ZERO);
        return Err(ConfigError::new("a global subscriber is already installed"));
    }
    Ok(Guard { exporter })
}
