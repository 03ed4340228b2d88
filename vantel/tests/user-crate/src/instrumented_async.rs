//! `#[instrument]` on `async fn`s and on functions in the shapes that
//! async-trait style macros write; `main` polls each future and checks the
//! spans and events it makes. Async code needs edition 2018 or later.

use std::future::Future;
use std::pin::Pin;
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};

use vantel::{instrument, Id};

use crate::instrumented::Oops;

struct Noop;

impl Wake for Noop {
    fn wake(self: Arc<Self>) {}
}

/// Polls `future` on this thread until it is ready.
pub fn block_on<F: Future>(future: F) -> F::Output {
    let waker = Waker::from(Arc::new(Noop));
    let mut cx = Context::from_waker(&waker);
    let mut future = std::pin::pin!(future);
    loop {
        if let Poll::Ready(out) = future.as_mut().poll(&mut cx) {
            return out;
        }
    }
}

/// Pending once, then ready: the code after it runs in a later poll.
pub struct YieldOnce(bool);

impl Future for YieldOnce {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 {
            Poll::Ready(())
        } else {
            self.0 = true;
            cx.waker().wake_by_ref();
            Poll::Pending
        }
    }
}

#[instrument]
pub async fn async_plain(a: u8, s: &str) -> usize {
    vantel::info!("before");
    YieldOnce(false).await;
    vantel::info!("after");
    usize::from(a) + s.len()
}

#[instrument(name = "async named", level = "debug", parent = None, follows_from = causes, skip(causes), fields(extra = %a))]
pub async fn async_arguments(a: u8, causes: Vec<Option<Id>>) -> u8 {
    a
}

#[instrument(err)]
pub async fn async_err(fail: bool) -> Result<u8, Oops> {
    YieldOnce(false).await;
    if fail {
        return Err(Oops(4));
    }
    Ok(1)
}

#[instrument(ret(Display))]
pub async fn async_ret(n: u8) -> u8 {
    YieldOnce(false).await;
    n * 3
}

#[instrument(err(Debug), ret)]
pub async fn async_err_and_ret(n: u8) -> Result<u8, Oops> {
    if n == 0 {
        Err(Oops(0))
    } else {
        Ok(n)
    }
}

#[instrument(fields(doubled = x * 2))]
pub fn bare_block(x: u8) -> impl Future<Output = u8> {
    async move {
        vantel::info!("inside");
        x
    }
}

pub trait Store {
    fn get(&self, key: usize) -> Pin<Box<dyn Future<Output = Option<u8>> + Send + '_>>;
    fn len_plus(&self, n: usize) -> Pin<Box<dyn Future<Output = usize> + Send + '_>>;
}

#[derive(Debug)]
pub struct Memory(pub Vec<u8>);

impl Store for Memory {
    #[instrument(skip(self), ret)]
    fn get(&self, key: usize) -> Pin<Box<dyn Future<Output = Option<u8>> + Send + '_>> {
        Box::pin(async move {
            YieldOnce(false).await;
            self.0.get(key).copied()
        })
    }

    #[instrument(fields(len = self.0.len()))]
    fn len_plus(&self, n: usize) -> Pin<Box<dyn Future<Output = usize> + Send + '_>> {
        async fn __len_plus(_self: &Memory, n: usize) -> usize {
            _self.0.len() + n
        }
        Box::pin(__len_plus(self, n))
    }
}
