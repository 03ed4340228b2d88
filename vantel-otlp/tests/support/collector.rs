//! A collector that misbehaves on purpose, for the faults a real one
//! cannot show: slow, hanging, garbage, reset connections, any status with
//! any `Retry-After`, huge bodies. It keeps what it was sent, decoded.

use prost::Message;
use std::io::{BufReader, Write};
use std::net::{TcpListener, TcpStream};
use std::sync::atomic::{AtomicBool, Ordering};
use std::sync::{Arc, Mutex};
use std::time::{Duration, Instant};
use vantel_otlp::proto;

/// How the collector answers one request.
#[derive(Clone, Debug)]
pub enum Answer {
    /// A status, extra header lines (`Name: value`) and a body, after a
    /// delay.
    Http { status: u16, headers: Vec<String>, body: Vec<u8>, delay: Duration },
    /// Reads the request and never answers, holding the connection open.
    Hang,
    /// Closes the connection without a word.
    Reset,
    /// Bytes that are not HTTP, then closes.
    Garbage,
}

impl Answer {
    pub fn ok() -> Answer {
        Answer::status(200)
    }

    pub fn status(status: u16) -> Answer {
        Answer::Http { status, headers: Vec::new(), body: Vec::new(), delay: Duration::ZERO }
    }

    pub fn with_header(mut self, line: &str) -> Answer {
        if let Answer::Http { headers, .. } = &mut self {
            headers.push(line.to_owned());
        }
        self
    }

    pub fn with_body(mut self, bytes: impl Into<Vec<u8>>) -> Answer {
        if let Answer::Http { body, .. } = &mut self {
            *body = bytes.into();
        }
        self
    }

    pub fn after(mut self, wait: Duration) -> Answer {
        if let Answer::Http { delay, .. } = &mut self {
            *delay = wait;
        }
        self
    }
}

/// One request the collector read.
#[derive(Clone, Debug)]
pub struct Request {
    pub at: Instant,
    pub headers: Vec<(String, String)>,
    pub body: Vec<u8>,
    /// The status it was answered with (0: hung, reset or garbage).
    pub status: u16,
}

impl Request {
    pub fn spans(&self) -> Vec<proto::Span> {
        let req = proto::ExportTraceServiceRequest::decode(&self.body[..]).expect("an OTLP protobuf request");
        req.resource_spans.into_iter().flat_map(|r| r.scope_spans).flat_map(|s| s.spans).collect()
    }
}

type Script = dyn Fn(usize) -> Answer + Send + Sync;

pub struct Collector {
    pub url: String,
    requests: Arc<Mutex<Vec<Request>>>,
    stop: Arc<AtomicBool>,
}

impl Collector {
    /// Starts a collector that answers its n-th request (from 0) with
    /// `script(n)`.
    pub fn start(script: impl Fn(usize) -> Answer + Send + Sync + 'static) -> Collector {
        let listener = TcpListener::bind("127.0.0.1:0").unwrap();
        let url = format!("http://{}/v1/traces", listener.local_addr().unwrap());
        let requests = Arc::new(Mutex::new(Vec::new()));
        let stop = Arc::new(AtomicBool::new(false));
        let script: Arc<Script> = Arc::new(script);
        let (seen, stopped) = (requests.clone(), stop.clone());
        std::thread::spawn(move || {
            for conn in listener.incoming() {
                if stopped.load(Ordering::Relaxed) {
                    return;
                }
                let Ok(conn) = conn else { continue };
                let (script, seen, stopped) = (script.clone(), seen.clone(), stopped.clone());
                std::thread::spawn(move || serve(conn, &*script, &seen, &stopped));
            }
        });
        Collector { url, requests, stop }
    }

    /// Answers every request the same way.
    pub fn always(answer: Answer) -> Collector {
        Collector::start(move |_| answer.clone())
    }

    pub fn requests(&self) -> Vec<Request> {
        self.requests.lock().unwrap().clone()
    }

    /// The spans of every request answered with a 2xx status.
    pub fn accepted_spans(&self) -> Vec<proto::Span> {
        self.requests().iter().filter(|r| (200..300).contains(&r.status)).flat_map(Request::spans).collect()
    }

    /// Waits until `n` requests have come, or `limit` has passed.
    pub fn wait_for_requests(&self, n: usize, limit: Duration) -> Vec<Request> {
        let end = Instant::now() + limit;
        loop {
            let r = self.requests();
            if r.len() >= n || Instant::now() >= end {
                return r;
            }
            std::thread::sleep(Duration::from_millis(5));
        }
    }
}

impl Drop for Collector {
    fn drop(&mut self) {
        self.stop.store(true, Ordering::Relaxed);
        // Wakes the accepting thread so that it sees the flag.
        let _ = TcpStream::connect(self.url.trim_start_matches("http://").trim_end_matches("/v1/traces"));
    }
}

fn serve(conn: TcpStream, script: &Script, seen: &Mutex<Vec<Request>>, stop: &AtomicBool) {
    let mut reader = BufReader::new(conn.try_clone().unwrap());
    let mut out = conn;
    while let Some((_, headers, body)) = super::read_message(&mut reader) {
        let n = {
            let mut seen = seen.lock().unwrap();
            seen.push(Request { at: Instant::now(), headers, body, status: 0 });
            seen.len() - 1
        };
        match script(n) {
            Answer::Http { status, headers, body, delay } => {
                std::thread::sleep(delay);
                let mut head = format!("HTTP/1.1 {status} {}\r\nContent-Length: {}\r\n", super::reason(status), body.len());
                for h in headers {
                    head.push_str(&h);
                    head.push_str("\r\n");
                }
                head.push_str("\r\n");
                seen.lock().unwrap()[n].status = status;
                if out.write_all(head.as_bytes()).and_then(|_| out.write_all(&body)).is_err() {
                    return;
                }
            }
            Answer::Hang => {
                while !stop.load(Ordering::Relaxed) {
                    std::thread::sleep(Duration::from_millis(50));
                }
                return;
            }
            Answer::Reset => return,
            Answer::Garbage => {
                let _ = out.write_all(b"\x00\x01garbage\xff\xfe not http at all\r\n\r\n");
                return;
            }
        }
    }
}
