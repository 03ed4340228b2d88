//! The exporter's settings: builder values, environment variables, and
//! their checks.

use crate::proto::KeyValue;
use crate::sampling::Sampler;
use std::fmt;
use std::time::Duration;
use vantel::filter::Filter;

/// The variable with the exporter's own filter directives.
pub(crate) const FILTER_VAR: &str = "VANTEL_OTLP_LOG";
/// The console's filter variables, which the exporter follows without one
/// of its own, in order.
const CONSOLE_FILTER_VARS: [&str; 2] = [vantel::fmt::ENV_VAR, vantel::fmt::RUST_LOG_VAR];

/// The traces endpoint used when none is configured.
pub const DEFAULT_ENDPOINT: &str = "http://127.0.0.1:4318/v1/traces";

/// How spans are encoded on the wire.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum Protocol {
    /// `application/x-protobuf` (the default).
    HttpProtobuf,
    /// `application/json`.
    HttpJson,
}

/// A configuration that cannot work: returned by
/// [`Builder::build`](crate::Builder::build) and [`init`](crate::init).
#[derive(Debug, Clone, PartialEq, Eq)]
pub struct ConfigError {
    what: String,
}

impl ConfigError {
    /// The message is escaped and bounded here, once: it may hold values
    /// from the environment, and the caller may print it anywhere.
    pub(crate) fn new(what: impl Into<String>) -> ConfigError {
        ConfigError { what: vantel::fmt::shown_message(&what.into()) }
    }
}

impl fmt::Display for ConfigError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "OTLP exporter configuration: {}", self.what)
    }
}

impl std::error::Error for ConfigError {}

#[derive(Clone)]
pub(crate) struct Config {
    pub(crate) endpoint: String,
    pub(crate) service_name: Option<String>,
    pub(crate) resource: Vec<(String, String)>,
    pub(crate) headers: Vec<(String, String)>,
    pub(crate) batch_size: usize,
    pub(crate) flush_interval: Duration,
    pub(crate) queue_capacity: usize,
    pub(crate) timeout: Duration,
    pub(crate) protocol: Protocol,
    pub(crate) gzip: bool,
    /// Which spans and events are exported (directives, as the console's).
    pub(crate) filter: Filter,
    /// Whether the builder set the filter: then only `VANTEL_OTLP_LOG`
    /// replaces it, not the console's variables.
    pub(crate) filter_set: bool,
    pub(crate) sampler: Sampler,
    /// `OTEL_SDK_DISABLED=true`: `init` installs nothing.
    pub(crate) disabled: bool,
    pub(crate) max_retry_delay: Duration,
    /// A CA file (PEM) whose certificates are trusted instead of the
    /// Mozilla roots.
    pub(crate) certificate: Option<std::path::PathBuf>,
    pub(crate) limits: crate::limits::Limits,
    /// For tests only: the export thread panics on a batch with a span of
    /// this name.
    pub(crate) panic_on_span: Option<&'static str>,
    /// The first error met while reading settings; reported by `build`.
    pub(crate) error: Option<ConfigError>,
}

/// Header values carry tokens: they are never shown, only their names.
impl fmt::Debug for Config {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let headers: Vec<(&str, &str)> = self.headers.iter().map(|(k, _)| (k.as_str(), "<hidden>")).collect();
        f.debug_struct("Config")
            .field("endpoint", &self.endpoint)
            .field("service_name", &self.service_name)
            .field("resource", &self.resource)
            .field("headers", &headers)
            .field("batch_size", &self.batch_size)
            .field("flush_interval", &self.flush_interval)
            .field("queue_capacity", &self.queue_capacity)
            .field("timeout", &self.timeout)
            .field("protocol", &self.protocol)
            .field("gzip", &self.gzip)
            .field("filter", &self.filter)
            .field("sampler", &self.sampler)
            .field("disabled", &self.disabled)
            .field("max_retry_delay", &self.max_retry_delay)
            .field("certificate", &self.certificate)
            .field("limits", &self.limits)
            .field("error", &self.error)
            .finish()
    }
}

