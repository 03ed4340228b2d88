//! One export request over HTTP, and what to do about its answer.

use crate::config::{Config, ConfigError, Protocol};
use std::time::{Duration, SystemTime};

pub(crate) enum Outcome {
    /// Accepted; the number of spans the collector said it rejected.
    Sent { rejected: i64, message: String },
    /// Not processed; try again (after this long, when the collector said).
    Retry { after: Option<Duration>, reason: String },
    /// The collector could not be reached (refused, timed out, no route):
    /// try again, but not at shutdown.
    Unreachable(String),
    /// Refused for good; trying again would not help.
    Fail(String),
}

pub(crate) struct Transport {
    agent: ureq::Agent,
    url: String,
    headers: Vec<(String, String)>,
    protocol: Protocol,
    gzip: bool,
}

impl Transport {
    pub(crate) fn new(config: &Config) -> Result<Transport, ConfigError> {
        let builder = ureq::Agent::config_builder()
            .timeout_global(Some(config.timeout))
            .http_status_as_error(false)
            .max_redirects(0)
            .user_agent(concat!("vantel-otlp/", env!("CARGO_PKG_VERSION")));
        #[cfg(feature = "tls")]
        let builder = builder.tls_config(tls::config(config.certificate.as_deref())?);
        Ok(Transport {
            agent: builder.build().new_agent(),
            url: config.endpoint.clone(),
            headers: config.headers.clone(),
            protocol: config.protocol,
            gzip: config.gzip,
        })
    }

    /// Posts `body`, waiting at most `timeout` for the whole exchange.
    pub(crate) fn send(&self, body: &[u8], timeout: Duration) -> Outcome {
        let content_type = match self.protocol {
            Protocol::HttpProtobuf => "application/x-protobuf",
            Protocol::HttpJson => "application/json",
        };
        let mut request = self
            .agent
            .post(&self.url)
            .config()
            .timeout_global(Some(timeout))
            .build()
            .header("content-type", content_type);
        for (k, v) in &self.headers {
            request = request.header(k.as_str(), v.as_str());
        }
        let compressed;
        let body = if self.gzip {
            request = request.header("content-encoding", "gzip");
            compressed = gzip(body);
            &compressed[..]
        } else {
            body
        };
        let response = match request.send(body) {
            Ok(r) => r,
            Err(e) if self.refused_by_tls(&e) => return Outcome::Fail(format!("TLS refused: {e}")),
            Err(e) => return Outcome::Unreachable(e.to_string()),
        };
        let status = response.status().as_u16();
        let retry_after = response
            .headers()
            .get("retry-after")
            .and_then(|v| v.to_str().ok())
            .and_then(|v| parse_retry_after(v, SystemTime::now()));
        let is_json = response
            .headers()
            .get("content-type")
            .and_then(|v| v.to_str().ok())
            .is_some_and(|v| v.starts_with("application/json"));
        // Reading the body to its end lets the connection be used again.
        let answer = response.into_body().with_config().limit(1 << 20).read_to_vec().unwrap_or_default();
        match status {
            200..=299 => {
                let (rejected, message) = if is_json { partial_json(&answer) } else { partial_protobuf(&answer) };
                Outcome::Sent { rejected, message }
            }
            429 | 502 | 503 | 504 => Outcome::Retry { after: retry_after, reason: format!("HTTP {status}") },
            _ => {
                // The collector's text, escaped and bounded.
                let text = vantel::fmt::shown(String::from_utf8_lossy(&answer).trim());
                Outcome::Fail(if text.is_empty() { format!("HTTP {status}") } else { format!("HTTP {status}: {text}") })
            }
        }
    }
}

impl Transport {
    /// A certificate that does not verify (or another failed TLS
    /// handshake) is refused for good: it would not verify on the next
    /// attempt either. Such errors come back as invalid data in the TLS
    /// stream.
    fn refused_by_tls(&self, e: &ureq::Error) -> bool {
        match e {
            ureq::Error::Tls(_) => true,
            ureq::Error::Io(io) => io.kind() == std::io::ErrorKind::InvalidData && self.url.starts_with("https:"),
            #[cfg(feature = "tls")]
            ureq::Error::Rustls(_) | ureq::Error::Pem(_) => true,
            _ => false,
        }
    }
}

#[cfg(feature = "gzip")]
fn gzip(body: &[u8]) -> Vec<u8> {
    use std::io::Write;
    let mut e = flate2::write::GzEncoder::new(Vec::with_capacity(body.len() / 4), flate2::Compression::fast());
    // Writing into a Vec does not fail.
    let _ = e.write_all(body);
    e.finish().unwrap_or_default()
}

#[cfg(not(feature = "gzip"))]
fn gzip(body: &[u8]) -> Vec<u8> {
    // `Config::check` refuses gzip without the feature.
    body.to_vec()
}

fn partial_protobuf(body: &[u8]) -> (i64, String) {
    use prost::Message;
    match crate::proto::ExportTraceServiceResponse::decode(body) {
        Ok(r) => r.partial_success.map_or((0, String::new()), |p| (p.rejected_spans, p.error_message)),
        Err(_) => (0, String::new()),
    }
}

