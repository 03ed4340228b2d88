//! Where the text outputs write: a non-blocking writer that hands lines to
//! a background thread.
//!
//! The outputs write each line with one `write` call. [`NonBlocking`] puts
//! that line in a bounded queue and returns at once; a background thread
//! writes the queue out. When the queue is full the line is dropped and
//! counted ([`NonBlocking::dropped`]): the application is never blocked by
//! a slow disk or terminal. The [`WorkerGuard`] writes out what is queued
//! and stops the thread when it is dropped, so keep it alive until the end
//! of `main`. Dropping it waits at most [`DEFAULT_TIMEOUT`] (see
//! [`WorkerGuard::with_timeout`]), and so does a `flush`: a target that
//! stalls for good (a pipe nobody reads) cannot hold up the program's exit.
//! What the thread has not written by then is counted as dropped, nothing
//! more is written, and the thread is left behind.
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
use std::sync::atomic::{AtomicBool, AtomicU64, Ordering};
use std::sync::mpsc::{self, Receiver, RecvTimeoutError, SyncSender, TrySendError};
use std::sync::Arc;
use std::thread::JoinHandle;
use std::time::{Duration, Instant};

/// How many lines the queue of [`non_blocking`] holds.
///
/// ```
/// assert_eq!(vantel::writer::DEFAULT_CAPACITY, 128 * 1024);
/// ```
pub const DEFAULT_CAPACITY: usize = 128 * 1024;

/// How long dropping a [`WorkerGuard`], or a `flush` of its writer, waits
/// for the background thread at most, unless
/// [`WorkerGuard::with_timeout`] says otherwise.
///
/// ```
/// assert_eq!(vantel::writer::DEFAULT_TIMEOUT, std::time::Duration::from_secs(1));
/// ```
pub const DEFAULT_TIMEOUT: Duration = Duration::from_secs(1);

/// How often a guard that found the queue full tries again to queue its
/// request to stop.
const RETRY: Duration = Duration::from_millis(5);

enum Message {
    Line(Vec<u8>),
    Flush(SyncSender<()>),
    Stop,
}

/// What the writing ends, the guard and the thread share.
#[derive(Debug)]
struct Shared {
    dropped: AtomicU64,
    /// Lines queued or being written: what is lost if the guard gives up.
    pending: AtomicU64,
    /// Set when the guard gave up: nothing more is queued or written.
    abandoned: AtomicBool,
    /// The time bound of a flush and of the guard, in nanoseconds.
    timeout_ns: AtomicU64,
}

impl Shared {
    /// When a wait that starts now must end.
    fn deadline(&self) -> Instant {
        let timeout = Duration::from_nanos(self.timeout_ns.load(Ordering::Relaxed));
        let now = Instant::now();
        now.checked_add(timeout).unwrap_or(now + Duration::from_secs(86_400 * 365))
    }

    /// Takes one line off the pending count, unless the guard counted it
    /// already when it gave up; whether it did so.
    fn settle(&self) -> bool {
        self.pending.fetch_update(Ordering::AcqRel, Ordering::Acquire, |n| n.checked_sub(1)).is_ok()
    }

    fn drop_line(&self) {
        self.dropped.fetch_add(1, Ordering::Relaxed);
    }
}

/// The writing end of a background writer; cheap to clone. See the
/// [module documentation](self).
#[derive(Clone, Debug)]
pub struct NonBlocking {
    queue: SyncSender<Message>,
    shared: Arc<Shared>,
}

/// Writes out what is queued and stops the background thread when dropped,
/// waiting at most its time bound ([`DEFAULT_TIMEOUT`] unless set with
/// [`with_timeout`](WorkerGuard::with_timeout)).
#[must_use = "dropping the guard stops the background writer"]
#[derive(Debug)]
pub struct WorkerGuard {
    queue: SyncSender<Message>,
    shared: Arc<Shared>,
    /// Disconnects when the thread ends.
    ended: Receiver<()>,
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
    pub fn with_capacity<W: Write + Send + 'static>(writer: W, capacity: usize) -> (NonBlocking, WorkerGuard) {
        let (queue, lines) = mpsc::sync_channel::<Message>(capacity);
        let shared = Arc::new(Shared {
            dropped: AtomicU64::new(0),
            pending: AtomicU64::new(0),
            abandoned: AtomicBool::new(false),
            timeout_ns: AtomicU64::new(DEFAULT_TIMEOUT.as_nanos() as u64),
        });
        let (alive, ended) = mpsc::channel::<()>();
        let on_thread = shared.clone();
        let thread = std::thread::Builder::new()
            .name("vantel-writer".into())
            .spawn(move || {
                write_out(writer, &lines, &on_thread);
                drop(alive);
            })
            .expect("vantel: cannot start the background writer thread");
        (NonBlocking { queue: queue.clone(), shared: shared.clone() }, WorkerGuard { queue, shared, ended, thread: Some(thread) })
    }

    /// How many lines were dropped: because the queue was full, the writer
    /// had stopped, or its guard gave up waiting for them.
    ///
    /// ```
    /// let (w, _guard) = vantel::writer::non_blocking(std::io::sink());
    /// assert_eq!(w.dropped(), 0);
    /// ```
    pub fn dropped(&self) -> u64 {
        self.shared.dropped.load(Ordering::Relaxed)
    }
}

