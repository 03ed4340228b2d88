//! Exports a small traced program to a local Jaeger (`make demo-jaeger`
//! starts one) while the console shows its events, and prints where to
//! read the trace: the query API, and Jaeger's UI when there is one. The
//! Jaeger that `scripts/jaeger.sh` builds has none (its page is a
//! placeholder) unless it was started with `JAEGER_UI_ASSETS`;
//! `JAEGER_UI=http://host:16686` names another Jaeger, one with its UI.

use std::time::Duration;
use vantel::instrument;

#[derive(Debug)]
struct Order {
    id: u64,
    items: Vec<&'static str>,
}

#[instrument(fields(order.items = order.items.len()))]
fn checkout(order: &Order) -> Result<u64, String> {
    let total = price(order);
    reserve(order.id, &order.items)?;
    vantel::info!(total, "checked out");
    Ok(total)
}

#[instrument(skip(order), ret)]
fn price(order: &Order) -> u64 {
    order.items.iter().map(|i| i.len() as u64 * 100).sum()
}

#[instrument(err)]
fn reserve(order_id: u64, items: &[&str]) -> Result<(), String> {
    for item in items {
        stock(item)?;
    }
    Ok(())
}

#[instrument(level = "debug", err)]
fn stock(item: &str) -> Result<(), String> {
    std::thread::sleep(Duration::from_millis(3));
    if item == "unobtainium" {
        return Err(format!("{item} is out of stock"));
    }
    Ok(())
}

fn main() -> Result<(), Box<dyn std::error::Error>> {
    let exporter = vantel_otlp::Exporter::builder()
        .from_env()
        .service_name(std::env::var("OTEL_SERVICE_NAME").unwrap_or_else(|_| "vantel-demo".into()))
        .build()?;
    // The exporter and the console, side by side, with the same filter
    // (VANTEL_LOG, default info: `VANTEL_LOG=debug` adds the `stock` spans).
    let console = vantel::fmt::builder().from_env().build();
    vantel::set_global_default(vantel::subscriber::Fanout::new().with(exporter.clone()).with(console))?;

    let root = vantel::info_span!("demo", run = std::process::id());
    let trace_id = root.in_scope(|| {
        let cx = vantel_otlp::propagation::current().expect("the demo span is entered");
        let order = Order { id: 7, items: vec!["book", "lamp", "unobtainium"] };
        let _ = checkout(&order);
        let order = Order { id: 8, items: vec!["book"] };
        let _ = checkout(&order);
        cx.trace_id_hex()
    });
    drop(root);

    if !exporter.shutdown() || exporter.exported() == 0 {
        eprintln!("the spans did not reach the collector (is Jaeger running? `scripts/jaeger.sh start`)");
        std::process::exit(1);
    }
    // JAEGER_UI names another Jaeger's address; JAEGER_UI_ASSETS is what
    // scripts/jaeger.sh serves a built UI from.
    let other = std::env::var("JAEGER_UI").ok().filter(|v| !v.is_empty());
    let assets = std::env::var_os("JAEGER_UI_ASSETS").is_some_and(|v| !v.is_empty());
    let has_ui = other.is_some() || assets;
    let ui = other.unwrap_or_else(|| "http://127.0.0.1:16686".into());
    println!("exported {} spans", exporter.exported());
    println!("trace id: {trace_id}");
    println!("query API: {ui}/api/traces/{trace_id}");
    if has_ui {
        println!("Jaeger UI: {ui}/trace/{trace_id}");
    } else {
        println!("Jaeger UI: none. The Jaeger that scripts/jaeger.sh builds has no UI assets: {ui} is a placeholder page.");
        println!("  The trace is at the query API link above (JSON). For a UI, see \"A local Jaeger\" in vantel-otlp/README.md.");
    }
    Ok(())
}
