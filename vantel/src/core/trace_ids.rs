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
pub(crate) fn current_hex() -> Option<(String, String)> {
    let (trace, span) = SOURCE.get()?.current()?;
    Some((hex(&trace), hex(&span)))
}

fn hex(bytes: &[u8]) -> String {
    use core::fmt::Write as _;
    let mut s = String::with_capacity(bytes.len() * 2);
    for b in bytes {
        let _ = write!(s, "{b:02x}");
    }
    s
}
