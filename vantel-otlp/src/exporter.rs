//! The exporter: a `vantel` subscriber that keeps open spans and queues
//! closed ones for the background thread.

use crate::config::{check_header, Config, ConfigError, Protocol};
use crate::data::now;
use crate::open::{OpenSpan, Values};
use crate::limits::{self, Limits};
use crate::propagation::{self, SpanContext};
use crate::queue::Queue;
use crate::store::Store;
use crate::worker::Worker;
use crate::ids;
use crate::sampling::Sampler;
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::mpsc;
use std::sync::{Arc, Mutex};
use std::time::{Duration, Instant};
use vantel::subscriber::{Attributes, Closing, Event, Record, Subscriber};
use vantel::filter::Filter;
use vantel::{Id, Level, Metadata};

/// How long [`Exporter::shutdown`] (and dropping the guard of
/// [`init`](crate::init)) waits for queued spans to be sent: it returns
/// within this time, also when the collector hangs, with every span counted.
pub const SHUTDOWN_TIMEOUT: Duration = Duration::from_secs(5);

/// Settings of an [`Exporter`]; made by [`Exporter::builder`].
///
/// Every setting has a default, so `Exporter::builder().build()` exports
/// to `http://127.0.0.1:4318/v1/traces`. [`from_env`](Builder::from_env)
/// reads the standard `OTEL_*` variables; settings made after it win over
/// them. Its `Debug` output shows header names, never their values.
#[derive(Clone, Debug, Default)]
pub struct Builder {
    config: Config,
}

impl Builder {
    /// The full URL to which spans are posted (`.../v1/traces`).
    pub fn endpoint(mut self, url: impl Into<String>) -> Builder {
        self.config.endpoint = url.into();
        self
    }

    /// The `service.name` resource attribute: how Jaeger names the service.
    pub fn service_name(mut self, name: impl Into<String>) -> Builder {
        self.config.service_name = Some(name.into());
        self
    }

    /// A resource attribute (describes the process: `deployment.environment`,
    /// `service.version`, `host.name`...).
    pub fn resource_attribute(mut self, key: impl Into<String>, value: impl Into<String>) -> Builder {
        self.config.resource.push((key.into(), value.into()));
        self
    }

    /// A header sent with every export request (for instance an API key).
    pub fn header(mut self, name: impl Into<String>, value: impl Into<String>) -> Builder {
        let name = name.into();
        self.config.headers.retain(|(n, _)| !n.eq_ignore_ascii_case(&name));
        self.config.headers.push((name, value.into()));
        self
    }

    /// The most spans sent in one request (default 512).
    pub fn batch_size(mut self, spans: usize) -> Builder {
        self.config.batch_size = spans;
        self
    }

    /// How long a closed span may wait for its batch to fill (default 1 s).
    pub fn flush_interval(mut self, interval: Duration) -> Builder {
        self.config.flush_interval = interval;
        self
    }

    /// How many closed spans may wait to be sent (default 8192); spans
    /// closed while it is full are dropped and counted
    /// ([`Exporter::dropped`]).
    pub fn queue_capacity(mut self, spans: usize) -> Builder {
        self.config.queue_capacity = spans;
        self
    }

    /// The most bytes that closed spans waiting to be sent (or being sent)
    /// may hold (default 64 MiB); spans closed while it is reached are
    /// dropped and counted ([`Exporter::dropped`]).
    pub fn queue_bytes(mut self, bytes: usize) -> Builder {
        self.config.limits.queue_bytes = bytes;
        self
    }

    /// The most events kept per span (default 128, or
    /// `OTEL_SPAN_EVENT_COUNT_LIMIT`); later ones are dropped, and the span
    /// says how many (its `dropped_events_count`).
    pub fn max_events_per_span(mut self, events: usize) -> Builder {
        self.config.limits.events_per_span = events;
        self
    }

    /// The most bytes the events kept per span may hold (default 1 MiB);
    /// later events are dropped and counted in the span, as above.
    pub fn max_event_bytes_per_span(mut self, bytes: usize) -> Builder {
        self.config.limits.event_bytes_per_span = bytes;
        self
    }