impl Default for Config {
    fn default() -> Config {
        Config {
            endpoint: DEFAULT_ENDPOINT.to_owned(),
            service_name: None,
            resource: Vec::new(),
            headers: Vec::new(),
            batch_size: 512,
            flush_interval: Duration::from_secs(1),
            queue_capacity: 8192,
            timeout: Duration::from_secs(10),
            protocol: Protocol::HttpProtobuf,
            gzip: false,
            filter: Filter::default(),
            filter_set: false,
            sampler: Sampler::default(),
            disabled: false,
            max_retry_delay: Duration::from_secs(5),
            certificate: None,
            limits: crate::limits::Limits::default(),
            panic_on_span: None,
            error: None,
        }
    }
}

/// Decodes `%XX` escapes (the list variables allow them in keys and values).
fn percent_decode(s: &str) -> Option<String> {
    let b = s.as_bytes();
    let mut out = Vec::with_capacity(b.len());
    let mut i = 0;
    while i < b.len() {
        if b[i] == b'%' {
            let hex = s.get(i + 1..i + 3)?;
            out.push(u8::from_str_radix(hex, 16).ok()?);
            i += 3;
        } else {
            out.push(b[i]);
            i += 1;
        }
    }
    String::from_utf8(out).ok()
}

/// Parses a `key1=value1,key2=value2` list; `what` names it in errors.
/// The headers' list carries tokens: its errors name the member by its
/// place, never by its text.
pub(crate) fn parse_list(s: &str, what: &str) -> Result<Vec<(String, String)>, ConfigError> {
    let secret = what.contains("HEADERS");
    let mut out = Vec::new();
    for (n, member) in s.split(',').map(str::trim).filter(|m| !m.is_empty()).enumerate() {
        let shown = if secret { format!("member {}", n + 1) } else { format!("`{}`", vantel::fmt::shown(member)) };
        let (k, v) = member
            .split_once('=')
            .ok_or_else(|| ConfigError::new(format!("{what}: {shown} is not key=value")))?;
        let bad = || ConfigError::new(format!("{what}: bad percent escape in {shown}"));
        let k = percent_decode(k.trim()).ok_or_else(bad)?;
        let v = percent_decode(v.trim()).ok_or_else(bad)?;
        if k.is_empty() {
            return Err(ConfigError::new(format!("{what}: empty key in {shown}")));
        }
        out.push((k, v));
    }
    Ok(out)
}

/// Checks a header: the name a token, the value without control characters.
pub(crate) fn check_header(name: &str, value: &str) -> Result<(), ConfigError> {
    let token = |c: u8| c.is_ascii_alphanumeric() || b"!#$%&'*+-.^_`|~".contains(&c);
    if name.is_empty() || !name.bytes().all(token) {
        return Err(ConfigError::new(format!("header name `{name}` is not a valid HTTP header name")));
    }
    if value.bytes().any(|c| (c < 0x20 && c != b'\t') || c == 0x7f) {
        return Err(ConfigError::new(format!("header `{name}` has a control character in its value")));
    }
    Ok(())
}

/// Checks a traces endpoint URL.
pub(crate) fn check_endpoint(url: &str) -> Result<(), ConfigError> {
    let uri: ureq::http::Uri = url.parse().map_err(|e| ConfigError::new(format!("endpoint `{url}`: {e}")))?;
    match uri.scheme_str() {
        Some("http") => {}
        Some("https") if cfg!(feature = "tls") => {}
        Some("https") => {
            return Err(ConfigError::new(format!("endpoint `{url}`: https needs the `tls` feature of vantel-otlp")))
        }
        _ => return Err(ConfigError::new(format!("endpoint `{url}`: the scheme must be http or https"))),
    }
    match uri.host() {
        Some(h) if !h.is_empty() => Ok(()),
        _ => Err(ConfigError::new(format!("endpoint `{url}`: no host"))),
    }
}

