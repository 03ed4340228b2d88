//! Where the text outputs write: a non-blocking writer that hands lines to
//! a background thread.
//!
//! The outputs write each line with one `write` call. [`NonBlocking`] puts
//! that line in a bounded queue and returns at once; a background thread
//! writes the queue out. When the queue is full the line is dropped and
//! counted ([`NonBlocking::dropped`]): the application is never blocked by
//! a slow disk or terminal. The [`WorkerGuard`] writes out what is queued
//! and stops the thread when it is dropped, so keep it alive until the end
//! of `main`.
//!
//! ```
//! use std::io::Write as _;
//!
//! let (writer, guard) = vantel::writer::non_blocking(std::io::sink());
//! let sub = vantel::fmt::builder().with_writer(writer.clone()).build();
//! vantel::with_default(sub, || vantel::info!("queued"));
//! drop(guard); // everything queued is written out
//! assert_eq!(writer.dropped(), 0);
//! ```

use std::io::{self, Write};
use std::sync::atomic::{AtomicU64, Ordering};
use std::sync::mpsc::{self, SyncSender, TrySendError};
use std::sync::Arc;
use std::thread::JoinHandle;

/// How many lines the queue of [`non_blocking`] holds.
///
/// ```
/// assert_eq!(vantel::writer::DEFAULT_CAPACITY, 128 * 1024);
/// ```
pub const DEFAULT_CAPACITY: usize = 128 * 1024;

enum Message {
    Line(Vec<u8>),
    Flush(SyncSender<()>),
    Stop,
}

/// The writing end of a background writer; cheap to clone. See the
/// [module documentation](self).
#[derive(Clone, Debug)]
pub struct NonBlocking {
    queue: SyncSender<Message>,
    dropped: Arc<AtomicU64>,
}

/// Writes out what is queued and stops the background thread when dropped.
#[must_use = "dropping the guard stops the background writer"]
#[derive(Debug)]
pub struct WorkerGuard {
    queue: SyncSender<Message>,
    thread: Option<JoinHandle<()>>,
}

/// A background writer to `writer` with a queue of [`DEFAULT_CAPACITY`]
/// lines.
///
/// ```
/// let (writer, _guard) = vantel::writer::non_blocking(std::io::stderr());
/// vantel::fmt::builder().with_writer(writer).build();
/// ```
pub fn non_blocking<W: Write + Send + 'static>(writer: W) -> (NonBlocking, WorkerGuard) {
    NonBlocking::with_capacity(writer, DEFAULT_CAPACITY)
}

impl NonBlocking {
    /// A background writer to `writer` whose queue holds `capacity` lines.
    ///
    /// ```
    /// let (w, guard) = vantel::writer::NonBlocking::with_capacity(std::io::sink(), 16);
    /// # drop((w, guard));
    /// ```
    pub fn with_capacity<W: Write + Send + 'static>(mut writer: W, capacity: usize) -> (NonBlocking, WorkerGuard) {
        let (queue, lines) = mpsc::sync_channel::<Message>(capacity);
        let thread = std::thread::Builder::new()
            .name("vantel-writer".into())
            .spawn(move || {
                for message in lines {
                    match message {
                        Message::Line(line) => {
                            let _ = writer.write_all(&line);
                        }
                        Message::Flush(done) => {
                            let _ = writer.flush();
                            let _ = done.send(());
                        }
                        Message::Stop => break,
                    }
                }
                let _ = writer.flush();
            })
            .expect("vantel: cannot start the background writer thread");
        let dropped = Arc::new(AtomicU64::new(0));
        (NonBlocking { queue: queue.clone(), dropped }, WorkerGuard { queue, thread: Some(thread) })
    }

    /// How many lines were dropped because the queue was full (or the
    /// writer had stopped).
    ///
    /// ```
    /// let (w, _guard) = vantel::writer::non_blocking(std::io::sink());
    /// assert_eq!(w.dropped(), 0);
    /// ```
    pub fn dropped(&self) -> u64 {
        self.dropped.load(Ordering::Relaxed)
    }
}

impl Write for NonBlocking {
    /// Queues `buf` as one line; never blocks.
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        match self.queue.try_send(Message::Line(buf.to_vec())) {
            Ok(()) => {}
            Err(TrySendError::Full(_)) | Err(TrySendError::Disconnected(_)) => {
                self.dropped.fetch_add(1, Ordering::Relaxed);
            }
        }
        Ok(buf.len())
    }

    /// Waits until everything queued so far is written and flushed.
    fn flush(&mut self) -> io::Result<()> {
        let (done, wait) = mpsc::sync_channel(1);
        if self.queue.send(Message::Flush(done)).is_ok() {
            let _ = wait.recv();
        }
        Ok(())
    }
}

impl Drop for WorkerGuard {
    fn drop(&mut self) {
        // A blocking send: the queue is written out before the thread stops.
        let _ = self.queue.send(Message::Stop);
        if let Some(thread) = self.thread.take() {
            let _ = thread.join();
        }
    }
}