    /// The most attributes kept per span (default 128, or
    /// `OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT`); values of later fields are
    /// dropped, and the span says how many (its `dropped_attributes_count`).
    pub fn max_attributes_per_span(mut self, attributes: usize) -> Builder {
        self.config.limits.attributes_per_span = attributes;
        self
    }

    /// The most bytes the attributes kept per span may hold (default
    /// 1 MiB); a value that would pass it is dropped and counted in the
    /// span, as above (an attribute recorded again keeps its earlier value).
    pub fn max_attribute_bytes_per_span(mut self, bytes: usize) -> Builder {
        self.config.limits.attribute_bytes_per_span = bytes;
        self
    }

    /// For tests only, not part of the API: the export thread panics while
    /// it handles a batch that holds a span of this name, as a fault of its
    /// own would, so that a test can see export survive it.
    #[doc(hidden)]
    pub fn __panic_on_span(mut self, name: &'static str) -> Builder {
        self.config.panic_on_span = Some(name);
        self
    }

    /// A CA file (PEM) whose certificates are trusted for `https`
    /// endpoints instead of the Mozilla roots (needs the `tls` feature;
    /// also `OTEL_EXPORTER_OTLP_CERTIFICATE`). A certificate that does not
    /// verify is always refused.
    pub fn certificate(mut self, ca_file: impl Into<std::path::PathBuf>) -> Builder {
        self.config.certificate = Some(ca_file.into());
        self
    }

    /// The time limit of one export request (default 10 s).
    pub fn timeout(mut self, timeout: Duration) -> Builder {
        self.config.timeout = timeout;
        self
    }

    /// The longest wait between two attempts to reach the collector
    /// (default 5 s); the wait doubles from 100 ms up to it.
    pub fn max_retry_delay(mut self, delay: Duration) -> Builder {
        self.config.max_retry_delay = delay;
        self
    }

    /// Protobuf (the default) or JSON request bodies.
    pub fn protocol(mut self, protocol: Protocol) -> Builder {
        self.config.protocol = protocol;
        self
    }

    /// Compresses request bodies with gzip (needs the `gzip` feature, on by
    /// default).
    pub fn gzip(mut self, gzip: bool) -> Builder {
        self.config.gzip = gzip;
        self
    }

    /// Exports everything up to `level`, for every target (`None`:
    /// nothing); replaces the filter.
    pub fn max_level(self, level: impl Into<Option<Level>>) -> Builder {
        self.filter(Filter::from_level(level))
    }

    /// Which spans and events are exported, as directives such as
    /// `warn,app=debug` (see [`vantel::filter`]). By default the exporter
    /// takes the console's: `info`, or from the environment
    /// ([`from_env`](Builder::from_env)) `VANTEL_OTLP_LOG`, else `VANTEL_LOG`,
    /// else `RUST_LOG`. Once set here, only `VANTEL_OTLP_LOG` replaces it.
    ///
    /// ```
    /// use vantel::Subscriber as _;
    /// let exporter = vantel_otlp::Exporter::builder().filter("warn,app=debug".parse().unwrap()).build().unwrap();
    /// assert_eq!(exporter.max_level(), Some(vantel::Level::DEBUG));
    /// # exporter.shutdown_timeout(std::time::Duration::ZERO);
    /// ```
    pub fn filter(mut self, filter: Filter) -> Builder {
        self.config.filter = filter;
        self.config.filter_set = true;
        self
    }

    /// Which traces are exported (default [`Sampler::ParentBasedAlwaysOn`]);
    /// see [`Sampler`].
    pub fn sampler(mut self, sampler: Sampler) -> Builder {
        self.config.sampler = sampler;
        self
    }

