//! A small program whose instrumented functions print their spans and events
//! on the console and write a trace file. Run it with `make demo` (or
//! `cargo run -p vantel-demo`).
//!
//! By default the console shows `info` for everything and `debug` for the
//! shop module, a line when each span closes, and the trace goes to
//! `target/vantel-demo-trace.json`. The usual variables change that:
//! `VANTEL_LOG=trace`, `VANTEL_LOG=warn,vantel_demo::net=debug`,
//! `VANTEL_FORMAT=json`, `VANTEL_SPAN_EVENTS=none`, `VANTEL_TRACE_FILE=path`.

use std::sync::Mutex;

use shop::{Inventory, Order};

/// The directives used when `VANTEL_LOG` is not set.
const DEFAULT_DIRECTIVES: &str = "info,vantel_demo::shop=debug";

/// Where the trace goes when `VANTEL_TRACE_FILE` is not set.
const DEFAULT_TRACE_FILE: &str = "target/vantel-demo-trace.json";

mod shop {
    use std::fmt;

    use vantel::{instrument, Span};

    #[derive(Debug)]
    pub struct Order {
        pub id: u32,
        pub items: Vec<&'static str>,
    }

    #[derive(Debug)]
    pub enum ShopError {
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

    pub struct Inventory {
        stock: Vec<(&'static str, u32)>,
    }

    impl Inventory {
        pub fn new(stock: &[(&'static str, u32)]) -> Inventory {
            Inventory {
                stock: stock.to_vec(),
            }
        }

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
    pub fn process(order: &Order, inventory: &mut Inventory) -> Result<usize, ShopError> {
        vantel::info!(items = order.items.len(), "processing order");
        for item in &order.items {
            inventory.reserve(item)?;
        }
        Span::current().record("total", order.items.len());
        Ok(order.items.len())
    }

    #[instrument(level = "debug", ret(Display))]
    pub fn price(cents: u64) -> String {
        format!("{}.{:02} EUR", cents / 100, cents % 100)
    }
}

mod net {
    use std::future::Future;
    use std::pin::{pin, Pin};
    use std::sync::Arc;
    use std::task::{Context, Poll, Wake, Waker};

    use vantel::instrument;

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
    pub async fn send_mail(to: &str, polls: u32) -> bool {
        Delay(polls).await;
        vantel::info!(%to, "mail sent");
        true
    }

    #[instrument(err(Debug))]
    pub async fn fetch_rate(currency: String) -> Result<f64, String> {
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
    pub fn block_on<F: Future>(f: F) -> F::Output {
        let waker = Waker::from(Arc::new(NoopWaker));
        let mut cx = Context::from_waker(&waker);
        let mut f = pin!(f);
        loop {
            if let Poll::Ready(v) = f.as_mut().poll(&mut cx) {
                return v;
            }
        }
    }
}

fn main() {
    let log = std::env::var("VANTEL_LOG").unwrap_or_else(|_| DEFAULT_DIRECTIVES.to_owned());
    let trace =
        std::env::var("VANTEL_TRACE_FILE").unwrap_or_else(|_| DEFAULT_TRACE_FILE.to_owned());
    eprintln!("vantel demo: VANTEL_LOG={log:?} (set VANTEL_LOG to change it, e.g. VANTEL_LOG=trace or VANTEL_LOG=warn,vantel_demo::net=debug)");
    eprintln!("vantel demo: trace file {trace} (open it at https://ui.perfetto.dev)\n");

    vantel::fmt::builder()
        .with_filter(
            DEFAULT_DIRECTIVES
                .parse()
                .expect("the default directives are valid"),
        )
        .with_span_close(true)
        .with_thread_names(true)
        .with_trace_file(DEFAULT_TRACE_FILE)
        .from_env()
        .init();

    let inventory = Mutex::new(Inventory::new(&[("apple", 2), ("pear", 1)]));
    let orders = [
        Order {
            id: 1,
            items: vec!["apple", "pear"],
        },
        Order {
            id: 2,
            items: vec!["apple", "pear"],
        },
    ];
    // Two tills serve at once; the trace file shows them side by side.
    std::thread::scope(|scope| {
        for (till, order) in orders.iter().enumerate() {
            let inventory = &inventory;
            std::thread::Builder::new()
                .name(format!("till-{}", till + 1))
                .spawn_scoped(scope, move || {
                    std::thread::sleep(std::time::Duration::from_millis(till as u64));
                    let _ = shop::process(order, &mut inventory.lock().unwrap());
                })
                .expect("cannot start a till thread");
        }
    });
    let _ = shop::price(1999);

    net::block_on(net::send_mail("ada@example.com", 2));
    let _ = net::block_on(net::fetch_rate("EUR".into()));
    let _ = net::block_on(net::fetch_rate("XYZ".into()));
}