fn partial_json(body: &[u8]) -> (i64, String) {
    // {"partialSuccess":{"rejectedSpans":"3","errorMessage":"..."}}: only
    // the count matters; the text is shown escaped and bounded.
    let text = String::from_utf8_lossy(body);
    let Some(at) = text.find("\"rejectedSpans\"") else { return (0, String::new()) };
    let digits: String = text[at + 15..]
        .chars()
        .skip_while(|c| !c.is_ascii_digit())
        .take_while(char::is_ascii_digit)
        .collect();
    (digits.parse().unwrap_or(0), vantel::fmt::shown(text.trim()))
}

/// `Retry-After`: a number of seconds, or an HTTP date (zero when it is
/// past). Any value the network sends gives a duration, never a panic; the
/// export thread clamps it.
pub(crate) fn parse_retry_after(value: &str, now: SystemTime) -> Option<Duration> {
    let value = value.trim();
    if let Ok(secs) = value.parse::<u64>() {
        return Some(Duration::from_secs(secs));
    }
    let at = parse_http_date(value)?;
    let now = now.duration_since(SystemTime::UNIX_EPOCH).map_or(0, |d| d.as_secs());
    Some(Duration::from_secs(at.saturating_sub(now)))
}

/// An IMF-fixdate such as `Sun, 06 Nov 1994 08:49:37 GMT`, in seconds since
/// the Unix epoch; years 1970 to 9999.
fn parse_http_date(s: &str) -> Option<u64> {
    let parts: Vec<&str> = s.split_whitespace().collect();
    let [_, day, month, year, time, "GMT"] = parts[..] else { return None };
    let day: u64 = day.parse().ok()?;
    let month = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
        .iter()
        .position(|m| *m == month)? as u64
        + 1;
    let year: i64 = year.parse().ok()?;
    let hms: Vec<u64> = time.split(':').map(|p| p.parse().ok()).collect::<Option<_>>()?;
    let [h, m, sec] = hms[..] else { return None };
    if !(1..=31).contains(&day) || h > 23 || m > 59 || sec > 60 || !(1970..=9999).contains(&year) {
        return None;
    }
    // Days from the civil date (proleptic Gregorian), as in Howard Hinnant's algorithm.
    let (y, mo) = if month <= 2 { (year - 1, month + 9) } else { (year, month - 3) };
    let era = y.div_euclid(400);
    let yoe = y - era * 400;
    let doy = (153 * mo as i64 + 2) / 5 + day as i64 - 1;
    let doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    let days = era * 146_097 + doe - 719_468;
    Some(days as u64 * 86_400 + h * 3600 + m * 60 + sec)
}

#[cfg(feature = "tls")]
mod tls {
    use crate::config::ConfigError;
    use std::path::Path;
    use ureq::tls::{Certificate, PemItem, RootCerts, TlsConfig};

    /// Certificates are always verified: against the Mozilla roots, or
    /// against the certificates of the CA file named in the settings.
    pub(super) fn config(ca_file: Option<&Path>) -> Result<TlsConfig, ConfigError> {
        let Some(path) = ca_file else { return Ok(TlsConfig::builder().build()) };
        let bad = |what: String| ConfigError::new(format!("certificate file {}: {what}", path.display()));
        let pem = std::fs::read(path).map_err(|e| bad(e.to_string()))?;
        let certs: Vec<Certificate<'static>> = ureq::tls::parse_pem(&pem)
            .filter_map(|item| match item {
                Ok(PemItem::Certificate(c)) => Some(c),
                _ => None,
            })
            .collect();
        if certs.is_empty() {
            return Err(bad("no PEM certificate in it".into()));
        }
        Ok(TlsConfig::builder().root_certs(RootCerts::new_with_certs(&certs)).build())
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn retry_after_values() {
        let now = SystemTime::UNIX_EPOCH + Duration::from_secs(784_111_770); // Sun, 06 Nov 1994 08:49:30 GMT
        let cases = [
            ("3", Some(3)),
            (" 120 ", Some(120)),
            ("Sun, 06 Nov 1994 08:49:37 GMT", Some(7)),
            ("Sun, 06 Nov 1994 08:49:00 GMT", Some(0)),
            ("Sunday, 06-Nov-94 08:49:37 GMT", None),
            // Dates from a collector that cannot be trusted.
            ("Thu, 01 Jan 1970 00:00:00 GMT", Some(0)),
            ("Fri, 31 Dec 9999 23:59:59 GMT", Some(253_402_300_799 - 784_111_770)),
            ("Sat, 01 Jan 99999 00:00:00 GMT", None),
            ("Sat, 01 Jan 18446744073709551615 00:00:00 GMT", None),
            ("Mon, 01 Jan 1969 00:00:00 GMT", None),
            ("18446744073709551615", Some(u64::MAX)),
            ("", None),
            ("-1", None),
            ("soon", None),
        ];
        for (value, want) in cases {
            assert_eq!(parse_retry_after(value, now), want.map(Duration::from_secs), "{value:?}");
        }
    }

    #[test]
    fn partial_success_answers() {
        use prost::Message;
        let answer = crate::proto::ExportTraceServiceResponse {
            partial_success: Some(crate::proto::ExportTracePartialSuccess { rejected_spans: 3, error_message: "too old".into() }),
        };
        assert_eq!(partial_protobuf(&answer.encode_to_vec()), (3, "too old".to_owned()));
        assert_eq!(partial_protobuf(b""), (0, String::new()));
        assert_eq!(partial_json(br#"{"partialSuccess":{"rejectedSpans":"12","errorMessage":"x"}}"#).0, 12);
        assert_eq!(partial_json(b"{}").0, 0);
    }
}
