//! Timestamps of the lines: what the time column shows ([`Timer`]), and
//! RFC 3339 text written straight into a line.

use core::fmt::Write as _;
use std::time::{Instant, SystemTime, UNIX_EPOCH};

/// What the time at the start of each line shows; set with
/// [`Builder::with_timer`](super::Builder::with_timer) or `VANTEL_TIME`.
///
/// ```
/// use vantel::fmt::Timer;
/// assert_eq!("uptime".parse(), Ok(Timer::Uptime));
/// assert_eq!(Timer::default(), Timer::Utc);
/// ```
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub enum Timer {
    /// RFC 3339 in UTC, to the microsecond: `2026-12-22T10:00:00.123456Z`.
    #[default]
    Utc,
    /// RFC 3339 in local time with the offset from UTC:
    /// `2026-12-22T11:00:00.123456+01:00`. The offset comes from the
    /// system's zone data (`TZ`, else `/etc/localtime`), read by the
    /// `chrono` crate, which needs the `local-time` feature; without it the
    /// time is shown in UTC, and that is reported once. The C library's
    /// `localtime_r` is not used: it reads `TZ` from the environment, which
    /// another thread may be changing at that moment, and a multi-threaded
    /// program cannot call it soundly.
    Local,
    /// Seconds since the subscriber was built, to the microsecond:
    /// `12.345678s`.
    Uptime,
    /// No time.
    None,
}

impl core::str::FromStr for Timer {
    type Err = String;

    /// `utc`, `local`, `uptime` or `none`, in any case.
    ///
    /// ```
    /// use vantel::fmt::Timer;
    /// assert_eq!("Local".parse(), Ok(Timer::Local));
    /// assert!("epoch".parse::<Timer>().is_err());
    /// ```
    fn from_str(s: &str) -> Result<Timer, String> {
        let s = s.trim();
        [("utc", Timer::Utc), ("local", Timer::Local), ("uptime", Timer::Uptime), ("none", Timer::None)]
            .into_iter()
            .find(|(name, _)| s.eq_ignore_ascii_case(name))
            .map(|(_, timer)| timer)
            .ok_or_else(|| format!("bad time `{}`: expected `utc`, `local`, `uptime` or `none`", super::shown(s)))
    }
}

impl Timer {
    /// The timer that can be used in this build: `Local` needs the
    /// `local-time` feature, and is `Utc` without it (reported once).
    pub(super) fn available(self) -> Timer {
        if self == Timer::Local && !cfg!(feature = "local-time") {
            super::report_once("local time needs vantel's `local-time` feature; showing UTC".to_owned());
            return Timer::Utc;
        }
        self
    }

    /// Appends the time of now; `start` is when the subscriber was built.
    /// Nothing for [`Timer::None`].
    pub(super) fn write_now(self, out: &mut String, start: Instant) {
        match self {
            Timer::Utc => write_rfc3339(out, SystemTime::now(), 0),
            Timer::Local => {
                let now = SystemTime::now();
                write_rfc3339(out, now, local_offset(now));
            }
            Timer::Uptime => {
                let t = start.elapsed();
                let _ = write!(out, "{}.{:06}s", t.as_secs(), t.subsec_micros());
            }
            Timer::None => {}
        }
    }
}

/// Seconds east of UTC of the local time zone at `time`; 0 where it cannot
/// be read.
#[cfg(feature = "local-time")]
fn local_offset(time: SystemTime) -> i64 {
    use chrono::Offset as _;
    // The zone lookup must not unwind into the program that logs.
    std::panic::catch_unwind(|| {
        let local: chrono::DateTime<chrono::Local> = time.into();
        i64::from(local.offset().fix().local_minus_utc())
    })
    .unwrap_or(0)
}

#[cfg(not(feature = "local-time"))]
fn local_offset(_: SystemTime) -> i64 {
    0
}

/// Formats a time as RFC 3339 UTC, to the microsecond:
/// `2026-12-22T10:00:00.123456Z`. Times before 1970 are supported too.
///
/// ```
/// use std::time::{Duration, UNIX_EPOCH};
/// use vantel::fmt::utc_timestamp;
///
/// assert_eq!(utc_timestamp(UNIX_EPOCH), "1970-01-01T00:00:00.000000Z");
/// let t = UNIX_EPOCH + Duration::from_micros(1_797_933_600_123_456);
/// assert_eq!(utc_timestamp(t), "2026-12-22T10:00:00.123456Z");
/// ```
pub fn utc_timestamp(time: SystemTime) -> String {
    let mut out = String::with_capacity(27);
    write_rfc3339(&mut out, time, 0);
    out
}

