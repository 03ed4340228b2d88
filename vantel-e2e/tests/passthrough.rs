//! The bridge and the wire format lose nothing.
//!
//! `#[vantel_macros::__roundtrip]` sends an item through the engine and back
//! with every token rebuilt from the engine's description, so any loss in the
//! encoding, the engine's token model or the decoding shows up here: as a
//! different `stringify!` text, a changed value (invisible groups, hygiene),
//! or a moved `line!()`/`column!()`.
//!
//! The second half annotates many function shapes with `#[vantel::instrument]`
//! and checks that they still compile and return the right values.

#![allow(clippy::all, dead_code, unused_variables, unused_unsafe, non_camel_case_types)]

use vantel_e2e::block_on;
use vantel_macros::__roundtrip;

/// The compiler's printing of `tokens` after the round trip.
macro_rules! round_tripped_text {
    ($($t:tt)*) => {{
        #[__roundtrip]
        const ROUND_TRIPPED: &str = stringify!($($t)*);
        ROUND_TRIPPED
    }};
}

/// The same tokens twice: once through the round trip, once untouched, both
/// printed by the compiler.
macro_rules! texts {
    ($($t:tt)*) => {
        (round_tripped_text!($($t)*), stringify!($($t)*))
    };
}

/// Printed tokens without whitespace. Tokens that a procedural macro builds
/// cannot carry the compiler's "no space before the next identifier" hint,
/// so the printer spaces them differently; the tokens themselves must match.
fn squeezed(text: &str) -> String {
    text.chars().filter(|c| !c.is_whitespace()).collect()
}

#[test]
fn every_literal_kind_comes_back_as_written() {
    let (rt, plain) = texts!(
        'a' '\n' '\'' '\u{1F600}' b'x' b'\xff'
        "str" "esc\"aped\\" "multi
line" r"raw" r#"ha"sh"# r###"many"##"### b"bytes\x00" br"raw bytes" br#"x"#
        c"cstr" cr"raw c" cr#"h"#
        0 1_000 0x1F_u8 0o17 0b1010 7usize 1e3 1E-3 2.5e+10 1.5f32 1. 0.1 1e3_f64
        -1 -2.5
    );
    assert_eq!(squeezed(rt), squeezed(plain));
    // Literal boundaries are the compiler's: `1.` and `0.1` are single tokens.
    let words: Vec<&str> = rt.split_whitespace().collect();
    for literal in ["r###\"many\"##\"###", "1.", "0.1", "0x1F_u8", "cr#\"h\"#", "b'\\xff'"] {
        assert!(words.contains(&literal), "`{literal}` in {rt}");
    }
}

#[test]
fn identifiers_lifetimes_and_punctuation_keep_spelling_and_spacing() {
    let (rt, plain) = texts!(
        fn r#type<'a, 'b: 'a, T: ?Sized>(x: &'a T, r#match: &'b mut u8) -> &'a T where T: 'static {
            'outer: loop { break 'outer; }
            let _ = a::b::<C>::d() => e; x += 1; y <<= 2; z ..= w; p -> q; $m #!~@;
            match größe { _ => {} }
            true && false || !self.0 .1
        }
    );
    assert_eq!(squeezed(rt), squeezed(plain));
    // Joint punctuation stays joint: the printer glues it.
    for glued in ["'a", "'outer", "::<", ">::", "=>", "<<=", "..=", "->", "#!~@", "&&", "||"] {
        assert!(rt.contains(glued), "`{glued}` in {rt}");
    }
}

#[test]
fn doc_comments_and_nested_groups_come_back() {
    // A procedural macro sees doc comments as `doc` attributes holding raw strings.
    let rt = round_tripped_text!(
        /// An outer doc comment with "quotes" and \ backslash.
        /** A block doc comment. */
        mod m {
            //! An inner doc comment.
            #![allow(unused)]
            fn f() -> [(u8, { i32 }); 2] { [((1), {2}), (3, {{{4}}})] }
        }
    );
    let plain = stringify!(
        #[doc = r#" An outer doc comment with "quotes" and \ backslash."#]
        #[doc = r" A block doc comment. "]
        mod m {
            #![doc = r" An inner doc comment."]
            #![allow(unused)]
            fn f() -> [(u8, { i32 }); 2] { [((1), {2}), (3, {{{4}}})] }
        }
    );
    assert_eq!(squeezed(rt), squeezed(plain));
}

