//! One export request over HTTP, and what to do about its answer.

use crate::config::{Config, Protocol};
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
    pub(crate) fn new(config: &Config) -> Transport {
        let agent = ureq::Agent::config_builder()
            .timeout_global(Some(config.timeout))
            .http_status_as_error(false)
            .max_redirects(0)
            .user_agent(concat!("vantel-otlp/", env!("CARGO_PKG_VERSION")))
            .build()
            .new_agent();
        Transport {
            agent,
            url: config.endpoint.clone(),
            headers: config.headers.clone(),
            protocol: config.protocol,
            gzip: config.gzip,
        }
    }

    pub(crate) fn send(&self, body: &[u8]) -> Outcome {
        let content_type = match self.protocol {
            Protocol::HttpProtobuf => "application/x-protobuf",
            Protocol::HttpJson => "application/json",
        };
        let mut request = self.agent.post(&self.url).header("content-type", content_type);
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
                let text = String::from_utf8_lossy(&answer);
                let text = text.trim();
                let text: String = text.chars().take(300).collect();
                Outcome::Fail(if text.is_empty() { format!("HTTP {status}") } else { format!("HTTP {status}: {text}") })
            }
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
    // the count matters; the text is shown as it is.
    let text = String::from_utf8_lossy(body);
    let Some(at) = text.find("\"rejectedSpans\"") else { return (0, String::new()) };
    let digits: String = text[at + 15..]
        .chars()
        .skip_while(|c| !c.is_ascii_digit())
        .take_while(char::is_ascii_digit)
        .collect();
    (digits.parse().unwrap_or(0), text.trim().chars().take(300).collect())
}

/// `Retry-After`: a number of seconds, or an HTTP date.
pub(crate) fn parse_retry_after(value: &str, now: SystemTime) -> Option<Duration> {
    let value = value.trim();
    if let Ok(secs) = value.parse::<u64>() {
        return Some(Duration::from_secs(secs));
    }
    let at = parse_http_date(value)?;
    Some(at.duration_since(now).unwrap_or(Duration::ZERO))
}

/// An IMF-fixdate such as `Sun, 06 Nov 1994 08:49:37 GMT`.
fn parse_http_date(s: &str) -> Option<SystemTime> {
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
    if !(1..=31).contains(&day) || h > 23 || m > 59 || sec > 60 || year < 1970 {
        return None;
    }
    // Days from the civil date (proleptic Gregorian), as in Howard Hinnant's algorithm.
    let (y, mo) = if month <= 2 { (year - 1, month + 9) } else { (year, month - 3) };
    let era = y.div_euclid(400);
    let yoe = y - era * 400;
    let doy = (153 * mo as i64 + 2) / 5 + day as i64 - 1;
    let doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    let days = era * 146_097 + doe - 719_468;
    let secs = days as u64 * 86_400 + h * 3600 + m * 60 + sec;
    Some(SystemTime::UNIX_EPOCH + Duration::from_secs(secs))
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
