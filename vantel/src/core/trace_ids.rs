//! The trace ids of the current span, for outputs that print them beside
//! their lines (log/trace correlation).
//!
//! A crate that gives spans W3C trace and span ids (an exporter) registers
//! one [`TraceIds`] source; outputs ask it only when one is registered, so
//! neither side pays when the other is absent: without a source the
//! question costs one atomic load.

use std::sync::OnceLock;

/// Where the ids of the span current on this thread come from; registered
/// with [`set_trace_ids`].
///
/// ```
/// use vantel::subscriber::{set_trace_ids, TraceIds};
///
/// struct Fixed;
/// impl TraceIds for Fixed {
///     fn current(&self) -> Option<([u8; 16], [u8; 8])> { Some(([1; 16], [2; 8])) }
/// }
/// assert!(set_trace_ids(Box::new(Fixed)));
/// assert!(!set_trace_ids(Box::new(Fixed)), "the first source stays");
/// ```
pub trait TraceIds: Send + Sync + 'static {
    /// The trace id and span id of the innermost span entered on this
    /// thread that has them, if any. Called while an output writes a line:
    /// it must not emit spans or events.
    fn current(&self) -> Option<([u8; 16], [u8; 8])>;
}

static SOURCE: OnceLock<Box<dyn TraceIds>> = OnceLock::new();

/// Registers the source of trace ids for the whole process; only the first
/// registration counts (false for later ones).
pub fn set_trace_ids(source: Box<dyn TraceIds>) -> bool {
    let mut installed = false;
    SOURCE.get_or_init(|| {
        installed = true;
        source
    });
    installed
}

/// The ids of the current span as 32 and 16 lowercase hex digits, when a
/// source is registered and has them.
pub(crate) fn current_hex() -> Option<(HexId<32>, HexId<16>)> {
    let (trace, span) = SOURCE.get()?.current()?;
    Some((HexId::of(&trace), HexId::of(&span)))
}

/// An id's lowercase hex digits, `N` of them, on the stack: a line that
/// carries ids allocates nothing and formats nothing for them.
pub(crate) struct HexId<const N: usize>([u8; N]);

impl<const N: usize> HexId<N> {
    /// The digits of `bytes`, which must be `N / 2` bytes long.
    fn of(bytes: &[u8]) -> Self {
        const DIGITS: &[u8; 16] = b"0123456789abcdef";
        debug_assert_eq!(bytes.len() * 2, N);
        let mut digits = [b'0'; N];
        for (pair, byte) in digits.chunks_exact_mut(2).zip(bytes) {
            pair[0] = DIGITS[usize::from(byte >> 4)];
            pair[1] = DIGITS[usize::from(byte & 0xf)];
        }
        HexId(digits)
    }

    pub(crate) fn as_str(&self) -> &str {
        // Only ASCII digits are ever stored.
        core::str::from_utf8(&self.0).unwrap_or_default()
    }
}

#[cfg(test)]
mod tests {
    use super::HexId;

    #[test]
    fn hex_digits_are_lowercase_and_keep_leading_zeros() {
        let cases: [(&[u8], &str); 3] = [
            (&[0x00, 0x01, 0x0a, 0xff], "00010aff"),
            (&[0xde, 0xad, 0xbe, 0xef], "deadbeef"),
            (&[0x10, 0x20, 0x7f, 0x80], "10207f80"),
        ];
        for (bytes, text) in cases {
            assert_eq!(HexId::<8>::of(bytes).as_str(), text);
        }
        let span = HexId::<16>::of(&[0xab; 8]);
        assert_eq!(span.as_str(), "abababababababab");
    }
}
