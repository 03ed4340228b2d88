//! The non-blocking writer: lines queue up while the real writer is stuck,
//! the overflow is dropped and counted, and the guard writes out the rest.

use std::io::Write;
use std::sync::mpsc;
use std::sync::{Arc, Mutex};
use vantel::writer::NonBlocking;

/// A writer that holds its first write until released, like a stalled pipe.
struct Stuck {
    release: Option<mpsc::Receiver<()>>,
    out: Arc<Mutex<Vec<u8>>>,
}

impl Write for Stuck {
    fn write(&mut self, b: &[u8]) -> std::io::Result<usize> {
        if let Some(release) = self.release.take() {
            let _ = release.recv();
        }
        self.out.lock().unwrap().extend_from_slice(b);
        Ok(b.len())
    }
    fn flush(&mut self) -> std::io::Result<()> {
        Ok(())
    }
}

#[test]
fn a_stuck_writer_never_blocks_the_program_and_drops_are_counted() {
    let out = Arc::new(Mutex::new(Vec::new()));
    let (release, stuck) = mpsc::channel();
    let (writer, guard) = NonBlocking::with_capacity(Stuck { release: Some(stuck), out: out.clone() }, 4);
    let sub = vantel::fmt::builder().with_time(false).with_writer(writer.clone()).build();
    // Were a write to block, this would never return: the writer is stuck
    // until `release` below.
    vantel::with_default(sub, || {
        for i in 0..100 {
            vantel::info!(target: "t", i);
        }
    });
    let dropped = writer.dropped();
    release.send(()).unwrap();
    drop(guard);
    let text = String::from_utf8(out.lock().unwrap().clone()).unwrap();
    let written = text.lines().count() as u64;
    // The thread may hold one line while stuck, and the queue four more.
    assert!((1..=5).contains(&written), "{written} written: {text}");
    assert_eq!(written + dropped, 100, "{written} written, {dropped} dropped");
    // Lines stay whole and in order.
    let numbers: Vec<u32> = text.lines().map(|l| l.strip_prefix(" INFO t: i=").unwrap().parse().unwrap()).collect();
    assert!(numbers.windows(2).all(|w| w[0] < w[1]), "{numbers:?}");
}

#[test]
fn the_guard_writes_out_everything_queued() {
    let out = Arc::new(Mutex::new(Vec::new()));
    let (release, stuck) = mpsc::channel();
    release.send(()).unwrap();
    let (mut writer, guard) = NonBlocking::with_capacity(Stuck { release: Some(stuck), out: out.clone() }, 1000);
    for i in 0..500 {
        writer.write_all(format!("{i}\n").as_bytes()).unwrap();
    }
    writer.flush().unwrap();
    assert_eq!(out.lock().unwrap().iter().filter(|&&b| b == b'\n').count(), 500);
    writer.write_all(b"last\n").unwrap();
    drop(guard);
    assert!(String::from_utf8(out.lock().unwrap().clone()).unwrap().ends_with("499\nlast\n"));
    assert_eq!(writer.dropped(), 0);
    // After the guard: nothing is written, and that is counted too.
    writer.write_all(b"late\n").unwrap();
    assert_eq!(writer.dropped(), 1);
}
