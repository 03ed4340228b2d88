//! Programs and diagnostics that exercise `#[instrument]` through the compiler;
//! the tests live in `tests/`.