    /// Applies the standard variables (the [crate documentation](crate#environment)
    /// lists them): the endpoint, headers, protocol, compression and timeout,
    /// each also in its per-signal `OTEL_EXPORTER_OTLP_TRACES_*` form, which
    /// wins; `OTEL_SERVICE_NAME`, `OTEL_RESOURCE_ATTRIBUTES`; the batch
    /// processor's `OTEL_BSP_*`; `OTEL_TRACES_SAMPLER` and its argument;
    /// `OTEL_SDK_DISABLED`; and the filter: `VANTEL_OTLP_LOG`, else
    /// `VANTEL_LOG`, else `RUST_LOG`. A malformed value makes
    /// [`build`](Builder::build) fail; a bad filter directive is reported
    /// once on standard error and skipped, as the console does. Also
    /// `OTEL_EXPORTER_OTLP_CERTIFICATE` (a CA file),
    /// `OTEL_SPAN_EVENT_COUNT_LIMIT` and `OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT`.
    /// A value that is not UTF-8 makes `build` fail too.
    pub fn from_env(mut self) -> Builder {
        self.config.apply_process_env();
        self
    }

    /// [`from_env`](Builder::from_env) with the variables that `get` returns.
    ///
    /// ```
    /// let err = vantel_otlp::Exporter::builder()
    ///     .from_env_with(|name| (name == "OTEL_EXPORTER_OTLP_HEADERS").then(|| "no-equals-sign".to_string()))
    ///     .build()
    ///     .unwrap_err();
    /// assert!(err.to_string().contains("not key=value"));
    /// ```
    pub fn from_env_with(mut self, get: impl Fn(&str) -> Option<String>) -> Builder {
        self.config.apply_env(&get);
        self
    }

    /// Whether `OTEL_SDK_DISABLED=true` was read: [`init`](crate::init) then
    /// installs nothing.
    pub fn is_disabled(&self) -> bool {
        self.config.disabled
    }

    /// Checks the settings and starts the export thread.
    pub fn build(self) -> Result<Exporter, ConfigError> {
        let config = self.config;
        config.check()?;
        for (k, v) in &config.headers {
            check_header(k, v)?;
        }
        let queue = Arc::new(Queue::new(config.queue_capacity, config.limits.queue_bytes, config.batch_size));
        let worker = Worker::new(&config, queue.clone())?;
        let (done_tx, done_rx) = mpsc::sync_channel(1);
        std::thread::Builder::new()
            .name("vantel-otlp".into())
            .spawn(move || {
                worker.run();
                let _ = done_tx.send(());
            })
            .map_err(|e| ConfigError::new(format!("cannot start the export thread: {e}")))?;
        static NUMBER: AtomicU64 = AtomicU64::new(1);
        let shared = Arc::new(Shared {
            number: NUMBER.fetch_add(1, Ordering::Relaxed),
            store: Store::new(),
            queue,
            limits: config.limits,
            max_level: config.filter.max_level(),
            filter: config.filter,
            sampler: config.sampler,
            done: Mutex::new(Some(done_rx)),
        });
        propagation::register(shared.number, Arc::downgrade(&shared));
        // The console's lines show the ids of the current span from now on.
        vantel::subscriber::set_trace_ids(Box::new(propagation::CurrentSpanIds));
        Ok(Exporter { shared })
    }
}

pub(crate) struct Shared {
    number: u64,
    store: Store,
    queue: Arc<Queue>,
    limits: Limits,
    max_level: Option<Level>,
    filter: Filter,
    sampler: Sampler,
    done: Mutex<Option<mpsc::Receiver<()>>>,
}

// An unsampled span costs no store entry when it can be helped: its id
// says that it is not exported, and where its context is.
/// Marks the id of an unsampled span.
const UNSAMPLED: u64 = 1 << 63;
/// Marks the id of a span under an unsampled one: else it is the id of the
/// unsampled span whose context it shares. Nothing is kept for it.
const UNSAMPLED_CHILD: u64 = 1 << 62;
/// Marks the id of an unsampled root span whose ids follow from the seed
/// in the rest of its id (`ids::root_seed`); nothing is kept for it either.
/// Without it, an unsampled span (one continuing a remote context) keeps
/// its context in the store.
const SEEDED: u64 = 1 << 61;
const MARKS: u64 = UNSAMPLED | UNSAMPLED_CHILD | SEEDED;

