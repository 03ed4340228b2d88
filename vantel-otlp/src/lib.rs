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
//! `producer`, `consumer`, `internal`) set the span's name and kind, and
//! `otel.status_code` (`ok`, `error`, `unset`) with `otel.status_description`
//! its status, also when recorded later; these are not sent as attributes.
//! A span that ended by a panic has status error and an `exception` event
//! with the panic message (`exception.message`). An event is named by its
//! message; one without a message by `#[instrument(ret)]` is named `return`,
//! one with an `error` field `exception`.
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
//! Or in one call, with every `VANTEL_*` variable of the console applied,
//! [`init_with_console`]. Calling `vantel::fmt::init()` and then [`init`]
//! fails (a global subscriber is already installed) with a message naming
//! it.
//!
//! [`propagation`] carries traces across processes with W3C `traceparent`
//! and `tracestate` headers; the sampled flag goes with them.
//!
//! # Sampling
//!
//! A trace is sampled or not once, where it enters the process (a span
//! without a local parent), by the [`Sampler`] (`OTEL_TRACES_SAMPLER`,
//! default `parentbased_always_on`: a remote caller's decision holds, new
//! traces are all kept); the spans under it keep that decision. The ratio
//! samplers decide from the trace id, so every service of a trace decides
//! alike. An unsampled span is not exported and keeps nothing: its events
//! and values are not even read, nothing is allocated or queued, but its
//! context is propagated, with the sampled flag cleared.
//!
//! # Which spans: one filter for every output
//!
//! The exporter takes the same directives as the console
//! ([`vantel::filter`]): by default `info`; from the environment
//! `VANTEL_OTLP_LOG` if set, else `VANTEL_LOG`, else `RUST_LOG`; or
//! [`Builder::filter`] / [`Builder::max_level`] (which only
//! `VANTEL_OTLP_LOG` overrides).
//!
//! # Environment
//!
//! [`init`] and [`Builder::from_env`] read:
//!
//! | variable | meaning | default |
//! |---|---|---|
//! | `OTEL_EXPORTER_OTLP_ENDPOINT` | base URL; `/v1/traces` is appended | `http://127.0.0.1:4318` |
//! | `OTEL_EXPORTER_OTLP_TRACES_ENDPOINT` | the full traces URL (wins) | |
//! | `OTEL_EXPORTER_OTLP_HEADERS`, `..._TRACES_HEADERS` | `key=value,...`, percent-escaped; the traces form wins per key | |
//! | `OTEL_EXPORTER_OTLP_PROTOCOL`, `..._TRACES_PROTOCOL` | `http/protobuf` or `http/json` | `http/protobuf` |
//! | `OTEL_EXPORTER_OTLP_COMPRESSION`, `..._TRACES_COMPRESSION` | `gzip` or `none` | `none` |
//! | `OTEL_EXPORTER_OTLP_TIMEOUT`, `..._TRACES_TIMEOUT` | one request's time limit, in ms | 10000 |
//! | `OTEL_SERVICE_NAME`, `OTEL_RESOURCE_ATTRIBUTES` | the resource | `unknown_service:{program}` |
//! | `OTEL_TRACES_SAMPLER`, `OTEL_TRACES_SAMPLER_ARG` | the [`Sampler`]; the ratio from 0 to 1 | `parentbased_always_on`, 1 |
//! | `OTEL_BSP_SCHEDULE_DELAY` | longest wait of a closed span for its batch, in ms | 1000 |
//! | `OTEL_BSP_MAX_QUEUE_SIZE` | spans waiting to be sent; more are dropped and counted | 8192 |
//! | `OTEL_BSP_MAX_EXPORT_BATCH_SIZE` | spans per request (at most the queue size) | 512 |
//! | `OTEL_BSP_EXPORT_TIMEOUT` | caps the request time limit, in ms | |
//! | `OTEL_SPAN_EVENT_COUNT_LIMIT`, `OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT` | events, attributes kept per span (also at most 1 MiB of each); more are dropped and counted in the span | 128 |
//! | `OTEL_SDK_DISABLED` | `true`: [`init`] installs nothing (said once on standard error) | `false` |
//! | `VANTEL_OTLP_LOG`, else `VANTEL_LOG`, else `RUST_LOG` | filter directives | `info` |
//!
//! A malformed value is an error from [`init`] and [`Builder::build`]; a
//! bad filter directive is reported once on standard error and skipped.
//!
//! # Shutdown
//!
//! Dropping the [`Guard`] (or [`Exporter::shutdown`]) sends what is queued
//! within [`SHUTDOWN_TIMEOUT`] (5 s). When the collector cannot be reached
//! (connection refused, or the last attempts timed out), shutdown makes one
//! last attempt and, refused again, drops what is left at once (counted in
//! [`Exporter::dropped`]): the exit then takes about one connection attempt,
//! at most one request timeout, never the whole shutdown timeout.
//!
//! # OTLP over HTTP, not gRPC
//!
//! The exporter speaks OTLP/HTTP (protobuf or JSON), the transport the
//! OpenTelemetry project recommends by default, which every major
//! backend accepts. OTLP over gRPC is not offered: it would need a gRPC
//! stack, which this crate does not take on as a dependency. Point the
//! exporter at the OTLP/HTTP port: for Jaeger and for
//! the OpenTelemetry Collector (its `otlp` receiver with the `http`
//! protocol) that is `http://{host}:4318/v1/traces`
//! (`OTEL_EXPORTER_OTLP_ENDPOINT=http://{host}:4318`), not the gRPC port 4317.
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

