//! Diagnostics for malformed `#[instrument(...)]` arguments, and the warnings
//! for tokens that start no known argument, as the compiler shows them.

#[test]
fn argument_diagnostics() {
    let t = trybuild::TestCases::new();
    t.compile_fail("tests/ui/args/*.rs");
}
