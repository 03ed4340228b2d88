use vantel::instrument;

// Each token that starts no known argument becomes a warning at that token.
#[instrument(foo = 3)]
fn three_tokens() {}

// A group is skipped whole and reported at its opening parenthesis.
#[instrument((a, b))]
fn one_group() {}

fn main() {
    three_tokens();
    one_group();
}

// The warnings above are the subject of this test; this error only makes it a
// compile-fail test, so that the compiler's output is recorded.
compile_error!("end of the warnings test");