mod closed;
mod config;
mod data;
mod exporter;
mod ids;
mod json;
mod limits;
mod open;
pub mod propagation;
#[doc(hidden)]
pub mod proto;
mod queue;
mod sampling;
mod store;
mod transport;
mod worker;

pub use config::{ConfigError, Protocol, DEFAULT_ENDPOINT};
pub use exporter::{Builder, Exporter, SHUTDOWN_TIMEOUT};
pub use sampling::Sampler;

/// Keeps the exporter that [`init`] installed; dropping it sends the spans
/// still queued (within [`SHUTDOWN_TIMEOUT`]) and stops the export thread.
#[must_use = "dropping the guard shuts the exporter down"]
#[derive(Debug)]
pub struct Guard {
    /// `None` when `OTEL_SDK_DISABLED=true` left the exporter out.
    exporter: Option<Exporter>,
}

impl Guard {
    /// The installed exporter (for its counters, or to flush); `None` when
    /// `OTEL_SDK_DISABLED=true` turned the export off.
    pub fn exporter(&self) -> Option<&Exporter> {
        self.exporter.as_ref()
    }
}

impl Drop for Guard {
    fn drop(&mut self) {
        if let Some(exporter) = &self.exporter {
            exporter.shutdown();
        }
    }
}

/// The exporter the environment asks for, or `None` when
/// `OTEL_SDK_DISABLED=true`, which is said once on standard error.
fn exporter_from_env() -> Result<Option<Exporter>, ConfigError> {
    let builder = Exporter::builder().from_env();
    if builder.is_disabled() {
        vantel::fmt::report_once("OTEL_SDK_DISABLED=true: vantel-otlp exports nothing".to_owned());
        return Ok(None);
    }
    let exporter = builder.build()?;
    // So that a span ended by a panic is exported with the panic's message.
    vantel::fmt::install_panic_hook();
    Ok(Some(exporter))
}

/// Installs `subscriber` as the global one; on failure stops `exporter`
/// and names the one call that sets up both outputs.
fn install(subscriber: impl vantel::Subscriber, exporter: Option<&Exporter>) -> Result<(), ConfigError> {
    if vantel::set_global_default(subscriber).is_ok() {
        return Ok(());
    }
    if let Some(exporter) = exporter {
        exporter.shutdown_timeout(std::time::Duration::ZERO);
    }
    Err(ConfigError::new(
        "a global subscriber is already installed (by vantel::fmt::init() or another call); for the console \
         and the exporter together, call vantel_otlp::init_with_console() alone instead",
    ))
}

/// Configures an exporter from the standard `OTEL_*` environment variables
/// (see [`Builder::from_env`]), installs it as the global subscriber, and
/// returns the guard that shuts it down; also installs
/// [`vantel::fmt::install_panic_hook`], so that spans ended by a panic carry
/// its message. With `OTEL_SDK_DISABLED=true` it installs nothing and
/// returns a guard that does nothing.
///
/// Fails when a variable is malformed, or when a global subscriber is
/// already installed (for the console as well, call [`init_with_console`]
/// instead of `vantel::fmt::init()` and this).
pub fn init() -> Result<Guard, ConfigError> {
    let exporter = exporter_from_env()?;
    if let Some(exporter) = &exporter {
        install(exporter.clone(), Some(exporter))?;
    }
    Ok(Guard { exporter })
}

/// Installs the exporter ([`init`]'s) and `vantel::fmt`'s console ([`vantel::fmt::init`]'s:
/// every `VANTEL_*` variable applies, a trace file too when asked) as one
/// global subscriber, each output with its own filter; returns the guard
/// that shuts the exporter down. With `OTEL_SDK_DISABLED=true` only the
/// console is installed.
///
/// ```no_run
/// fn main() -> Result<(), vantel_otlp::ConfigError> {
///     let _guard = vantel_otlp::init_with_console()?;
///     vantel::info!("to the console, and to the trace of the current span");
///     Ok(())
/// }
/// ```
pub fn init_with_console() -> Result<Guard, ConfigError> {
    let exporter = exporter_from_env()?;
    let console = vantel::fmt::builder().from_env().build_all();
    match &exporter {
        Some(e) => install(vantel::subscriber::Fanout::new().with(e.clone()).with(console), Some(e))?,
        None => install(console, None)?,
    }
    Ok(Guard { exporter })
}