/// Appends `time` shifted by `offset` seconds east of UTC, as RFC 3339
/// with microseconds and the offset (`Z` for none).
fn write_rfc3339(out: &mut String, time: SystemTime, offset: i64) {
    // Microseconds since 1970; an i64 holds ±292,000 years of them.
    let micros = match time.duration_since(UNIX_EPOCH) {
        Ok(d) => i64::try_from(d.as_micros()).unwrap_or(i64::MAX),
        Err(e) => i64::try_from(e.duration().as_micros()).map_or(i64::MIN, |m| -m),
    };
    let local = micros.saturating_add(offset.saturating_mul(1_000_000));
    let secs = local.div_euclid(1_000_000);
    let days = secs.div_euclid(86_400);
    let sod = secs.rem_euclid(86_400);
    let (y, m, d) = civil_from_days(days);
    if (0..=9999).contains(&y) {
        push_digits(out, y, 4);
    } else {
        let _ = write!(out, "{y:+}");
    }
    out.push('-');
    push_digits(out, m, 2);
    out.push('-');
    push_digits(out, d, 2);
    out.push('T');
    push_digits(out, sod / 3600, 2);
    out.push(':');
    push_digits(out, sod % 3600 / 60, 2);
    out.push(':');
    push_digits(out, sod % 60, 2);
    out.push('.');
    push_digits(out, local.rem_euclid(1_000_000), 6);
    if offset == 0 {
        out.push('Z');
    } else {
        out.push(if offset < 0 { '-' } else { '+' });
        let minutes = offset.unsigned_abs() / 60;
        push_digits(out, (minutes / 60) as i64, 2);
        out.push(':');
        push_digits(out, (minutes % 60) as i64, 2);
    }
}

/// Appends `n` (0 or more) as exactly `width` digits, zero-padded; digits
/// above the width are cut off (callers keep `n` within it).
fn push_digits(out: &mut String, n: i64, width: u32) {
    let mut rest = n.unsigned_abs();
    let mut digits = [b'0'; 6];
    for slot in digits[..width as usize].iter_mut().rev() {
        *slot = b'0' + (rest % 10) as u8;
        rest /= 10;
    }
    out.extend(digits[..width as usize].iter().map(|&b| char::from(b)));
}

/// The proleptic Gregorian date of a day number (days since 1970-01-01),
/// by the era method: 400-year eras of 146097 days, years starting in
/// March so that the leap day is the last day of a year.
fn civil_from_days(days: i64) -> (i64, i64, i64) {
    let z = days + 719_468;
    let era = z.div_euclid(146_097);
    let doe = z.rem_euclid(146_097);
    let yoe = (doe - doe / 1460 + doe / 36_524 - doe / 146_096) / 365;
    let doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    let mp = (5 * doy + 2) / 153;
    let d = doy - (153 * mp + 2) / 5 + 1;
    let m = if mp < 10 { mp + 3 } else { mp - 9 };
    let y = yoe + era * 400 + i64::from(m <= 2);
    (y, m, d)
}

#[cfg(test)]
mod tests {
    use super::{civil_from_days, write_rfc3339};
    use std::time::{Duration, UNIX_EPOCH};

    #[test]
    fn civil_dates_around_leap_days_and_eras() {
        let cases: &[(i64, (i64, i64, i64))] = &[
            (0, (1970, 1, 1)),
            (-1, (1969, 12, 31)),
            (59, (1970, 3, 1)),
            (11_016, (2000, 2, 29)),
            (11_017, (2000, 3, 1)),
            (47_541, (2100, 3, 1)),
            (47_540, (2100, 2, 28)),
            (-719_468, (0, 3, 1)),
            (20_809, (2026, 12, 22)),
        ];
        for &(days, want) in cases {
            assert_eq!(civil_from_days(days), want, "day {days}");
        }
    }

    #[test]
    fn times_with_offsets_and_out_of_range_years() {
        let t = UNIX_EPOCH + Duration::from_micros(1_797_933_600_000_001);
        let cases: &[(std::time::SystemTime, i64, &str)] = &[
            (t, 0, "2026-12-22T10:00:00.000001Z"),
            (t, 3600, "2026-12-22T11:00:00.000001+01:00"),
            (t, -(9 * 3600 + 30 * 60), "2026-12-22T00:30:00.000001-09:30"),
            // Across midnight and the year.
            (UNIX_EPOCH, -60, "1969-12-31T23:59:00.000000-00:01"),
            (UNIX_EPOCH - Duration::from_micros(1), 0, "1969-12-31T23:59:59.999999Z"),
            (UNIX_EPOCH + Duration::from_secs(253_402_300_800), 0, "+10000-01-01T00:00:00.000000Z"),
        ];
        for &(time, offset, want) in cases {
            let mut out = String::new();
            write_rfc3339(&mut out, time, offset);
            assert_eq!(out, want, "{time:?} at {offset}");
        }
    }
}