/// The traces URL for a base endpoint (`OTEL_EXPORTER_OTLP_ENDPOINT`).
pub(crate) fn traces_url(base: &str) -> String {
    format!("{}/v1/traces", base.trim_end_matches('/'))
}

/// Reads a variable of the process environment; a value that is not UTF-8
/// is an error naming the variable (not showing the value: header values
/// carry tokens).
fn process_var(name: &str) -> Result<Option<String>, ConfigError> {
    match std::env::var_os(name).map(std::ffi::OsString::into_string) {
        None => Ok(None),
        Some(Ok(value)) => Ok(Some(value)),
        Some(Err(_)) => Err(ConfigError::new(format!("{name}: the value is not UTF-8"))),
    }
}

impl Config {
    fn fail(&mut self, e: ConfigError) {
        self.error.get_or_insert(e);
    }

    /// Applies the standard variables of the process environment.
    pub(crate) fn apply_process_env(&mut self) {
        let unreadable = std::cell::RefCell::new(None);
        self.apply_env(&|name| {
            process_var(name).unwrap_or_else(|e| {
                unreadable.borrow_mut().get_or_insert(e);
                None
            })
        });
        if let Some(e) = unreadable.into_inner() {
            self.fail(e);
        }
    }

    /// Applies the standard variables that `get` returns.
    pub(crate) fn apply_env(&mut self, get: &dyn Fn(&str) -> Option<String>) {
        let get = |name: &str| get(name).filter(|v| !v.trim().is_empty());
        if let Some(url) = get("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT") {
            self.endpoint = url.trim().to_owned();
        } else if let Some(base) = get("OTEL_EXPORTER_OTLP_ENDPOINT") {
            self.endpoint = traces_url(base.trim());
        }
        for var in ["OTEL_EXPORTER_OTLP_HEADERS", "OTEL_EXPORTER_OTLP_TRACES_HEADERS"] {
            if let Some(list) = get(var) {
                match parse_list(&list, var) {
                    Ok(headers) => {
                        for (k, v) in headers {
                            self.headers.retain(|(n, _)| !n.eq_ignore_ascii_case(&k));
                            self.headers.push((k, v));
                        }
                    }
                    Err(e) => self.fail(e),
                }
            }
        }
        if let Some(list) = get("OTEL_RESOURCE_ATTRIBUTES") {
            match parse_list(&list, "OTEL_RESOURCE_ATTRIBUTES") {
                Ok(attrs) => self.resource.extend(attrs),
                Err(e) => self.fail(e),
            }
        }
        let certificate = get("OTEL_EXPORTER_OTLP_TRACES_CERTIFICATE").or_else(|| get("OTEL_EXPORTER_OTLP_CERTIFICATE"));
        if let Some(path) = certificate {
            self.certificate = Some(path.trim().into());
        }
        let limits = [
            ("OTEL_SPAN_EVENT_COUNT_LIMIT", &mut self.limits.events_per_span),
            ("OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", &mut self.limits.attributes_per_span),
        ];
        let mut bad = Vec::new();
        for (name, limit) in limits {
            if let Some(n) = get(name) {
                match n.trim().parse::<usize>() {
                    Ok(n) if n > 0 => *limit = n,
                    _ => bad.push(ConfigError::new(format!(
                        "{name}: `{}` is not a positive number",
                        vantel::fmt::shown(n.trim())
                    ))),
                }
            }
        }
        for e in bad {
            self.fail(e);
        }
        if let Some(name) = get("OTEL_SERVICE_NAME") {
            self.service_name = Some(name.trim().to_owned());
        }
        let protocol = get("OTEL_EXPORTER_OTLP_TRACES_PROTOCOL").or_else(|| get("OTEL_EXPORTER_OTLP_PROTOCOL"));
        match protocol.as_deref().map(str::trim) {
            None => {}
            Some("http/protobuf") => self.protocol = Protocol::HttpProtobuf,
            Some("http/json") => self.protocol = Protocol::HttpJson,
            Some(other) if other.eq_ignore_ascii_case("grpc") => self.fail(ConfigError::new(
                "protocol `grpc` is not supported: vantel-otlp sends OTLP over HTTP; use http/protobuf (port 4318, path /v1/traces)",
            )),
            Some(other) => self.fail(ConfigError::new(format!(
                "protocol \"{}\" is not supported (use http/protobuf or http/json)",
                vantel::fmt::shown(other)
            ))),
        }
        let compression = get("OTEL_EXPORTER_OTLP_TRACES_COMPRESSION").or_else(|| get("OTEL_EXPORTER_OTLP_COMPRESSION"));
        match compression.as_deref().map(str::trim) {
            None | Some("none") => {}
            Some("gzip") if cfg!(feature = "gzip") => self.gzip = true,
            Some(other) => self.fail(ConfigError::new(format!("compression `{other}` is not supported"))),
        }
        let timeout = get("OTEL_EXPORTER_OTLP_TRACES_TIMEOUT").or_else(|| get("OTEL_EXPORTER_OTLP_TIMEOUT"));
        if let Some(ms) = timeout {
            match ms.trim().parse::<u64>() {
                Ok(ms) if ms > 0 => self.timeout = Duration::from_millis(ms),
                _ => self.fail(ConfigError::new(format!("timeout `{ms}` is not a positive number of milliseconds"))),
            }
        }
        self.apply_batch_env(&get);
        if let Some(name) = get("OTEL_TRACES_SAMPLER") {
            match Sampler::from_env_values(&name, get("OTEL_TRACES_SAMPLER_ARG").as_deref()) {
                Ok(sampler) => self.sampler = sampler,
                Err(e) => self.fail(e),
            }
        }
        if let Some(flag) = get("OTEL_SDK_DISABLED") {
            match flag.trim().to_ascii_lowercase().as_str() {
                "true" => self.disabled = true,
                "false" => self.disabled = false,
                _ => self.fail(ConfigError::new(format!("OTEL_SDK_DISABLED: \"{}\" is neither true nor false", vantel::fmt::shown(flag.trim())))),
            }
        }
        self.apply_filter_env(&get);
    }

