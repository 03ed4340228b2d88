//! What the Jaeger tests share: finding the Jaeger that `make otlp-test`
//! started, reading traces back through its query API, starting extra
//! instances, a proxy that refuses requests with an HTTP status, a fake
//! collector for faults (`collector`), and a small executor.
#![allow(dead_code)]

pub mod collector;

use serde_json::Value;
use std::collections::HashMap;
use std::future::Future;
use std::io::{BufRead, BufReader, Read, Write};
use std::net::{TcpListener, TcpStream};
use std::path::PathBuf;
use std::pin::Pin;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::{Arc, Mutex};
use std::task::{Context, Poll, Wake, Waker};
use std::time::{Duration, Instant};

/// The running Jaeger: its OTLP traces URL and its query API base URL.
#[derive(Clone, Debug)]
pub struct Jaeger {
    pub otlp: String,
    pub query: String,
}

/// The Jaeger of `make otlp-test` (`VANTEL_JAEGER_OTLP`, `VANTEL_JAEGER_QUERY`);
/// `None`, with a note, when the tests run without one.
pub fn jaeger() -> Option<Jaeger> {
    match (std::env::var("VANTEL_JAEGER_OTLP"), std::env::var("VANTEL_JAEGER_QUERY")) {
        (Ok(otlp), Ok(query)) => Some(Jaeger { otlp, query }),
        _ => {
            eprintln!("skipped: no Jaeger (VANTEL_JAEGER_OTLP/VANTEL_JAEGER_QUERY unset; `make otlp-test` sets them)");
            None
        }
    }
}

/// A service name no other test uses.
pub fn unique_service(prefix: &str) -> String {
    let nanos = std::time::SystemTime::now().duration_since(std::time::UNIX_EPOCH).unwrap().as_nanos();
    format!("{prefix}-{}-{nanos}", std::process::id())
}

pub fn get_json(url: &str) -> Option<Value> {
    let mut resp = ureq::get(url).config().http_status_as_error(false).build().call().ok()?;
    if resp.status() != 200 {
        return None;
    }
    let text = resp.body_mut().read_to_string().ok()?;
    serde_json::from_str(&text).ok()
}

/// One span as the query API returns it.
#[derive(Debug, Clone)]
pub struct QSpan {
    pub trace_id: String,
    pub span_id: String,
    pub name: String,
    pub parent: Option<String>,
    pub follows: Vec<String>,
    pub service: String,
    pub tags: HashMap<String, Value>,
    pub tag_types: HashMap<String, String>,
    pub logs: Vec<HashMap<String, Value>>,
    pub start: u64,
    pub duration: u64,
}

impl QSpan {
    pub fn tag(&self, key: &str) -> Option<&Value> {
        self.tags.get(key)
    }
}

fn spans_of(data: &Value) -> Vec<QSpan> {
    let mut out = Vec::new();
    for trace in data["data"].as_array().into_iter().flatten() {
        let processes = &trace["processes"];
        for s in trace["spans"].as_array().into_iter().flatten() {
            let refs = s["references"].as_array().cloned().unwrap_or_default();
            let by_type = |t: &str| -> Vec<String> {
                refs.iter().filter(|r| r["refType"] == t).map(|r| r["spanID"].as_str().unwrap().to_owned()).collect()
            };
            let mut tags = HashMap::new();
            let mut tag_types = HashMap::new();
            for t in s["tags"].as_array().into_iter().flatten() {
                let k = t["key"].as_str().unwrap().to_owned();
                tag_types.insert(k.clone(), t["type"].as_str().unwrap_or("").to_owned());
                tags.insert(k, t["value"].clone());
            }
            let logs = s["logs"]
                .as_array()
                .into_iter()
                .flatten()
                .map(|l| {
                    let mut m: HashMap<String, Value> = l["fields"]
                        .as_array()
                        .into_iter()
                        .flatten()
                        .map(|f| (f["key"].as_str().unwrap().to_owned(), f["value"].clone()))
                        .collect();
                    m.insert("@timestamp".into(), l["timestamp"].clone());
                    m
                })
                .collect();
            let process = s["processID"].as_str().unwrap_or("");
            out.push(QSpan {
                trace_id: s["traceID"].as_str().unwrap().to_owned(),
                span_id: s["spanID"].as_str().unwrap().to_owned(),
                name: s["operationName"].as_str().unwrap().to_owned(),
                parent: by_type("CHILD_OF").into_iter().next(),
                follows: by_type("FOLLOWS_FROM"),
                service: processes[process]["serviceName"].as_str().unwrap_or("").to_owned(),
                tags,
                tag_types,
                logs,
                start: s["startTime"].as_u64().unwrap_or(0),
                duration: s["duration"].as_u64().unwrap_or(0),
            });
        }
    }
    out
}

