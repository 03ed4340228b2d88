//! The non-blocking writer when its target stalls for good (a pipe nobody
//! reads): dropping the guard and flushing return within the guard's time
//! bound, and every line is either written or counted as dropped.

mod isolated;

use isolated::isolated;
use std::io::Write;
use std::sync::{Arc, Mutex};
use std::time::Duration;
use vantel::writer::{NonBlocking, WorkerGuard};

/// A target whose writes never return, after the first `writes` ones.
struct Stalls {
    writes: usize,
    out: Arc<Mutex<Vec<u8>>>,
}

impl Write for Stalls {
    fn write(&mut self, b: &[u8]) -> std::io::Result<usize> {
        if self.writes == 0 {
            loop {
                std::thread::park();
            }
        }
        self.writes -= 1;
        self.out.lock().unwrap().extend_from_slice(b);
        Ok(b.len())
    }
    fn flush(&mut self) -> std::io::Result<()> {
        Ok(())
    }
}

struct Case {
    name: &'static str,
    /// Writes before the target stalls.
    writes: usize,
    capacity: usize,
    lines: u64,
    timeout: Option<Duration>,
    flush_first: bool,
}

#[test]
fn a_stalled_target_never_holds_up_the_guard() {
    isolated("a_stalled_target_never_holds_up_the_guard", Duration::from_secs(20), || {
        let ms = Duration::from_millis;
        let cases = [
            Case { name: "stalls at once", writes: 0, capacity: 100, lines: 50, timeout: Some(ms(100)), flush_first: false },
            Case { name: "stalls after 10", writes: 10, capacity: 100, lines: 50, timeout: Some(ms(100)), flush_first: false },
            Case { name: "queue full", writes: 0, capacity: 4, lines: 100, timeout: Some(ms(100)), flush_first: false },
            Case { name: "default bound", writes: 0, capacity: 100, lines: 50, timeout: None, flush_first: false },
            Case { name: "flushed first", writes: 0, capacity: 100, lines: 50, timeout: Some(ms(100)), flush_first: true },
        ];
        for case in cases {
            let out = Arc::new(Mutex::new(Vec::new()));
            let (mut writer, guard) =
                NonBlocking::with_capacity(Stalls { writes: case.writes, out: out.clone() }, case.capacity);
            let guard: WorkerGuard = match case.timeout {
                Some(t) => guard.with_timeout(t),
                None => guard,
            };
            for i in 0..case.lines {
                writer.write_all(format!("{i}\n").as_bytes()).unwrap();
            }
            if case.flush_first {
                writer.flush().unwrap();
            }
            drop(guard);
            let written = out.lock().unwrap().iter().filter(|&&b| b == b'\n').count() as u64;
            assert_eq!(written, case.writes as u64, "{}", case.name);
            assert_eq!(written + writer.dropped(), case.lines, "{}: every line written or dropped", case.name);
            // Nothing more reaches the stalled thread, and that is counted.
            writer.write_all(b"late\n").unwrap();
            assert_eq!(written + writer.dropped(), case.lines + 1, "{}", case.name);
        }
    });
}

/// A slow target that keeps going: the guard waits it out, within its
/// bound, and everything is written.
#[test]
fn a_slow_target_is_written_out() {
    struct Slow(Arc<Mutex<Vec<u8>>>);
    impl Write for Slow {
        fn write(&mut self, b: &[u8]) -> std::io::Result<usize> {
            std::thread::sleep(Duration::from_micros(200));
            self.0.lock().unwrap().extend_from_slice(b);
            Ok(b.len())
        }
        fn flush(&mut self) -> std::io::Result<()> {
            Ok(())
        }
    }
    let out = Arc::new(Mutex::new(Vec::new()));
    // The lines just fit: the guard may find the queue full, and tries again.
    let (mut writer, guard) = NonBlocking::with_capacity(Slow(out.clone()), 50);
    let guard = guard.with_timeout(Duration::from_secs(60));
    for i in 0..50 {
        writer.write_all(format!("{i}\n").as_bytes()).unwrap();
    }
    drop(guard);
    let text = String::from_utf8(out.lock().unwrap().clone()).unwrap();
    assert_eq!((text.lines().count(), writer.dropped()), (50, 0));
    assert!(text.ends_with("48\n49\n"), "{text}");
}