    /// The batch processor's variables: sizes in spans, times in
    /// milliseconds. The export timeout bounds each request, below the
    /// exporter's own timeout.
    fn apply_batch_env(&mut self, get: &dyn Fn(&str) -> Option<String>) {
        let mut number = |var: &str, positive: bool| -> Option<u64> {
            let value = get(var)?;
            match value.trim().parse::<u64>() {
                Ok(n) if n > 0 || !positive => Some(n),
                _ => {
                    self.fail(ConfigError::new(format!("{var}: \"{}\" is not a positive integer", vantel::fmt::shown(value.trim()))));
                    None
                }
            }
        };
        let queue = number("OTEL_BSP_MAX_QUEUE_SIZE", true);
        let batch = number("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", true);
        let delay = number("OTEL_BSP_SCHEDULE_DELAY", true);
        let export_timeout = number("OTEL_BSP_EXPORT_TIMEOUT", true);
        if let Some(queue) = queue {
            self.queue_capacity = usize::try_from(queue).unwrap_or(usize::MAX);
        }
        if let Some(batch) = batch {
            self.batch_size = usize::try_from(batch).unwrap_or(usize::MAX);
            if self.batch_size > self.queue_capacity {
                self.fail(ConfigError::new(format!(
                    "OTEL_BSP_MAX_EXPORT_BATCH_SIZE ({batch}) is larger than the queue ({} spans, OTEL_BSP_MAX_QUEUE_SIZE)",
                    self.queue_capacity
                )));
            }
        }
        if let Some(ms) = delay {
            self.flush_interval = Duration::from_millis(ms);
        }
        if let Some(ms) = export_timeout {
            self.timeout = self.timeout.min(Duration::from_millis(ms));
        }
    }