impl Jaeger {
    /// The spans of one trace, unadjusted (`raw=true`: duplicates stay
    /// visible), once at least `want` have arrived, or whatever is there
    /// after 15 s.
    pub fn trace(&self, trace_id: &str, want: usize) -> Vec<QSpan> {
        self.poll(&format!("{}/api/traces/{trace_id}?raw=true", self.query), want)
    }

    /// Every span of a service (its traces of the last hour), unadjusted.
    pub fn service_spans(&self, service: &str, want: usize) -> Vec<QSpan> {
        self.poll(&format!("{}/api/traces?service={service}&limit=100000&lookback=1h&raw=true", self.query), want)
    }

    fn poll(&self, url: &str, want: usize) -> Vec<QSpan> {
        let deadline = Instant::now() + Duration::from_secs(15);
        loop {
            let spans = get_json(url).map(|v| spans_of(&v)).unwrap_or_default();
            if spans.len() >= want || Instant::now() > deadline {
                return spans;
            }
            std::thread::sleep(Duration::from_millis(100));
        }
    }

    pub fn services(&self) -> Vec<String> {
        get_json(&format!("{}/api/services", self.query))
            .and_then(|v| v["data"].as_array().cloned())
            .unwrap_or_default()
            .into_iter()
            .filter_map(|s| s.as_str().map(str::to_owned))
            .collect()
    }
}

/// An extra Jaeger, on its own ports, started and stopped by the test
/// through scripts/jaeger.sh.
pub struct Instance {
    name: String,
    pub otlp_port: u16,
    pub query_port: u16,
}

fn script() -> PathBuf {
    PathBuf::from(env!("CARGO_MANIFEST_DIR")).join("../scripts/jaeger.sh")
}

impl Instance {
    /// Names the instance and its ports; nothing runs yet. `base` picks a
    /// port range of its own (base+318 OTLP/HTTP, base+317 OTLP/gRPC,
    /// base+686 query, base+685 query gRPC).
    pub fn new(name: &str, base: u16) -> Instance {
        Instance { name: name.to_owned(), otlp_port: base + 318, query_port: base + 686 }
    }

    pub fn otlp_url(&self) -> String {
        format!("http://127.0.0.1:{}/v1/traces", self.otlp_port)
    }

    pub fn jaeger(&self) -> Jaeger {
        Jaeger { otlp: self.otlp_url(), query: format!("http://127.0.0.1:{}", self.query_port) }
    }

    /// scripts/jaeger.sh `verb` for this instance.
    fn command(&self, verb: &str) -> std::process::Command {
        let mut command = std::process::Command::new("bash");
        command
            .arg(script())
            .arg(verb)
            .env("JAEGER_INSTANCE", &self.name)
            .env("JAEGER_OTLP_PORT", self.otlp_port.to_string())
            .env("JAEGER_GRPC_PORT", (self.otlp_port - 1).to_string())
            .env("JAEGER_QUERY_PORT", self.query_port.to_string());
        command
    }

    fn run(&self, verb: &str) {
        let status = self.command(verb).status().expect("run scripts/jaeger.sh");
        assert!(status.success(), "scripts/jaeger.sh {verb} ({}) failed", self.name);
    }

    pub fn start(&self) {
        self.run("start");
    }

    pub fn stop(&self) {
        self.run("stop");
    }
}

impl Drop for Instance {
    fn drop(&mut self) {
        let _ = self.command("stop").status();
    }
}

/// A local HTTP proxy in front of a collector: it answers `status` to the
/// first `refuse` requests (with `Retry-After: 1` on the first one), and
/// forwards the others.
pub struct Proxy {
    pub url: String,
    /// When each request was answered, and with which status.
    pub requests: Arc<Mutex<Vec<(Instant, u16)>>>,
}

impl Proxy {
    pub fn start(upstream: &str, status: u16, refuse: usize) -> Proxy {
        let listener = TcpListener::bind("127.0.0.1:0").unwrap();
        let addr = listener.local_addr().unwrap();
        let upstream = upstream.trim_start_matches("http://").to_owned();
        let (host, path) = upstream.split_once('/').map(|(h, p)| (h.to_owned(), format!("/{p}"))).unwrap();
        let requests = Arc::new(Mutex::new(Vec::new()));
        let seen = requests.clone();
        let refused = Arc::new(AtomicUsize::new(0));
        std::thread::spawn(move || {
            for conn in listener.incoming() {
                let Ok(conn) = conn else { continue };
                let (host, seen, refused) = (host.clone(), seen.clone(), refused.clone());
                std::thread::spawn(move || serve(conn, &host, (status, refuse), &refused, &seen));
            }
        });
        Proxy { url: format!("http://{addr}{path}"), requests }
    }
}

