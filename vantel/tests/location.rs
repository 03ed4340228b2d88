//! Where spans and events say they were written: the file and line of the
//! macro call, also through other macros and the attribute.

use std::sync::{Arc, Mutex};
use vantel::subscriber::{Attributes, Event, Subscriber};
use vantel::{Id, Level};

/// Name, file, line and module path.
type Place = (&'static str, Option<&'static str>, Option<u32>, Option<&'static str>);

#[derive(Default)]
struct Places(Mutex<Vec<Place>>);

impl Subscriber for Places {
    fn new_span(&self, a: &Attributes<'_>) -> Id {
        let m = a.metadata();
        self.0.lock().unwrap().push((m.name(), m.file(), m.line(), m.module_path()));
        Id::from_u64(1)
    }
    fn event(&self, e: &Event<'_>) {
        let m = e.metadata();
        self.0.lock().unwrap().push((m.name(), m.file(), m.line(), m.module_path()));
    }
}

macro_rules! wrapped {
    () => {{
        let _s = vantel::info_span!("wrapped");
        vantel::info!("wrapped");
    }};
}

const ATTRIBUTE_LINE: u32 = line!() + 1;
#[vantel::instrument]
fn attributed() {}

#[test]
fn file_and_line_are_those_of_the_macro_call() {
    let places = Arc::new(Places::default());
    let mut want = Vec::new();
    vantel::with_default(places.clone(), || {
        for level in [Level::INFO, Level::WARN] {
            let _s = vantel::span!(level, "direct"); want.push(("direct".to_string(), line!()));
            vantel::event!(level, "e"); want.push((format!("event {}:{}", file!(), line!()), line!()));
        }
        wrapped!(); want.push(("wrapped".to_string(), line!()));
        want.push((format!("event {}:{}", file!(), line!() - 1), line!() - 1));
        attributed();
    });
    let seen = places.0.lock().unwrap();
    let mut seen_lines: Vec<(String, u32)> = seen.iter().map(|(n, _, l, _)| (n.to_string(), l.unwrap())).collect();
    let attributed_at = seen_lines.pop().unwrap();
    assert_eq!(seen_lines, want);
    assert_eq!(attributed_at.0, "attributed");
    assert_eq!(attributed_at.1, ATTRIBUTE_LINE, "the line of the attribute");
    assert!(seen.iter().all(|(_, f, _, m)| *f == Some(file!()) && *m == Some(module_path!())));
}
