// A parameter whose type has no `Debug` gets one error, at the attribute,
// that says how to skip it or make it recordable (no second one from an
// internal impl); a skipped one gets none.
use vantel::instrument;

struct Opaque;

#[instrument]
fn by_value(a: u32, o: Opaque, r: &Opaque) {}

#[instrument(skip(o))]
fn skipped(a: u32, o: Opaque, (n, p): (u8, Opaque)) {}

impl Opaque {
    #[instrument(fields(extra = 1 + 1))]
    fn method(&self, a: u32) {}
}

#[instrument(parent = None)]
async fn later(o: Opaque) {}

#[instrument]
fn generic<T>(item: T) {}

fn main() {}