/// Whether nothing is kept for the span with this id: it is in no store.
fn keeps_nothing(id: &Id) -> bool {
    id.into_u64() & (UNSAMPLED_CHILD | SEEDED) != 0
}

/// Whether the span with this id is not exported (read from the id alone).
fn is_unsampled(id: &Id) -> bool {
    id.into_u64() & UNSAMPLED != 0
}

/// The id that holds a span's context: the span's own, or for a span under
/// an unsampled one, the id of the span whose context it shares.
fn context_id(id: &Id) -> u64 {
    id.into_u64() & !UNSAMPLED_CHILD
}

/// For a span under an unsampled one, the id of the span whose context it
/// shares.
fn context_holder(id: &Id) -> Option<Id> {
    (id.into_u64() & UNSAMPLED_CHILD != 0).then(|| Id::from_u64(context_id(id)))
}

impl Shared {
    pub(crate) fn context(&self, id: &Id) -> Option<SpanContext> {
        let id = context_id(id);
        if id & SEEDED != 0 {
            let seed = id & !MARKS;
            return Some(SpanContext::new(ids::seeded_trace_id(seed), ids::seeded_span_id(seed), false, String::new()));
        }
        let stored = Id::from_u64(id & !MARKS);
        self.store.with(&stored, |s| SpanContext::new(s.trace_id, s.span_id, s.sampled, s.trace_state.clone()))
    }
}

/// Where a new span belongs: its trace, its parent, and whether it is
/// exported.
struct Parentage {
    trace_id: [u8; 16],
    parent: Option<[u8; 8]>,
    trace_state: String,
    remote_parent: bool,
    sampled: bool,
    /// The seed of a new trace's ids.
    seed: Option<u64>,
}

/// Exports spans over OTLP/HTTP; a [`vantel::Subscriber`].
///
/// Clones share one exporter: install one clone with
/// [`vantel::set_global_default`] and keep another to read the counters and
/// to [`shutdown`](Exporter::shutdown) at the end.
///
/// Closed spans go through a queue bounded in spans and in bytes to a
/// background thread, which sends them in batches. The application's
/// threads never wait for the network: when the queue is full, spans are
/// dropped and counted. Every span closed is, once [`shutdown`](Exporter::shutdown)
/// returns, in exactly one of [`exported`](Exporter::exported),
/// [`dropped`](Exporter::dropped) and [`failed`](Exporter::failed).
#[derive(Clone)]
pub struct Exporter {
    shared: Arc<Shared>,
}

impl std::fmt::Debug for Exporter {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("Exporter")
            .field("exported", &self.exported())
            .field("dropped", &self.dropped())
            .field("failed", &self.failed())
            .finish()
    }
}

impl Exporter {
    /// Starts the settings of an exporter.
    pub fn builder() -> Builder {
        Builder::default()
    }

    /// Spans the collector accepted.
    pub fn exported(&self) -> u64 {
        self.shared.queue.counts.exported.load(Ordering::Relaxed)
    }

    /// Spans dropped without being sent: closed while the queue was full
    /// (in spans or in bytes) or after shutdown, or still unsent when the
    /// shutdown timeout ended.
    pub fn dropped(&self) -> u64 {
        self.shared.queue.counts.dropped.load(Ordering::Relaxed)
    }

    /// Spans the collector refused (an error answer other than the
    /// retryable 429, 502, 503 and 504, or a partial success), and spans
    /// lost to a fault in the export thread.
    pub fn failed(&self) -> u64 {
        self.shared.queue.counts.failed.load(Ordering::Relaxed)
    }

    fn gave_up(&self) -> bool {
        self.shared.queue.counts.gave_up.load(Ordering::Relaxed)
    }

    /// Sends every span closed so far; true when they were all handled
    /// (sent or refused) within `timeout`.
    pub fn flush(&self, timeout: Duration) -> bool {
        if self.shared.queue.is_shut() {
            // After shutdown nothing waits: what was left is counted as dropped.
            return !self.gave_up();
        }
        self.shared.queue.flush(timeout)
    }

