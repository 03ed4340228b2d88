//! A small program whose instrumented functions print their spans and events
//! on the console. Run it with `make demo` (or `cargo run -p vantel --example
//! demo`); `VANTEL_LOG=debug` shows the debug-level spans too.

use std::fmt;
use std::future::Future;
use std::pin::{pin, Pin};
use std::sync::Arc;
use std::task::{Context, Poll, Wake, Waker};

use vantel::{instrument, Span};

#[derive(Debug)]
struct Order {
    id: u32,
    items: Vec<&'static str>,
}

#[derive(Debug)]
enum ShopError {
    OutOfStock(&'static str),
}

impl fmt::Display for ShopError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            ShopError::OutOfStock(item) => write!(f, "{item} is out of stock"),
        }
    }
}

impl std::error::Error for ShopError {}

struct Inventory {
    stock: Vec<(&'static str, u32)>,
}

impl Inventory {
    // `self` is left out of the span; the item count is added as a field.
    #[instrument(skip(self), fields(known = self.stock.len()), err, ret)]
    fn reserve(&mut self, item: &'static str) -> Result<u32, ShopError> {
        let (_, left) = self
            .stock
            .iter_mut()
            .find(|(name, n)| *name == item && *n > 0)
            .ok_or(ShopError::OutOfStock(item))?;
        *left -= 1;
        Ok(*left)
    }
}

#[instrument(skip(inventory), fields(order.id = order.id, total = vantel::field::Empty), err)]
fn process(order: &Order, inventory: &mut Inventory) -> Result<usize, ShopError> {
    vantel::info!(items = order.items.len(), "processing order");
    for item in &order.items {
        inventory.reserve(item)?;
    }
    Span::current().record("total", order.items.len());
    Ok(order.items.len())
}

#[instrument(level = "debug", ret(Display))]
fn price(cents: u64) -> String {
    format!("{}.{:02} EUR", cents / 100, cents % 100)
}

/// Pending a few times before it is ready, like a slow network call.
struct Delay(u32);

impl Future for Delay {
    type Output = ();
    fn poll(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<()> {
        if self.0 == 0 {
            return Poll::Ready(());
        }
        vantel::debug!(remaining = self.0, "waiting");
        self.0 -= 1;
        cx.waker().wake_by_ref();
        Poll::Pending
    }
}

#[instrument(name = "notify", target = "demo::mail", ret)]
async fn send_mail(to: &str, polls: u32) -> bool {
    Delay(polls).await;
    vantel::info!(%to, "mail sent");
    true
}

#[instrument(err(Debug))]
async fn fetch_rate(currency: String) -> Result<f64, String> {
    Delay(1).await;
    match currency.as_str() {
        "EUR" => Ok(1.0),
        other => Err(format!("no rate for {other}")),
    }
}

struct NoopWaker;

impl Wake for NoopWaker {
    fn wake(self: Arc<Self>) {}
}

/// Polls a future to completion on this thread.
fn block_on<F: Future>(f: F) -> F::Output {
    let waker = Waker::from(Arc::new(NoopWaker));
    let mut cx = Context::from_waker(&waker);
    let mut f = pin!(f);
    loop {
        if let Poll::Ready(v) = f.as_mut().poll(&mut cx) {
            return v;
        }
    }
}

fn main() {
    vantel::fmt::init();

    let mut inventory = Inventory { stock: vec![("apple", 2), ("pear", 1)] };
    let first = Order { id: 1, items: vec!["apple", "pear"] };
    let second = Order { id: 2, items: vec!["apple", "pear"] };
    let _ = process(&first, &mut inventory);
    let _ = process(&second, &mut inventory);
    let _ = price(1999);

    block_on(send_mail("ada@example.com", 2));
    let _ = block_on(fetch_rate("EUR".into()));
    let _ = block_on(fetch_rate("XYZ".into()));
}
