//! Timestamps of the lines.

use core::fmt::Write as _;
use std::time::{SystemTime, UNIX_EPOCH};

/// Formats a time as UTC, to the millisecond: `2026-12-22T10:00:00.123Z`.
/// Times before 1970 are supported too.
///
/// ```
/// use std::time::{Duration, UNIX_EPOCH};
/// use vantel::fmt::utc_timestamp;
///
/// assert_eq!(utc_timestamp(UNIX_EPOCH), "1970-01-01T00:00:00.000Z");
/// let t = UNIX_EPOCH + Duration::from_millis(1_797_933_600_123);
/// assert_eq!(utc_timestamp(t), "2026-12-22T10:00:00.123Z");
/// ```
pub fn utc_timestamp(time: SystemTime) -> String {
    let millis: i128 = match time.duration_since(UNIX_EPOCH) {
        Ok(d) => d.as_millis() as i128,
        Err(e) => -(e.duration().as_millis() as i128),
    };
    let secs = millis.div_euclid(1000);
    let ms = millis.rem_euclid(1000);
    let days = secs.div_euclid(86_400);
    let sod = secs.rem_euclid(86_400);
    let (y, m, d) = civil_from_days(days);
    // Sized for the usual 24 bytes: growing it would take the allocator's
    // lock, which an exporter's thread contends for (see `LINE_CAPACITY`).
    let mut text = String::with_capacity(24);
    let _ = write!(text, "{y:04}-{m:02}-{d:02}T{:02}:{:02}:{:02}.{ms:03}Z", sod / 3600, sod % 3600 / 60, sod % 60);
    text
}

/// The proleptic Gregorian date of a day number (days since 1970-01-01),
/// by the era method: 400-year eras of 146097 days, years starting in
/// March so that the leap day is the last day of a year.
fn civil_from_days(days: i128) -> (i128, i128, i128) {
    let z = days + 719_468;
    let era = z.div_euclid(146_097);
    let doe = z.rem_euclid(146_097);
    let yoe = (doe - doe / 1460 + doe / 36_524 - doe / 146_096) / 365;
    let doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    let mp = (5 * doy + 2) / 153;
    let d = doy - (153 * mp + 2) / 5 + 1;
    let m = if mp < 10 { mp + 3 } else { mp - 9 };
    let y = yoe + era * 400 + i128::from(m <= 2);
    (y, m, d)
}

#[cfg(test)]
mod tests {
    use super::civil_from_days;

    #[test]
    fn civil_dates_around_leap_days_and_eras() {
        let cases: &[(i128, (i128, i128, i128))] = &[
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
}

