//! Diagnostics of the expansion itself, as the compiler shows them: the
//! `const fn` rejection, a skipped name that is no parameter, an item that is
//! no function, a parameter whose type has no `Debug` (one error each, at the
//! parameter), and errors in the user's own code, which must point at the
//! user's tokens rather than at the attribute.

#[test]
fn expansion_diagnostics() {
    let t = trybuild::TestCases::new();
    t.compile_fail("tests/ui/expand/*.rs");
}