    /// The exporter's filter from the environment: `VANTEL_OTLP_LOG`, else
    /// (unless the builder set one) the console's `VANTEL_LOG`, then
    /// `RUST_LOG`. Bad directives are reported once and skipped, as the
    /// console does.
    fn apply_filter_env(&mut self, get: &dyn Fn(&str) -> Option<String>) {
        let chosen = match get(FILTER_VAR) {
            Some(v) => Some((FILTER_VAR, v)),
            None if self.filter_set => None,
            None => CONSOLE_FILTER_VARS.iter().find_map(|var| get(var).map(|v| (*var, v))),
        };
        let Some((var, directives)) = chosen else { return };
        let (filter, errors) = Filter::parse_lossy(&directives);
        for err in errors {
            vantel::fmt::report_once(format!("{var}: the exporter skips a {err}"));
        }
        self.filter = filter;
    }

    /// Checks everything; the first problem is the error.
    pub(crate) fn check(&self) -> Result<(), ConfigError> {
        if let Some(e) = &self.error {
            return Err(e.clone());
        }
        check_endpoint(&self.endpoint)?;
        for (k, v) in &self.headers {
            check_header(k, v)?;
        }
        if self.batch_size == 0 || self.queue_capacity == 0 {
            return Err(ConfigError::new("batch size and queue capacity must be at least 1"));
        }
        if self.timeout.is_zero() {
            return Err(ConfigError::new("the timeout must be longer than zero"));
        }
        let l = &self.limits;
        let per_span = [l.events_per_span, l.event_bytes_per_span, l.attributes_per_span, l.attribute_bytes_per_span];
        if l.queue_bytes == 0 || per_span.contains(&0) {
            return Err(ConfigError::new(
                "the queue's bytes and the events and attributes per span (and their bytes) must be at least 1",
            ));
        }
        if self.gzip && !cfg!(feature = "gzip") {
            return Err(ConfigError::new("gzip needs the `gzip` feature of vantel-otlp"));
        }
        Ok(())
    }

