//! The outputs, built on the core: console text and JSON lines (`fmt`),
//! trace files (`chrome`), fan-out, filters, writers, test capture, and
//! `log` records turned into events.

pub mod capture;
pub mod chrome;
pub(crate) mod fanout;
pub mod filter;
pub mod fmt;
pub(crate) mod json;
#[cfg(feature = "log")]
pub mod log_capture;
pub mod writer;
