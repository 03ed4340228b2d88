//! vantel: spans, events and the `#[instrument]` attribute.
pub use vantel_macros::instrument;