    /// The resource's attributes: the configured ones, the service name
    /// (explicit, or from the attributes, or `unknown_service:{program}`),
    /// and what describes this exporter.
    pub(crate) fn resource_attributes(&self) -> Vec<KeyValue> {
        let mut attrs: Vec<(String, String)> = Vec::new();
        for (k, v) in &self.resource {
            attrs.retain(|(n, _)| n != k);
            attrs.push((k.clone(), v.clone()));
        }
        let service = self.service_name.clone().or_else(|| {
            attrs.iter().find(|(k, _)| k == "service.name").map(|(_, v)| v.clone())
        });
        let service = service.unwrap_or_else(|| {
            let program = std::env::current_exe()
                .ok()
                .and_then(|p| p.file_stem().map(|s| s.to_string_lossy().into_owned()))
                .unwrap_or_default();
            format!("unknown_service:{program}")
        });
        attrs.retain(|(k, _)| k != "service.name");
        let mut out = vec![KeyValue::string("service.name", service)];
        out.extend(attrs.into_iter().map(|(k, v)| KeyValue::string(k, v)));
        out.push(KeyValue::string("telemetry.sdk.name", "vantel-otlp"));
        out.push(KeyValue::string("telemetry.sdk.language", "rust"));
        out.push(KeyValue::string("telemetry.sdk.version", env!("CARGO_PKG_VERSION")));
        out
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn env(vars: &[(&str, &str)]) -> Config {
        let vars: Vec<(String, String)> = vars.iter().map(|(k, v)| (k.to_string(), v.to_string())).collect();
        let mut c = Config::default();
        c.apply_env(&|name| vars.iter().find(|(k, _)| k == name).map(|(_, v)| v.clone()));
        c
    }

    #[test]
    fn endpoint_variables() {
        let cases: &[(&[(&str, &str)], &str)] = &[
            (&[], DEFAULT_ENDPOINT),
            (&[("OTEL_EXPORTER_OTLP_ENDPOINT", "http://collector:4318")], "http://collector:4318/v1/traces"),
            (&[("OTEL_EXPORTER_OTLP_ENDPOINT", "http://collector:4318/base/")], "http://collector:4318/base/v1/traces"),
            (
                &[("OTEL_EXPORTER_OTLP_ENDPOINT", "http://a:1"), ("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "http://b:2/custom")],
                "http://b:2/custom",
            ),
            (&[("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "  ")], DEFAULT_ENDPOINT),
        ];
        for (vars, want) in cases {
            let c = env(vars);
            assert_eq!(c.endpoint, *want, "{vars:?}");
            assert!(c.check().is_ok());
        }
    }

    #[test]
    fn list_variables() {
        let c = env(&[
            ("OTEL_EXPORTER_OTLP_HEADERS", "api-key=secret%20value, x-tenant = 7"),
            ("OTEL_RESOURCE_ATTRIBUTES", "service.name=from-attrs,deployment.environment=prod,k=%2C"),
        ]);
        assert_eq!(c.headers, [("api-key".into(), "secret value".into()), ("x-tenant".into(), "7".into())]);
        let res: Vec<(String, String)> = c
            .resource_attributes()
            .into_iter()
            .map(|kv| match kv.value.and_then(|v| v.value) {
                Some(crate::proto::Value::StringValue(s)) => (kv.key, s),
                other => panic!("{other:?}"),
            })
            .collect();
        assert_eq!(res[0], ("service.name".into(), "from-attrs".into()));
        assert!(res.contains(&("deployment.environment".into(), "prod".into())));
        assert!(res.contains(&("k".into(), ",".into())));
        let named = env(&[("OTEL_RESOURCE_ATTRIBUTES", "service.name=a"), ("OTEL_SERVICE_NAME", "b")]);
        assert_eq!(named.resource_attributes()[0], KeyValue::string("service.name", "b"));
        let unnamed = env(&[]).resource_attributes();
        let crate::proto::Value::StringValue(s) = unnamed[0].value.clone().unwrap().value.unwrap() else { panic!() };
        assert!(s.starts_with("unknown_service:"), "{s}");
    }

    #[test]
    fn the_traces_forms_win_over_the_general_ones() {
        let c = env(&[
            ("OTEL_EXPORTER_OTLP_TIMEOUT", "1000"),
            ("OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "250"),
            ("OTEL_EXPORTER_OTLP_PROTOCOL", "http/protobuf"),
            ("OTEL_EXPORTER_OTLP_TRACES_PROTOCOL", "http/json"),
            ("OTEL_EXPORTER_OTLP_COMPRESSION", "none"),
            ("OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "gzip"),
            ("OTEL_EXPORTER_OTLP_HEADERS", "tenant=a,region=eu"),
            ("OTEL_EXPORTER_OTLP_TRACES_HEADERS", "Tenant=b"),
        ]);
        assert_eq!((c.timeout, c.protocol), (Duration::from_millis(250), Protocol::HttpJson));
        assert_eq!(c.gzip, cfg!(feature = "gzip"));
        assert_eq!(c.headers, [("region".into(), "eu".into()), ("Tenant".into(), "b".into())]);
        let general = env(&[("OTEL_EXPORTER_OTLP_COMPRESSION", "gzip"), ("OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "none")]);
        assert!(!general.gzip, "`none` in the traces form wins too");
    }

    #[test]
    fn batch_sampler_switch_and_filter_variables() {
        use vantel::Level;
        let c = env(&[
            ("OTEL_BSP_MAX_QUEUE_SIZE", "100"),
            ("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "20"),
            ("OTEL_BSP_SCHEDULE_DELAY", "250"),
            ("OTEL_BSP_EXPORT_TIMEOUT", "3000"),
            ("OTEL_TRACES_SAMPLER", "parentbased_traceidratio"),
            ("OTEL_TRACES_SAMPLER_ARG", "0.1"),
            ("OTEL_SDK_DISABLED", "TRUE"),
        ]);
        assert!(c.check().is_ok());
        assert_eq!((c.queue_capacity, c.batch_size), (100, 20));
        assert_eq!((c.flush_interval, c.timeout), (Duration::from_millis(250), Duration::from_secs(3)));
        assert_eq!(c.sampler, Sampler::ParentBasedTraceIdRatio(0.1));
        assert!(c.disabled);
        // The export timeout caps the request timeout; it does not raise it.
        assert_eq!(env(&[("OTEL_EXPORTER_OTLP_TIMEOUT", "500"), ("OTEL_BSP_EXPORT_TIMEOUT", "3000")]).timeout, Duration::from_millis(500));
        // The filter: the exporter's own variable, else the console's, in order.
        type Vars<'a> = &'a [(&'a str, &'a str)];
        let cases: &[(Vars, Option<Level>)] = &[
            (&[], Some(Level::INFO)),
            (&[("RUST_LOG", "debug")], Some(Level::DEBUG)),
            (&[("RUST_LOG", "debug"), ("VANTEL_LOG", "warn")], Some(Level::WARN)),
            (&[("VANTEL_LOG", "warn"), ("VANTEL_OTLP_LOG", "trace")], Some(Level::TRACE)),
            (&[("VANTEL_OTLP_LOG", "off")], None),
        ];
        for (vars, want) in cases {
            assert_eq!(env(vars).filter.max_level(), *want, "{vars:?}");
        }
        // A filter set in code gives way to VANTEL_OTLP_LOG only.
        let mut set = Config { filter: Filter::from_level(Level::ERROR), filter_set: true, ..Config::default() };
        set.apply_env(&|name| (name == "VANTEL_LOG").then(|| "trace".to_owned()));
        assert_eq!(set.filter.max_level(), Some(Level::ERROR));
        set.apply_env(&|name| (name == FILTER_VAR).then(|| "debug".to_owned()));
        assert_eq!(set.filter.max_level(), Some(Level::DEBUG));
    }

    #[test]
    fn the_event_limit_comes_from_the_environment() {
        assert_eq!(env(&[]).limits.events_per_span, 128);
        assert_eq!(env(&[("OTEL_SPAN_EVENT_COUNT_LIMIT", " 16 ")]).limits.events_per_span, 16);
        assert_eq!(env(&[]).limits.attributes_per_span, 128);
        assert_eq!(env(&[("OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", "4")]).limits.attributes_per_span, 4);
    }

    #[test]
    fn header_values_appear_in_no_error_and_no_debug_output() {
        let secret = "tok-3f9a";
        for list in [format!("authorization {secret}"), format!("a=b,x-key=%zz{secret}"), format!("=v{secret}")] {
            let err = env(&[("OTEL_EXPORTER_OTLP_HEADERS", &list)]).check().expect_err(&list).to_string();
            assert!(!err.contains(secret) && err.contains("OTEL_EXPORTER_OTLP_HEADERS"), "{err}");
        }
        let c = env(&[("OTEL_EXPORTER_OTLP_TRACES_HEADERS", &format!("x-key={secret}"))]);
        let shown = format!("{c:?}");
        assert!(!shown.contains(secret) && shown.contains("x-key"), "{shown}");
    }

    #[test]
    fn https_needs_the_tls_feature() {
        let r = check_endpoint("https://collector.example:4318/v1/traces");
        assert_eq!(r.is_ok(), cfg!(feature = "tls"), "{r:?}");
        if let Err(e) = r {
            assert!(e.to_string().contains("`tls` feature"), "{e}");
        }
    }

    #[test]
    fn bad_settings_are_errors() {
        let cases: &[(&[(&str, &str)], &str)] = &[
            (&[("OTEL_EXPORTER_OTLP_ENDPOINT", "not a url")], "endpoint"),
            (&[("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "ftp://host/v1/traces")], "scheme"),
            (&[("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "/v1/traces")], "scheme"),
            (&[("OTEL_EXPORTER_OTLP_HEADERS", "novalue")], "not key=value"),
            (&[("OTEL_EXPORTER_OTLP_HEADERS", "bad name=1")], "not a valid HTTP header name"),
            (&[("OTEL_EXPORTER_OTLP_HEADERS", "k=%0Aevil")], "control character"),
            (&[("OTEL_EXPORTER_OTLP_HEADERS", "k=%zz")], "percent escape"),
            (&[("OTEL_RESOURCE_ATTRIBUTES", "=v")], "empty key"),
            (&[("OTEL_EXPORTER_OTLP_PROTOCOL", "grpc")], "not supported"),
            (&[("OTEL_EXPORTER_OTLP_TIMEOUT", "soon")], "milliseconds"),
            (&[("OTEL_EXPORTER_OTLP_COMPRESSION", "zstd")], "not supported"),
            (&[("OTEL_EXPORTER_OTLP_TRACES_PROTOCOL", "grpc")], "sends OTLP over HTTP; use http/protobuf (port 4318"),
            (&[("OTEL_BSP_MAX_QUEUE_SIZE", "0")], "OTEL_BSP_MAX_QUEUE_SIZE: \"0\" is not a positive integer"),
            (&[("OTEL_BSP_SCHEDULE_DELAY", "5s")], "OTEL_BSP_SCHEDULE_DELAY: \"5s\""),
            (&[("OTEL_BSP_EXPORT_TIMEOUT", "-1")], "OTEL_BSP_EXPORT_TIMEOUT"),
            (&[("OTEL_BSP_MAX_QUEUE_SIZE", "10"), ("OTEL_BSP_MAX_EXPORT_BATCH_SIZE", "20")], "larger than the queue"),
            (&[("OTEL_TRACES_SAMPLER", "probably")], "OTEL_TRACES_SAMPLER"),
            (&[("OTEL_TRACES_SAMPLER", "traceidratio"), ("OTEL_TRACES_SAMPLER_ARG", "2")], "OTEL_TRACES_SAMPLER_ARG"),
            (&[("OTEL_SDK_DISABLED", "yes")], "OTEL_SDK_DISABLED"),
            (&[("OTEL_SPAN_EVENT_COUNT_LIMIT", "0")], "OTEL_SPAN_EVENT_COUNT_LIMIT"),
            (&[("OTEL_SPAN_EVENT_COUNT_LIMIT", "many")], "not a positive number"),
            (&[("OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", "-1")], "OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT"),
        ];
        for (vars, want) in cases {
            let err = env(vars).check().expect_err(&format!("{vars:?}")).to_string();
            assert!(err.contains(want), "{vars:?}: {err}");
        }
    }

    #[test]
    fn errors_show_values_from_the_environment_escaped_and_bounded() {
        let huge = format!("\u{1b}]0;pwned\u{7}\n{}", "x".repeat(100_000));
        let cases: &[(&str, &str)] = &[
            ("OTEL_EXPORTER_OTLP_ENDPOINT", "http://a\u{1b}[2J"),
            ("OTEL_EXPORTER_OTLP_TIMEOUT", "5\n INFO forged line"),
            ("OTEL_EXPORTER_OTLP_COMPRESSION", &huge),
            ("OTEL_EXPORTER_OTLP_PROTOCOL", "\u{1b}[31mred"),
        ];
        for (name, value) in cases {
            let err = env(&[(name, value)]).check().expect_err(name).to_string();
            assert!(!err.chars().any(|c| c.is_control()), "{name}: {err:?}");
            assert!(err.contains("\\u{1b}") || err.contains("\\n"), "{name}: {err:?}");
            assert!(err.len() < 2_000, "{name}: {} bytes", err.len());
        }
    }
}
