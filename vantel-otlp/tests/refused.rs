//! A collector that refuses every request (400): the spans are counted as
//! failed, nothing is retried, and standard error gets one line, not one
//! per span or per batch.

use std::io::{BufRead, BufReader, Read, Write};
use std::net::TcpListener;
use std::process::Command;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Arc;
use std::time::Duration;

/// Answers 400 to every request; returns its URL and the request count.
fn refusing_server() -> (String, Arc<AtomicUsize>) {
    let listener = TcpListener::bind("127.0.0.1:0").unwrap();
    let url = format!("http://{}/v1/traces", listener.local_addr().unwrap());
    let count = Arc::new(AtomicUsize::new(0));
    let seen = count.clone();
    std::thread::spawn(move || {
        for conn in listener.incoming().flatten() {
            let seen = seen.clone();
            std::thread::spawn(move || {
                let mut reader = BufReader::new(conn.try_clone().unwrap());
                let mut out = conn;
                loop {
                    let mut len = 0usize;
                    let mut line = String::new();
                    if reader.read_line(&mut line).unwrap_or(0) == 0 {
                        return;
                    }
                    loop {
                        line.clear();
                        reader.read_line(&mut line).unwrap();
                        if let Some(v) = line.to_ascii_lowercase().strip_prefix("content-length:") {
                            len = v.trim().parse().unwrap();
                        }
                        if line.trim().is_empty() {
                            break;
                        }
                    }
                    let mut body = vec![0; len];
                    reader.read_exact(&mut body).unwrap();
                    seen.fetch_add(1, Ordering::SeqCst);
                    let answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\n\r\nbad payload";
                    if out.write_all(answer.as_bytes()).is_err() {
                        return;
                    }
                }
            });
        }
    });
    (url, count)
}

#[test]
#[ignore = "the exporting side of refused_spans_are_counted_and_reported_once, started by it"]
fn refused_child() {
    let url = std::env::var("REFUSED_URL").expect("started by refused_spans_are_counted_and_reported_once");
    let exp = vantel_otlp::Exporter::builder().endpoint(url).batch_size(10).build().unwrap();
    vantel::with_default(exp.clone(), || {
        for i in 0..50 {
            vantel::info_span!("job", i).in_scope(|| ());
        }
    });
    assert!(exp.flush(Duration::from_secs(10)));
    println!("exported {} failed {} dropped {}", exp.exported(), exp.failed(), exp.dropped());
}

#[test]
fn refused_spans_are_counted_and_reported_once() {
    let (url, requests) = refusing_server();
    let out = Command::new(std::env::current_exe().unwrap())
        .args(["refused_child", "--exact", "--ignored", "--nocapture", "--quiet"])
        .env("REFUSED_URL", &url)
        .output()
        .unwrap();
    let stdout = String::from_utf8_lossy(&out.stdout);
    let stderr = String::from_utf8_lossy(&out.stderr);
    assert!(out.status.success(), "{stdout}\n{stderr}");
    assert!(stdout.contains("exported 0 failed 50 dropped 0"), "{stdout}");
    assert_eq!(requests.load(Ordering::SeqCst), 5, "one request per batch of 10, none retried");
    let reports: Vec<&str> = stderr.lines().filter(|l| l.contains("vantel-otlp")).collect();
    assert_eq!(reports.len(), 1, "{stderr}");
    assert!(reports[0].contains("HTTP 400: bad payload") && reports[0].contains(&url), "{}", reports[0]);
}
