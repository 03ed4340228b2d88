//! An in-memory writer for the output tests, and a run that returns what
//! was written.

// Each test file uses the part it needs.
#![allow(dead_code)]

use std::io::Write;
use std::sync::{Arc, Mutex};
use vantel::fmt;

/// A writer whose clones all append to the same bytes.
#[derive(Clone, Default)]
pub struct Buf(Arc<Mutex<Vec<u8>>>);

impl Write for Buf {
    fn write(&mut self, b: &[u8]) -> std::io::Result<usize> {
        self.0.lock().unwrap().write(b)
    }
    fn flush(&mut self) -> std::io::Result<()> {
        Ok(())
    }
}

impl Buf {
    /// Everything written so far.
    pub fn text(&self) -> String {
        String::from_utf8(self.0.lock().unwrap().clone()).expect("output is UTF-8")
    }
}

/// Runs `f` with the subscriber `builder` makes, writing to a buffer, and
/// returns the lines written.
pub fn run(builder: fmt::Builder, f: impl FnOnce()) -> Vec<String> {
    let buf = Buf::default();
    vantel::with_default(builder.with_writer(buf.clone()).build(), f);
    buf.text().lines().map(str::to_owned).collect()
}
