use vantel::instrument;

// The error points at the repeated keyword (or bare literal).
#[instrument(name = "first", name = "second")]
fn twice() {}

#[instrument("first", name = "second")]
fn literal_then_keyword() {}

#[instrument(skip_all, skip(a))]
fn skip_after_skip_all(a: u8) {}

fn main() {
    twice();
    literal_then_keyword();
    skip_after_skip_all(1);
}
