//! Every argument form of `#[instrument]` on synchronous functions and
//! methods; `main` calls each one and checks the spans and events it makes.

use std::fmt;

use vantel::{instrument, Id, Level, Span};

pub const SPAN_NAME: &str = "named by a constant";
pub const TARGET: &str = "user::by_constant";
pub const LEVEL: Level = Level::WARN;

#[derive(Debug, Clone, PartialEq)]
pub struct Oops(pub u8);

impl fmt::Display for Oops {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "oops {}", self.0)
    }
}

/// Not `Debug`: only a skipped parameter may have such a type.
pub struct Opaque(pub u8);

#[derive(Debug)]
pub struct Pair {
    pub x: u8,
    pub y: u8,
}

#[instrument]
pub fn plain(a: u32, s: &str, owned: String, c: char, v: Vec<u8>) -> usize {
    vantel::info!("inside");
    a as usize + s.len() + owned.len() + c.len_utf8() + v.len()
}

#[instrument]
pub fn patterns((a, b): (u8, u8), Pair { x, y }: Pair, &r: &u16, _: u8) -> u16 {
    u16::from(a + b + x + y) + r
}

#[instrument]
pub fn generic<T: fmt::Debug>(item: T, items: &[T]) -> usize {
    items.len()
}

#[instrument(name = "literal name")]
pub fn name_literal() {}

#[instrument("bare name")]
pub fn name_bare() {}

#[instrument(name = SPAN_NAME)]
pub fn name_constant() {}

#[instrument(target = "user::literal")]
pub fn target_literal() {}

#[instrument(target = TARGET)]
pub fn target_constant() {}

#[instrument(level = "trace")]
pub fn level_trace() {}

#[instrument(level = "Debug")]
pub fn level_mixed_case() {}

#[instrument(level = 4)]
pub fn level_number() {}

#[instrument(level = 5)]
pub fn level_number_error() {}

#[instrument(level = Level::INFO)]
pub fn level_path() {}

#[instrument(level = LEVEL)]
pub fn level_constant() {}

#[instrument(skip_all level = "debug")]
pub fn no_comma(a: u8) -> u8 {
    a
}

#[instrument(parent = None)]
pub fn root() {}

#[instrument(parent = parent, skip(parent))]
pub fn child_of(parent: &Span) {}

#[instrument(follows_from = causes, skip(causes))]
pub fn follows(causes: Vec<Option<Id>>) {}

#[instrument(skip(b, opaque))]
pub fn skip_some(a: u8, b: Vec<u8>, opaque: Opaque) -> usize {
    usize::from(a + opaque.0) + b.len()
}

#[instrument(skip_all)]
pub fn skip_everything(a: u8, opaque: Opaque) -> u8 {
    a + opaque.0
}

#[instrument(fields(shown = %label, debugged = ?n.checked_add(1), req.id = 7, later, type = "kind", ?opt, %n = n * 2))]
pub fn custom_fields(n: u8, label: &str, opt: Option<u8>) {
    Span::current().record("later", "set");
}

#[instrument(err)]
pub fn err_default(n: &str) -> Result<u8, Oops> {
    let parsed: u8 = n.parse().map_err(|_| Oops(0))?;
    Ok(parsed)
}

#[instrument(err(Debug))]
pub fn err_debug(fail: bool) -> Result<(), Oops> {
    if fail {
        return Err(Oops(1));
    }
    Ok(())
}

#[instrument(err(Display, level = "warn"))]
pub fn err_display_warn() -> Result<(), Oops> {
    Err(Oops(2))
}

#[instrument(err(level = 2, Debug))]
pub fn err_debug_level() -> Result<(), Oops> {
    Err(Oops(3))
}

#[instrument(ret)]
pub fn ret_default(n: u8) -> Option<u8> {
    if n == 0 {
        return None;
    }
    Some(n)
}

#[instrument(ret(Display))]
pub fn ret_display(name: &str) -> String {
    format!("hi {name}")
}

#[instrument(level = "debug", ret(Debug, level = LEVEL))]
pub fn ret_debug_level(name: &str) -> String {
    format!("hi {name}")
}

#[instrument(level = "debug", ret)]
pub fn ret_span_level() -> (u8, bool) {
    (1, true)
}

#[instrument(target = "user::events", err, ret(level = "trace"))]
pub fn err_and_ret(n: u8) -> Result<u8, Oops> {
    if n % 2 == 1 {
        Err(Oops(n))
    } else {
        Ok(n / 2)
    }
}

#[derive(Debug)]
pub struct Counter {
    pub count: u32,
}

impl Counter {
    #[instrument]
    pub fn get(&self) -> u32 {
        self.count
    }

    #[instrument(skip(self), fields(before = self.count))]
    pub fn bump(&mut self, by: u32) -> u32 {
        self.count += by;
        self.count
    }

    #[instrument(name = "boxed receiver", ret)]
    pub fn boxed(self: Box<Self>) -> u32 {
        self.count
    }
}