    /// Sends what is queued, waiting at most [`SHUTDOWN_TIMEOUT`], and stops
    /// the export thread; spans closed afterwards are dropped. Returns
    /// whether everything queued was handled in time; what was not is
    /// counted as dropped by then. A later call returns the same answer.
    pub fn shutdown(&self) -> bool {
        self.shutdown_timeout(SHUTDOWN_TIMEOUT)
    }

    /// [`shutdown`](Exporter::shutdown) with another time limit.
    pub fn shutdown_timeout(&self, timeout: Duration) -> bool {
        let Some(done) = self.shared.done.lock().unwrap_or_else(|e| e.into_inner()).take() else {
            return !self.gave_up();
        };
        let deadline = Instant::now() + timeout;
        self.shared.queue.begin_shutdown(deadline);
        // The thread's requests end by the deadline; one that began before
        // shutdown may not, and what it carries is counted here.
        let finished = done.recv_timeout(timeout).is_ok();
        self.shared.queue.close_books();
        finished && !self.gave_up()
    }

    fn span_context(&self, id: &Id) -> Option<SpanContext> {
        self.shared.context(id)
    }

    /// A new trace, sampled as the sampler says.
    fn new_trace(&self) -> Parentage {
        let seed = ids::root_seed();
        let trace_id = ids::seeded_trace_id(seed);
        let sampled = self.shared.sampler.sample(None, &trace_id);
        Parentage { trace_id, parent: None, trace_state: String::new(), remote_parent: false, sampled, seed: Some(seed) }
    }

    /// A local parent's trace and decision; a remote parent's trace, with
    /// the sampler's decision; or a new trace.
    fn parentage(&self, attributes: &Attributes<'_>) -> Parentage {
        let from = |cx: SpanContext, remote: bool, sampled: bool| Parentage {
            trace_id: cx.trace_id(),
            parent: Some(cx.span_id()),
            trace_state: cx.trace_state().to_owned(),
            remote_parent: remote,
            sampled,
            seed: None,
        };
        match attributes.parent() {
            Some(p) => match self.span_context(p) {
                Some(cx) => {
                    let sampled = cx.is_sampled();
                    from(cx, false, sampled)
                }
                None => self.new_trace(),
            },
            None if attributes.is_contextual() => match propagation::attached() {
                Some(cx) => {
                    let sampled = self.shared.sampler.sample(Some(cx.is_sampled()), &cx.trace_id());
                    from(cx, true, sampled)
                }
                None => self.new_trace(),
            },
            None => self.new_trace(),
        }
    }

    /// Whether an event passes a filter that names spans (`[load]=debug`),
    /// inside `parent` and its ancestors; true for a filter that does not.
    fn passes_in_spans(&self, event: &Metadata, parent: &Id) -> bool {
        if !self.shared.filter.names_spans() {
            return true;
        }
        let mut chain = Vec::new();
        let mut next = Some(*parent);
        // A depth guard: ids are not trusted to form a chain that ends.
        while let Some(id) = next.filter(|_| chain.len() < 1024) {
            let Some((meta, up)) = self.shared.store.with(&id, |s| (s.meta, s.local_parent)) else { break };
            chain.push(meta);
            next = up;
        }
        self.shared.filter.enabled_in(event, chain.iter())
    }

    /// Closes a span: an exported one goes to the queue, marked when it
    /// ended by a panic.
    fn finish(&self, span: Id, panic: Option<&str>) {
        if keeps_nothing(&span) {
            return;
        }
        let end = now();
        // The span is copied into the queue; its memory stays with the
        // thread that made it (the store keeps its buffers for the next).
        self.shared.store.remove(&Id::from_u64(span.into_u64() & !MARKS), |data| {
            if !data.sampled {
                return;
            }
            data.end = end;
            data.panic = panic.map(str::to_owned);
            let bytes = limits::span_bytes(data);
            self.shared.queue.push(data, bytes);
        });
    }

}

impl Subscriber for Exporter {
    fn enabled(&self, metadata: &Metadata) -> bool {
        self.shared.filter.enabled(metadata)
    }