// Invisible groups: `$e:expr` and `$t:ty` fragments arrive as none-delimited
// groups and must get through the wire and back. (The compiler flattens
// none-delimited groups that a procedural macro creates, so precedence inside
// a rebuilt group is the compiler's business; an instrumented body keeps its
// groups, see `instrumented_bodies_keep_invisible_groups`.)
macro_rules! fragments {
    ($name:ident, $e:expr, $t:ty, $p:pat, $v:ident, $l:lifetime) => {
        #[__roundtrip]
        fn $name<$l>(s: &$l str) -> ($t, &$l str) {
            let $p = $e;
            ($v, s)
        }
    };
}
fragments!(fragment_fn, 1 + 2, i64, v, v, 'a);

#[test]
fn invisible_groups_survive() {
    assert_eq!(fragment_fn("s"), (3, "s"));
    // The fragments are still single trees: `$e` binds before `* 2`.
    macro_rules! doubled {
        ($e:expr) => {
            round_tripped_text!($e * 2)
        };
    }
    assert_eq!(squeezed(doubled!(1 + 2)), "1+2*2");
}

// Hygiene travels with the spans: the macro's own `x` and the caller's `x` stay
// two different bindings after the round trip (10 + 1 * 100, not 1 + 1 * 100).
macro_rules! hygienic {
    ($x:ident, $e:expr) => {
        #[__roundtrip]
        fn hygiene() -> i32 {
            let x = 10;
            let $x = 1;
            x + $e
        }
    };
}
hygienic!(x, x * 100);

#[test]
fn hygiene_survives() {
    assert_eq!(hygiene(), 110);
}

// Span fidelity: `line!()` and `column!()` report where their tokens are. Had
// the bridge given the tokens the call-site span, the round-tripped pair would
// report the attribute's line instead.
#[__roundtrip]
fn round_tripped_position() -> (u32, u32) { (line!(), column!()) } fn plain_position() -> (u32, u32) { (line!(), column!()) }

#[test]
fn spans_survive() {
    let (rt_line, rt_column) = round_tripped_position();
    let (line, column) = plain_position();
    assert_eq!(rt_line, line);
    // Both calls are on one line; the plain one starts this much further right.
    let between = "column!()) } fn plain_position() -> (u32, u32) { (line!(), ".len() as u32;
    assert_eq!(column - rt_column, between);
}

#[__roundtrip]
fn round_tripped_body(v: &[i32]) -> (i32, String, char, f64) {
    let mut total = 0;
    'sum: for (i, x) in v.iter().enumerate() {
        if i > 3 {
            break 'sum;
        }
        total += x;
    }
    let r#type = format!("{}{}", r"a\b", "\u{e9}");
    (total, r#type, '\x41', 1.5e1)
}

#[test]
fn round_tripped_code_behaves() {
    assert_eq!(round_tripped_body(&[1, 2, 3, 4, 5, 6]), (10, "a\\bé".to_string(), 'A', 15.0));
}

// ---------------------------------------------------------------------------
// Function shapes under #[vantel::instrument]: they compile and behave.

mod shapes {
    use std::fmt::Debug;

    #[vantel::instrument]
    pub fn plain(a: u32, b: u32) -> u32 {
        a + b
    }

    #[vantel::instrument]
    pub fn generic<T: Debug + Clone, const N: usize>(items: [T; N]) -> Vec<T>
    where
        T: PartialEq,
    {
        items.to_vec()
    }

    #[vantel::instrument]
    pub fn borrowing<'a>(x: &'a str, y: &'a str) -> &'a str {
        if x.len() >= y.len() { x } else { y }
    }

    #[vantel::instrument]
    pub async fn asynchronous(n: u64) -> u64 {
        async { n * 3 }.await
    }

    #[vantel::instrument]
    pub unsafe fn unsafe_read(p: *const u8) -> u8 {
        *p
    }

    #[vantel::instrument]
    pub extern "C" fn extern_c(x: i32) -> i32 {
        x.wrapping_neg()
    }

    /// Documented.
    #[vantel::instrument]
    #[inline]
    pub fn documented(r#type: &str, r#match: bool) -> String {
        //! Inner doc comments are allowed in bodies.
        format!("{}{}", r#type, r#match)
    }

    #[vantel::instrument]
    pub fn patterns((a, b): (i32, i32), [c, d]: [i32; 2]) -> i32 {
        a * b + c * d
    }

    #[vantel::instrument]
    pub fn fallible(s: &str) -> Result<i64, std::num::ParseIntError> {
        let v: i64 = s.parse()?;
        Ok(v * 2)
    }

    #[vantel::instrument]
    pub fn literals() -> (char, u8, &'static str, &'static [u8], u32, f64, bool, &'static std::ffi::CStr, &'static str) {
        let _raw = r#"not "used""#;
        ('\u{41}', b'\n', "s\t", br"raw", 0x1F_u32 + 0o7 + 0b1 + 1_000, 2.5e-1_f64, true, c"c", r"r")
    }

    #[vantel::instrument]
    pub fn impl_trait(items: impl IntoIterator<Item = u8> + Debug) -> u32 {
        items.into_iter().map(u32::from).sum()
    }

    #[vantel::instrument]
    pub fn labelled(limit: u32) -> u32 {
        let mut n = 0;
        'outer: loop {
            for i in 0.. {
                if n >= limit {
                    break 'outer;
                }
                n += i;
            }
        }
        n
    }

    #[derive(Debug, Clone)]
    pub struct Counter {
        pub n: u32,
    }

    impl Counter {
        #[vantel::instrument]
        pub fn new(n: u32) -> Self {
            Counter { n }
        }

        #[vantel::instrument]
        pub fn get(&self) -> u32 {
            self.n
        }

        #[vantel::instrument]
        pub fn bump(&mut self, by: u32) -> &mut Self {
            self.n += by;
            self
        }

        #[vantel::instrument]
        pub fn into_inner(self) -> u32 {
            self.n
        }

        #[vantel::instrument]
        pub async fn later(&self) -> u32 {
            self.n + 1
        }
    }

    pub trait Shape {
        fn area(&self) -> f64;
    }

    #[derive(Debug)]
    pub struct Square(pub f64);

    impl Shape for Square {
        #[vantel::instrument]
        fn area(&self) -> f64 {
            self.0 * self.0
        }
    }
}

// A fragment in an instrumented body keeps its precedence: the body comes back
// as the compiler's own tokens, so `$e * 2` with `$e = 1 + 2` is 6, not 5.
macro_rules! instrumented_doubled {
    ($name:ident, $e:expr) => {
        #[vantel::instrument]
        fn $name() -> i64 {
            $e * 2
        }
    };
}
instrumented_doubled!(instrumented_six, 1 + 2);

#[test]
fn instrumented_bodies_keep_invisible_groups() {
    assert_eq!(instrumented_six(), 6);
}


#[test]
fn instrumented_functions_behave() {
    use shapes::*;
    assert_eq!(plain(2, 3), 5);
    assert_eq!(generic([1, 2, 3]), vec![1, 2, 3]);
    assert_eq!(borrowing("ab", "abc"), "abc");
    assert_eq!(block_on(asynchronous(5)).0, 15);
    let byte = 7u8;
    assert_eq!(unsafe { unsafe_read(&byte) }, 7);
    assert_eq!(extern_c(4), -4);
    let as_c: extern "C" fn(i32) -> i32 = extern_c;
    assert_eq!(as_c(-1), 1);
    assert_eq!(documented("t", true), "ttrue");
    assert_eq!(patterns((2, 3), [4, 5]), 26);
    assert_eq!(fallible("21"), Ok(42));
    assert!(fallible("x").is_err());
    let lit = literals();
    assert_eq!((lit.0, lit.1, lit.2, lit.3, lit.4), ('A', b'\n', "s\t", &b"raw"[..], 31 + 7 + 1 + 1000));
    assert_eq!((lit.5, lit.6, lit.7.to_bytes(), lit.8), (0.25, true, &b"c"[..], "r"));
    assert_eq!(impl_trait(vec![1u8, 2, 3]), 6);
    assert_eq!(labelled(10), 10);
    let mut c = Counter::new(1);
    assert_eq!(c.bump(2).get(), 3);
    assert_eq!(block_on(c.later()).0, 4);
    assert_eq!(c.into_inner(), 3);
    assert_eq!(Square(3.0).area(), 9.0);
}