/// Reads one HTTP/1.1 message head and a Content-Length body.
type Message = (String, Vec<(String, String)>, Vec<u8>);

fn read_message(r: &mut BufReader<TcpStream>) -> Option<Message> {
    let mut first = String::new();
    if r.read_line(&mut first).ok()? == 0 {
        return None;
    }
    let mut headers = Vec::new();
    loop {
        let mut line = String::new();
        r.read_line(&mut line).ok()?;
        let line = line.trim_end();
        if line.is_empty() {
            break;
        }
        let (k, v) = line.split_once(':')?;
        headers.push((k.trim().to_ascii_lowercase(), v.trim().to_owned()));
    }
    let len: usize = headers.iter().find(|(k, _)| k == "content-length").map_or(0, |(_, v)| v.parse().unwrap_or(0));
    let mut body = vec![0; len];
    r.read_exact(&mut body).ok()?;
    Some((first.trim_end().to_owned(), headers, body))
}

/// The reason phrase of a status the proxy refuses with.
fn reason(status: u16) -> &'static str {
    match status {
        400 => "Bad Request",
        429 => "Too Many Requests",
        500 => "Internal Server Error",
        502 => "Bad Gateway",
        503 => "Service Unavailable",
        504 => "Gateway Timeout",
        _ => "Refused",
    }
}

fn serve(
    conn: TcpStream,
    upstream: &str,
    (status, refuse): (u16, usize),
    refused: &AtomicUsize,
    seen: &Mutex<Vec<(Instant, u16)>>,
) {
    let mut reader = BufReader::new(conn.try_clone().unwrap());
    let mut out = conn;
    while let Some((first, headers, body)) = read_message(&mut reader) {
        let n = refused.fetch_add(1, Ordering::SeqCst);
        if n < refuse {
            seen.lock().unwrap().push((Instant::now(), status));
            let retry = if n == 0 { "Retry-After: 1\r\n" } else { "" };
            let msg = format!("HTTP/1.1 {status} {}\r\n{retry}Content-Length: 0\r\n\r\n", reason(status));
            if out.write_all(msg.as_bytes()).is_err() {
                return;
            }
            continue;
        }
        let Ok(up) = TcpStream::connect(upstream) else { return };
        let mut up_reader = BufReader::new(up.try_clone().unwrap());
        let mut up_writer = up;
        let path = first.split_whitespace().nth(1).unwrap_or("/");
        let mut req = format!("POST {path} HTTP/1.1\r\nHost: {upstream}\r\nConnection: close\r\nContent-Length: {}\r\n", body.len());
        for (k, v) in &headers {
            if k != "host" && k != "content-length" && k != "connection" {
                req.push_str(&format!("{k}: {v}\r\n"));
            }
        }
        req.push_str("\r\n");
        if up_writer.write_all(req.as_bytes()).and_then(|_| up_writer.write_all(&body)).is_err() {
            return;
        }
        let Some((status_line, up_headers, up_body)) = read_message(&mut up_reader) else { return };
        let status: u16 = status_line.split_whitespace().nth(1).and_then(|s| s.parse().ok()).unwrap_or(0);
        seen.lock().unwrap().push((Instant::now(), status));
        let mut resp = format!("{status_line}\r\nContent-Length: {}\r\n", up_body.len());
        for (k, v) in &up_headers {
            if k == "content-type" {
                resp.push_str(&format!("content-type: {v}\r\n"));
            }
        }
        resp.push_str("\r\n");
        if out.write_all(resp.as_bytes()).and_then(|_| out.write_all(&up_body)).is_err() {
            return;
        }
    }
}

/// Runs a future to completion on this thread, so that a subscriber put
/// in effect with `with_default` sees every poll.
pub fn block_on<F: Future>(fut: F) -> F::Output {
    struct Noop;
    impl Wake for Noop {
        fn wake(self: Arc<Self>) {}
    }
    let waker = Waker::from(Arc::new(Noop));
    let mut cx = Context::from_waker(&waker);
    let mut fut = std::pin::pin!(fut);
    loop {
        if let Poll::Ready(v) = fut.as_mut().poll(&mut cx) {
            return v;
        }
    }
}

/// A future that is pending `n` times before it is ready.
pub struct YieldTimes(pub u32);

impl Future for YieldTimes {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 == 0 {
            return Poll::Ready(());
        }
        self.0 -= 1;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}
