//! Who may receive spans: with the `tls` feature, an https collector whose
//! certificate does not verify is refused (nothing is sent to it); a CA
//! file named in the settings or in `OTEL_EXPORTER_OTLP_CERTIFICATE` (or
//! its `TRACES_` form) is trusted. The collector here is a local https
//! server with a certificate made by the test.
#![cfg(feature = "tls")]

use std::io::{BufRead, BufReader, Read, Write};
use std::net::TcpListener;
use std::sync::{Arc, Mutex};
use std::time::Duration;
use vantel_otlp::Exporter;

/// An https server on the loopback with a self-signed certificate for
/// 127.0.0.1; it answers 200 to every request it reads, and keeps their
/// headers. Returns its URL, the certificate (PEM) and the requests.
fn https_collector() -> (String, String, Arc<Mutex<Vec<Vec<String>>>>) {
    let made = rcgen::generate_simple_self_signed(vec!["127.0.0.1".to_owned(), "localhost".to_owned()]).unwrap();
    let key = rustls::pki_types::PrivateKeyDer::Pkcs8(made.signing_key.serialize_der().into());
    let provider = Arc::new(rustls::crypto::aws_lc_rs::default_provider());
    let config = rustls::ServerConfig::builder_with_provider(provider)
        .with_safe_default_protocol_versions()
        .unwrap()
        .with_no_client_auth()
        .with_single_cert(vec![made.cert.der().clone()], key)
        .unwrap();
    let config = Arc::new(config);
    let listener = TcpListener::bind("127.0.0.1:0").unwrap();
    let url = format!("https://{}/v1/traces", listener.local_addr().unwrap());
    let requests = Arc::new(Mutex::new(Vec::new()));
    let seen = requests.clone();
    std::thread::spawn(move || {
        for tcp in listener.incoming().flatten() {
            let (config, seen) = (config.clone(), seen.clone());
            std::thread::spawn(move || {
                let conn = rustls::ServerConnection::new(config).unwrap();
                let mut reader = BufReader::new(rustls::StreamOwned::new(conn, tcp));
                loop {
                    let mut head = Vec::new();
                    let mut line = String::new();
                    while reader.read_line(&mut line).is_ok_and(|n| n > 0) && line.trim_end() != "" {
                        head.push(line.trim_end().to_ascii_lowercase());
                        line.clear();
                    }
                    if head.is_empty() {
                        return; // handshake refused, or the connection closed
                    }
                    let len = head.iter().find_map(|h| h.strip_prefix("content-length:")).map_or(0, |v| v.trim().parse().unwrap());
                    let mut body = vec![0; len];
                    if reader.read_exact(&mut body).is_err() {
                        return;
                    }
                    seen.lock().unwrap().push(head);
                    let stream = reader.get_mut();
                    if stream.write_all(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").and_then(|_| stream.flush()).is_err() {
                        return;
                    }
                }
            });
        }
    });
    (url, made.cert.pem(), requests)
}

fn send_one(builder: vantel_otlp::Builder) -> (u64, u64, u64) {
    let exp = builder.batch_size(1).max_retry_delay(Duration::from_millis(100)).build().unwrap();
    vantel::with_default(exp.clone(), || vantel::info_span!("over tls").in_scope(|| ()));
    assert!(exp.flush(Duration::from_secs(10)));
    exp.shutdown();
    (exp.exported(), exp.dropped(), exp.failed())
}

#[test]
fn a_certificate_that_does_not_verify_is_refused_and_a_named_ca_is_trusted() {
    let (url, pem, requests) = https_collector();
    let dir = std::env::temp_dir().join(format!("vantel-otlp-tls-{}", std::process::id()));
    std::fs::create_dir_all(&dir).unwrap();
    let ca = dir.join("ca.pem");
    std::fs::write(&ca, &pem).unwrap();
    let ca_text = ca.to_str().unwrap().to_owned();
    let base = || Exporter::builder().endpoint(&url).header("x-token", "t0ken");

    // Not signed by a known root: refused for good, nothing sent.
    assert_eq!(send_one(base()), (0, 0, 1));
    assert!(requests.lock().unwrap().is_empty(), "a request reached an unverified server");

    let from_builder = base().certificate(&ca);
    let from_env = |var: &'static str| {
        let ca_text = ca_text.clone();
        base().from_env_with(move |name| (name == var).then(|| ca_text.clone()))
    };
    for (what, builder) in [
        ("builder", from_builder),
        ("OTEL_EXPORTER_OTLP_CERTIFICATE", from_env("OTEL_EXPORTER_OTLP_CERTIFICATE")),
        ("OTEL_EXPORTER_OTLP_TRACES_CERTIFICATE", from_env("OTEL_EXPORTER_OTLP_TRACES_CERTIFICATE")),
    ] {
        let before = requests.lock().unwrap().len();
        assert_eq!(send_one(builder), (1, 0, 0), "{what}");
        let requests = requests.lock().unwrap();
        assert_eq!(requests.len(), before + 1, "{what}");
        assert!(requests[before].contains(&"x-token: t0ken".to_owned()), "{what}: {:?}", requests[before]);
    }

    // A CA file that cannot be read, or holds no certificate, is an error
    // at build time.
    let empty = dir.join("empty.pem");
    std::fs::write(&empty, "not a certificate").unwrap();
    for (file, want) in [(dir.join("missing.pem"), "certificate file"), (empty, "no PEM certificate")] {
        let err = base().certificate(&file).build().unwrap_err().to_string();
        assert!(err.contains(want) && !err.contains("t0ken"), "{err}");
    }
    let _ = std::fs::remove_dir_all(&dir);
}
