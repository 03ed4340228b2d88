//! `#[instrument]` on methods of traits whose `async fn`s the `async-trait`
//! crate turns into functions returning a boxed future: the span belongs to
//! the future and is entered whenever the future runs.


use async_trait::async_trait;
use vantel_e2e::{assert_entered_while_running, block_on, messages, yield_now};
use vantel::capture;
use vantel::{info, instrument, Level};

#[async_trait]
trait Store {
    async fn get(&self, key: usize) -> u8;
    async fn put(&mut self, key: usize, value: u8);
    async fn load(&self, key: usize) -> Result<u8, String>;
    async fn peek(&self, key: usize) -> Result<u8, String>;
}

#[derive(Debug)]
struct Mem {
    id: u32,
    slots: Vec<u8>,
}

#[async_trait]
impl Store for Mem {
    #[instrument]
    async fn get(&self, key: usize) -> u8 {
        info!("reading");
        yield_now().await;
        info!("read");
        self.slots[key]
    }

    #[instrument(fields(id = self.id, first = self.slots[0]))]
    async fn put(&mut self, key: usize, value: u8) {
        yield_now().await;
        self.slots[key] = value;
        info!("stored");
    }

    #[instrument(err, ret)]
    async fn load(&self, key: usize) -> Result<u8, String> {
        yield_now().await;
        info!("looked up");
        self.slots.get(key).copied().ok_or_else(|| format!("no slot {key}"))
    }

    #[instrument(ret, level = "debug")]
    async fn peek(&self, key: usize) -> Result<u8, String> {
        yield_now().await;
        self.slots.get(key).copied().ok_or_else(|| "none".to_string())
    }
}

fn mem() -> Mem {
    Mem { id: 7, slots: vec![10, 20, 30] }
}

#[test]
fn shared_receiver_and_arguments() {
    let store = mem();
    let ((value, polls), c) = capture::run(|| block_on(store.get(1)));
    assert_eq!(value, 20);
    let span = c.span("get");
    assert_eq!(span.level, Level::INFO);
    assert_eq!(span.field("self"), Some("Mem { id: 7, slots: [10, 20, 30] }"));
    assert_eq!(span.field("key"), Some("1"));
    assert_entered_while_running(span, polls);
    // The event after the await fires in the second poll, and still in the span.
    assert_eq!(messages(&c, span), ["reading", "read"]);
    assert_eq!(c.events.len(), 2);
}

#[test]
fn mutable_receiver_and_custom_fields_from_self() {
    let mut store = mem();
    let (((), polls), c) = capture::run(|| block_on(store.put(2, 99)));
    assert_eq!(store.slots, [10, 20, 99]);
    let span = c.span("put");
    let names: Vec<&str> = span.fields.iter().map(|(n, _)| n.as_str()).collect();
    assert_eq!(names, ["self", "key", "value", "id", "first"]);
    assert_eq!(span.field("key"), Some("2"));
    assert_eq!(span.field("value"), Some("99"));
    assert_eq!(span.field("id"), Some("7"));
    assert_eq!(span.field("first"), Some("10"));
    assert_entered_while_running(span, polls);
    assert_eq!(messages(&c, span), ["stored"]);
}

#[test]
fn errors_and_returns_are_events_of_the_span() {
    let store = mem();
    let ((ok, polls), c) = capture::run(|| block_on(store.load(0)));
    assert_eq!(ok, Ok(10));
    let span = c.span("load");
    assert_entered_while_running(span, polls);
    let events = c.events_in(span);
    assert_eq!(events.len(), 2, "{:?}", c.events);
    assert_eq!(events[0].field("message"), Some("looked up"));
    assert_eq!(events[1].field("return"), Some("10"));
    assert_eq!(events[1].level, Level::INFO);

    let ((err, _), c) = capture::run(|| block_on(store.load(5)));
    assert_eq!(err, Err("no slot 5".to_string()));
    let span = c.span("load");
    let events = c.events_in(span);
    assert_eq!(events.len(), 2, "{:?}", c.events);
    assert_eq!(events[1].field("error"), Some("no slot 5"));
    assert_eq!(events[1].field("return"), None);
    assert_eq!(events[1].level, Level::ERROR);
    assert_eq!(c.events.len(), 2);
}

#[test]
fn return_event_alone_records_the_whole_result() {
    let store = mem();
    let ((err, polls), c) = capture::run(|| block_on(store.peek(9)));
    assert_eq!(err, Err("none".to_string()));
    let span = c.span("peek");
    assert_eq!(span.level, Level::DEBUG);
    assert_entered_while_running(span, polls);
    let events = c.events_in(span);
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].field("return"), Some("Err(\"none\")"));
    assert_eq!(events[0].level, Level::DEBUG);
}

// A receiver without `Debug` can only be instrumented when it is skipped.
struct Counter {
    hits: u32,
}

#[async_trait]
trait Count {
    async fn bump(&mut self, by: u32) -> u32;
}

#[async_trait]
impl Count for Counter {
    #[instrument(skip(self), fields(before = self.hits))]
    async fn bump(&mut self, by: u32) -> u32 {
        yield_now().await;
        self.hits += by;
        info!(hits = self.hits, "bumped");
        self.hits
    }
}

#[test]
fn skipped_receiver() {
    let mut counter = Counter { hits: 1 };
    let ((hits, polls), c) = capture::run(|| block_on(counter.bump(4)));
    assert_eq!(hits, 5);
    let span = c.span("bump");
    assert!(!span.has_field("self"));
    assert_eq!(span.field("by"), Some("4"));
    assert_eq!(span.field("before"), Some("1"));
    assert_entered_while_running(span, polls);
    let events = c.events_in(span);
    assert_eq!(events.len(), 1);
    assert_eq!(events[0].field("hits"), Some("5"));
}
