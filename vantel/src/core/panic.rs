//! Spans ended by a panic: the hook that keeps the message of the panic a
//! thread unwinds from, for the spans that close meanwhile.
//!
//! A span whose last handle is dropped while its thread is unwinding is
//! closed as ended by a panic (see [`Closing`](crate::subscriber::Closing)).
//! The message comes from the panic hook of [`install_hook`], which runs on
//! the panicking thread before it unwinds and keeps the message in a
//! thread-local; the previous hook runs after it, so the usual report is
//! still printed. Without the hook (or when another one replaced it later
//! without calling it) the span is still marked as ended by a panic, with
//! no message, or with the message of the last panic the hook saw on this
//! thread.

use std::cell::RefCell;
use std::sync::{Arc, Once};

/// The longest message kept, in bytes; a longer one is cut at a character
/// boundary and ends with `…`.
const MAX_MESSAGE: usize = 4096;

thread_local! {
    /// The message of the last panic the hook saw on this thread.
    static MESSAGE: RefCell<Option<Arc<str>>> = const { RefCell::new(None) };
}

/// Installs the panic hook that keeps panic messages for the spans the
/// panic ends, once per process; later calls do nothing. The hook in place
/// before stays in effect: it runs after this one.
pub(crate) fn install_hook() {
    static INSTALLED: Once = Once::new();
    // The hook cannot be changed by a thread that is unwinding (a capture
    // made in a destructor): a later call installs it.
    if std::thread::panicking() {
        return;
    }
    INSTALLED.call_once(|| {
        let previous = std::panic::take_hook();
        std::panic::set_hook(Box::new(move |info| {
            let payload = info.payload();
            let text = payload.downcast_ref::<&str>().copied().or_else(|| payload.downcast_ref::<String>().map(String::as_str));
            let kept = text.map(|t| Arc::from(bounded(t)));
            let _ = MESSAGE.try_with(|m| m.replace(kept));
            previous(info)
        }));
    });
}

/// `text`, cut to [`MAX_MESSAGE`] bytes.
fn bounded(text: &str) -> String {
    if text.len() <= MAX_MESSAGE {
        return text.to_owned();
    }
    let mut end = MAX_MESSAGE;
    while !text.is_char_boundary(end) {
        end -= 1;
    }
    format!("{}…", &text[..end])
}

/// The message of the last panic the hook saw on this thread, for a span
/// closing while the thread unwinds (see [`Closing`](crate::subscriber::Closing)).
pub(crate) fn message() -> Option<Arc<str>> {
    MESSAGE.try_with(|m| m.borrow().clone()).ok().flatten()
}

#[cfg(test)]
mod tests {
    use super::{bounded, MAX_MESSAGE};

    #[test]
    fn long_messages_are_cut_at_a_character_boundary() {
        let cases: &[(String, usize)] = &[
            ("short".to_owned(), 5),
            ("x".repeat(MAX_MESSAGE), MAX_MESSAGE),
            ("x".repeat(MAX_MESSAGE + 1), MAX_MESSAGE + "…".len()),
            // A two-byte character across the bound is left out whole.
            (format!("{}é", "x".repeat(MAX_MESSAGE - 1)), MAX_MESSAGE - 1 + "…".len()),
        ];
        for (text, len) in cases {
            let cut = bounded(text);
            assert_eq!(cut.len(), *len, "{}", &text[..10]);
            assert!(text.starts_with(cut.trim_end_matches('…')));
        }
    }
}
