//! Every form of `#[instrument]` in one crate, for `cargo clippy --all-targets
//! -- -D warnings`: the generated code must raise no warning of its own.
#![deny(warnings)]

use std::fmt;

use vantel::{instrument, Level, Span};

mod asyncs;
pub use asyncs::*;

#[derive(Debug, Clone, PartialEq, Eq)]
pub struct Failure(pub u8);

impl fmt::Display for Failure {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        write!(f, "failure {}", self.0)
    }
}

impl std::error::Error for Failure {}

pub const SPAN_NAME: &str = "named";
pub const CHOSEN: Level = Level::WARN;

#[instrument]
pub fn plain() {}

#[instrument]
pub fn by_value(a: u32, s: &str, owned: String, flag: bool) -> usize {
    a as usize + s.len() + owned.len() + usize::from(flag)
}

#[instrument(skip(v), level = "debug")]
pub fn skipped(a: u8, v: Vec<u8>) -> u8 {
    a + u8::try_from(v.len()).unwrap_or(0)
}

#[instrument(skip_all, name = "renamed", target = "clippy::clean")]
pub fn skip_all(a: u8, b: u8) -> u8 {
    a.wrapping_add(b)
}

#[instrument(fields(shown = %a, debugged = ?b, later = vantel::field::Empty, req.id = 7, a = a + 1))]
pub fn custom_fields(a: u32, b: Option<u8>) -> u32 {
    Span::current().record("later", 1);
    a + u32::from(b.unwrap_or(0))
}

#[instrument(level = 2, parent = None)]
pub fn numbered_level() {}

#[instrument(level = CHOSEN, name = SPAN_NAME)]
pub fn path_level() {}

#[instrument(follows_from = causes)]
pub fn follows(causes: Vec<vantel::Id>) {}

#[instrument(parent = parent)]
pub fn with_parent(parent: &Span) {}

#[instrument(err)]
pub fn err_only(n: u8) -> Result<u8, Failure> {
    if n == 0 {
        return Err(Failure(0));
    }
    check(n)?;
    Ok(n)
}

#[instrument(err(Debug, level = "warn"))]
pub fn err_debug(n: u8) -> Result<u8, Failure> {
    check(n).map(|()| n)
}

#[instrument(ret)]
pub fn ret_only(n: u8) -> u8 {
    if n == 0 {
        return 1;
    }
    n
}

#[instrument(ret(Display, level = 4))]
pub fn ret_display(n: u8) -> String {
    n.to_string()
}

#[instrument(ret)]
pub fn ret_unit() {}

#[instrument(err, ret)]
pub fn both(n: u8) -> Result<u8, Failure> {
    check(n)?;
    Ok(n)
}

#[instrument(err, ret)]
pub fn both_unit(n: u8) -> Result<(), Failure> {
    check(n)
}

fn check(n: u8) -> Result<(), Failure> {
    if n > 100 {
        Err(Failure(n))
    } else {
        Ok(())
    }
}

#[instrument]
pub fn generic<T: fmt::Debug + Clone>(items: &[T], extra: impl fmt::Debug) -> Vec<T>
where
    Vec<T>: PartialEq,
{
    let _ = format!("{extra:?}");
    items.to_vec()
}

#[instrument]
pub fn returns_impl(limit: u8) -> impl Iterator<Item = u8> {
    0..limit
}

#[instrument(err)]
pub fn returns_nested_impl(n: u8) -> Result<impl fmt::Display, Box<dyn std::error::Error>> {
    check(n)?;
    Ok(n)
}

#[instrument]
pub fn destructured(Pair(a, b): Pair, (c, d): (u8, u8), &e: &u8) -> u8 {
    a + b + c + d + e
}

#[derive(Debug, Clone, Copy)]
pub struct Pair(pub u8, pub u8);

#[instrument]
pub fn inner_attribute() -> u8 {
    #![allow(clippy::let_and_return)]
    let x = 1;
    x
}

#[instrument]
pub fn lifetimes<'a>(a: &'a str, _b: &str) -> &'a str {
    a
}

#[derive(Debug, Default)]
pub struct Counter {
    count: u32,
}

impl Counter {
    #[instrument]
    #[must_use]
    pub fn get(&self) -> u32 {
        self.count
    }

    #[instrument(skip(self), fields(before = self.count), ret)]
    pub fn bump(&mut self, by: u32) -> u32 {
        self.count += by;
        self.count
    }

    #[instrument(err)]
    pub fn boxed(self: Box<Self>) -> Result<u32, Failure> {
        Ok(self.count)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    #[test]
    fn every_form_runs() {
        let ((), c) = vantel::capture::run(|| {
            plain();
            assert_eq!(by_value(1, "ab", "c".into(), true), 5);
            assert_eq!(skipped(1, vec![1]), 2);
            assert_eq!(skip_all(1, 2), 3);
            assert_eq!(custom_fields(1, Some(2)), 3);
            numbered_level();
            path_level();
            follows(vec![]);
            with_parent(&Span::none());
            assert!(err_only(0).is_err());
            assert!(err_debug(200).is_err());
            assert_eq!(ret_only(0), 1);
            assert_eq!(ret_display(3), "3");
            ret_unit();
            assert_eq!(both(1), Ok(1));
            assert!(both_unit(101).is_err());
            assert_eq!(generic(&[1u8], "x"), [1]);
            assert_eq!(returns_impl(3).count(), 3);
            assert!(returns_nested_impl(1).is_ok());
            assert_eq!(destructured(Pair(1, 1), (1, 1), &1), 5);
            assert_eq!(inner_attribute(), 1);
            assert_eq!(lifetimes("a", "b"), "a");
            let mut counter = Counter::default();
            assert_eq!(counter.get(), 0);
            assert_eq!(counter.bump(2), 2);
            assert_eq!(Box::new(counter).boxed(), Ok(2));
        });
        assert!(c.spans.len() > 20);
    }
}
