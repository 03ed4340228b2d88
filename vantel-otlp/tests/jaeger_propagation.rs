//! Two processes, two services, one trace: the client sends `traceparent`
//! over a local TCP connection, the server continues the trace, and follows
//! the client's sampling decision.

mod support;

use std::io::{BufRead, BufReader, Write};
use std::net::{TcpListener, TcpStream};
use std::process::{Command, Stdio};
use std::time::Duration;
use support::{jaeger, unique_service};
use vantel::instrument;
use vantel_otlp::{propagation, Exporter, Sampler};

fn exporter(endpoint: &str, service: &str) -> Exporter {
    sampled_exporter(endpoint, service, Sampler::default())
}

fn sampled_exporter(endpoint: &str, service: &str, sampler: Sampler) -> Exporter {
    Exporter::builder()
        .endpoint(endpoint)
        .service_name(service)
        .sampler(sampler)
        .flush_interval(Duration::from_millis(50))
        .build()
        .unwrap()
}

#[instrument(fields(otel.kind = "client"))]
fn call_backend(addr: &str) -> String {
    let mut conn = TcpStream::connect(addr).unwrap();
    let mut request = String::from("GET /stock HTTP/1.1\r\n");
    assert!(propagation::inject_with(|k, v| request.push_str(&format!("{k}: {v}\r\n"))));
    request.push_str("\r\n");
    conn.write_all(request.as_bytes()).unwrap();
    let mut answer = String::new();
    BufReader::new(conn).read_line(&mut answer).unwrap();
    answer.trim().to_owned()
}

#[instrument(fields(otel.kind = "server"))]
fn handle(path: &str) -> &'static str {
    lookup(path.len() as u64)
}

#[instrument]
fn lookup(key: u64) -> &'static str {
    "in stock"
}

/// The server process: answers one request on a free port (written to
/// standard output), continuing the caller's trace.
#[test]
#[ignore = "the server side of two_processes_share_one_trace, started by it"]
fn backend_process() {
    let endpoint = std::env::var("PEER_OTLP").expect("started by two_processes_share_one_trace");
    let exp = exporter(&endpoint, &std::env::var("PEER_SERVICE").unwrap());
    let listener = TcpListener::bind("127.0.0.1:0").unwrap();
    println!("port {}", listener.local_addr().unwrap().port());
    std::io::stdout().flush().unwrap();
    let (conn, _) = listener.accept().unwrap();
    let mut reader = BufReader::new(conn.try_clone().unwrap());
    let mut headers = Vec::new();
    let mut first = String::new();
    reader.read_line(&mut first).unwrap();
    loop {
        let mut line = String::new();
        reader.read_line(&mut line).unwrap();
        match line.trim_end().split_once(": ") {
            Some((k, v)) => headers.push((k.to_owned(), v.to_owned())),
            None => break,
        }
    }
    let remote = propagation::extract(&headers).expect("the request carries a traceparent");
    let answer = vantel::with_default(exp.clone(), || remote.in_scope(|| handle(first.split(' ').nth(1).unwrap())));
    (&conn).write_all(format!("{answer}\n").as_bytes()).unwrap();
    assert!(exp.shutdown());
    let want: u64 = std::env::var("PEER_EXPECT").unwrap().parse().unwrap();
    assert_eq!(exp.exported(), want, "spans the server exported");
}

/// The client's side: a `checkout` span calling the server process (with
/// the default sampler, parent-based), which expects to export `expect`
/// spans. Returns the client's trace context.
fn call_the_other_process(jaeger: &support::Jaeger, front: &str, back: &str, sampler: Sampler, expect: u64) -> propagation::SpanContext {
    let mut server = Command::new(std::env::current_exe().unwrap())
        .args(["backend_process", "--exact", "--ignored", "--nocapture", "--quiet"])
        .env("PEER_OTLP", &jaeger.otlp)
        .env("PEER_SERVICE", back)
        .env("PEER_EXPECT", expect.to_string())
        .stdout(Stdio::piped())
        .spawn()
        .unwrap();
    let mut out = BufReader::new(server.stdout.take().unwrap());
    let port = loop {
        let mut line = String::new();
        assert!(out.read_line(&mut line).unwrap() > 0, "the server process ended before it listened");
        if let Some(p) = line.trim().strip_prefix("port ") {
            break p.to_owned();
        }
    };
    let exp = sampled_exporter(&jaeger.otlp, front, sampler);
    let (answer, trace) = vantel::with_default(exp.clone(), || {
        vantel::info_span!("checkout").in_scope(|| {
            (call_backend(&format!("127.0.0.1:{port}")), propagation::current().unwrap())
        })
    });
    assert_eq!(answer, "in stock");
    assert!(server.wait().unwrap().success(), "the server process failed");
    assert!(exp.shutdown());
    trace
}

#[test]
fn two_processes_share_one_trace() {
    let Some(jaeger) = jaeger() else { return };
    let (front, back) = (unique_service("frontend"), unique_service("backend"));
    // The caller did not sample its trace (flags 00): the callee exports
    // nothing of it either.
    let unsampled = call_the_other_process(&jaeger, &front, &back, Sampler::AlwaysOff, 0);
    assert!(!unsampled.is_sampled());
    let trace = call_the_other_process(&jaeger, &front, &back, Sampler::default(), 2);

    let spans = jaeger.trace(&trace.trace_id_hex(), 4);
    let find = |name: &str| spans.iter().find(|s| s.name == name).unwrap_or_else(|| panic!("no {name} in {spans:#?}"));
    let (checkout, call, handle, lookup) = (find("checkout"), find("call_backend"), find("handle"), find("lookup"));
    assert_eq!(spans.len(), 4);
    assert_eq!((checkout.service.as_str(), call.service.as_str()), (front.as_str(), front.as_str()));
    assert_eq!((handle.service.as_str(), lookup.service.as_str()), (back.as_str(), back.as_str()));
    assert_eq!(checkout.parent, None);
    assert_eq!(call.parent.as_deref(), Some(checkout.span_id.as_str()));
    assert_eq!(handle.parent.as_deref(), Some(call.span_id.as_str()), "the server's span continues the client's");
    assert_eq!(lookup.parent.as_deref(), Some(handle.span_id.as_str()));
    assert_eq!(call.tag("span.kind"), Some(&serde_json::json!("client")));
    assert_eq!(handle.tag("span.kind"), Some(&serde_json::json!("server")));
    // The sampled trace has arrived, so the unsampled one would have too.
    assert!(jaeger.trace(&unsampled.trace_id_hex(), 0).is_empty(), "the unsampled trace reached Jaeger");
}