    fn max_level(&self) -> Option<Level> {
        self.shared.max_level
    }

    fn new_span(&self, attributes: &Attributes<'_>) -> Id {
        if let Some(parent) = attributes.parent().filter(|p| is_unsampled(p)) {
            return Id::from_u64(parent.into_u64() | UNSAMPLED_CHILD);
        }
        let Parentage { trace_id, parent, trace_state, remote_parent, sampled, seed } = self.parentage(attributes);
        if let (false, Some(seed)) = (sampled, seed) {
            return Id::from_u64(UNSAMPLED | SEEDED | seed);
        }
        let start = if sampled { now() } else { 0 };
        let span = OpenSpan {
            parent,
            local_parent: attributes.parent().filter(|_| parent.is_some() && !remote_parent).copied(),
            remote_parent,
            sampled,
            trace_state,
            ..OpenSpan::new(*attributes.metadata(), trace_id, ids::span_id(), start)
        };
        // An unsampled span keeps its context for its children and for
        // propagation, and nothing else: its values are not even read. The
        // values are read (user code, which may log) before the store's
        // lock is taken.
        let inserted = if sampled {
            Values::read(attributes.values(), |values| {
                self.shared.store.insert(span, |s| s.dropped_attrs = s.fields.set_attrs(values, &self.shared.limits))
            })
        } else {
            self.shared.store.insert(span, |_| ())
        };
        // A full store (2^28 open spans in one shard) gives an id marked
        // unsampled: the span and its children are not exported.
        match inserted {
            Some(id) if !sampled => Id::from_u64(id.into_u64() | UNSAMPLED),
            Some(id) => id,
            None => Id::from_u64(u64::MAX),
        }
    }

    fn record(&self, span: &Id, values: &Record<'_>) {
        if is_unsampled(span) {
            return;
        }
        // The values are formatted (user code, which may log) before the
        // store's lock is taken.
        Values::read(values.values(), |values| {
            self.shared.store.with(span, |s| {
                let dropped = s.fields.set_attrs(values, &self.shared.limits);
                s.dropped_attrs = s.dropped_attrs.saturating_add(dropped);
            })
        });
    }

    fn record_follows_from(&self, span: &Id, follows: &Id) {
        if is_unsampled(span) {
            return;
        }
        if let Some(cause) = self.span_context(follows) {
            self.shared.store.with(span, |s| s.links.push(cause.into_parts()));
        }
    }

    fn event(&self, event: &Event<'_>) {
        // An event outside every span has no place in a trace, nor one in
        // a span that is not exported.
        let Some(parent) = event.parent() else { return };
        if is_unsampled(parent) || !self.passes_in_spans(event.metadata(), parent) {
            return;
        }
        let (time, meta) = (now(), *event.metadata());
        Values::read(event.values(), |values| {
            let error = values.attrs.iter().find(|(k, _)| *k == "error").map(|&(_, v)| values.display(v));
            let bytes = limits::event_bytes(values);
            self.shared.store.with(parent, |s| {
                if error.is_some() {
                    s.error = error;
                }
                if self.shared.limits.keep_event(s, bytes) {
                    s.fields.push_event(time, meta, values);
                }
            });
        });
    }

    fn enter(&self, span: &Id) {
        match context_holder(span) {
            Some(holder) => propagation::entered_sharing(self.shared.number, span, &holder),
            None => propagation::entered(self.shared.number, span),
        }
    }

    fn exit(&self, span: &Id) {
        match context_holder(span) {
            Some(holder) => propagation::exited_sharing(self.shared.number, span, &holder),
            None => propagation::exited(self.shared.number, span),
        }
    }

    fn close(&self, span: Id) {
        self.finish(span, None);
    }

    fn close_with(&self, span: Id, how: &Closing<'_>) {
        if keeps_nothing(&span) {
            return;
        }
        // A panic without a message known ("") still makes the span failed.
        self.finish(span, how.panicked().then(|| how.panic_message().unwrap_or("")));
    }
}