/// The background thread: writes each line until told to stop, then counts
/// what was queued after the stop as dropped.
fn write_out(mut writer: impl Write, lines: &Receiver<Message>, shared: &Shared) {
    for message in lines {
        match message {
            Message::Line(line) => {
                let abandoned = shared.abandoned.load(Ordering::Acquire);
                if !abandoned {
                    let _ = writer.write_all(&line);
                }
                // A line queued after the guard gave up is counted here.
                if shared.settle() && abandoned {
                    shared.drop_line();
                }
            }
            Message::Flush(done) => {
                let _ = writer.flush();
                let _ = done.send(());
            }
            Message::Stop => break,
        }
    }
    let _ = writer.flush();
    for message in lines.try_iter() {
        if let Message::Line(_) = message {
            if shared.settle() {
                shared.drop_line();
            }
        }
    }
}

impl Write for NonBlocking {
    /// Queues `buf` as one line; never blocks.
    fn write(&mut self, buf: &[u8]) -> io::Result<usize> {
        if self.shared.abandoned.load(Ordering::Acquire) {
            self.shared.drop_line();
            return Ok(buf.len());
        }
        self.shared.pending.fetch_add(1, Ordering::AcqRel);
        match self.queue.try_send(Message::Line(buf.to_vec())) {
            Ok(()) => {}
            Err(TrySendError::Full(_)) | Err(TrySendError::Disconnected(_)) => {
                if self.shared.settle() {
                    self.shared.drop_line();
                }
            }
        }
        Ok(buf.len())
    }

    /// Waits until everything queued so far is written and flushed, or the
    /// time bound of the guard passed.
    fn flush(&mut self) -> io::Result<()> {
        let deadline = self.shared.deadline();
        let (done, wait) = mpsc::sync_channel(1);
        if send_by(&self.queue, Message::Flush(done), deadline) {
            let _ = wait.recv_timeout(deadline.saturating_duration_since(Instant::now()));
        }
        Ok(())
    }
}

/// Queues `message`, trying again while the queue is full, until
/// `deadline`; whether it was queued.
fn send_by(queue: &SyncSender<Message>, mut message: Message, deadline: Instant) -> bool {
    loop {
        match queue.try_send(message) {
            Ok(()) => return true,
            Err(TrySendError::Disconnected(_)) => return false,
            Err(TrySendError::Full(back)) => message = back,
        }
        let left = deadline.saturating_duration_since(Instant::now());
        if left.is_zero() {
            return false;
        }
        std::thread::sleep(left.min(RETRY));
    }
}

impl WorkerGuard {
    /// Sets how long dropping this guard, or a `flush` of its writer, waits
    /// for the background thread at most.
    ///
    /// ```
    /// use std::time::Duration;
    /// let (_writer, guard) = vantel::writer::non_blocking(std::io::sink());
    /// let guard = guard.with_timeout(Duration::from_millis(200));
    /// drop(guard); // returns within 200 ms even if the sink had stalled
    /// ```
    pub fn with_timeout(self, timeout: Duration) -> WorkerGuard {
        let nanos = u64::try_from(timeout.as_nanos()).unwrap_or(u64::MAX);
        self.shared.timeout_ns.store(nanos, Ordering::Relaxed);
        self
    }
}

impl Drop for WorkerGuard {
    fn drop(&mut self) {
        let deadline = self.shared.deadline();
        // The stop comes after every line queued so far, so they are
        // written first; the thread ends after it.
        if send_by(&self.queue, Message::Stop, deadline) {
            let left = deadline.saturating_duration_since(Instant::now());
            if let Ok(()) | Err(RecvTimeoutError::Disconnected) = self.ended.recv_timeout(left) {
                if let Some(thread) = self.thread.take() {
                    let _ = thread.join();
                }
                return;
            }
        } else if self.ended.try_recv() == Err(mpsc::TryRecvError::Disconnected) {
            return;
        }
        // The target stalls: what is still queued or being written is
        // counted as dropped, nothing more is written, and the thread is
        // left behind.
        self.shared.abandoned.store(true, Ordering::Release);
        let lost = self.shared.pending.swap(0, Ordering::AcqRel);
        self.shared.dropped.fetch_add(lost, Ordering::Relaxed);
    }
}
