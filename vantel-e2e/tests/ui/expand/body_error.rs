use vantel::instrument;

#[instrument]
fn uses_undefined(a: u32) -> u32 {
    a + not_defined
}

#[instrument(err)]
fn bad_method(a: u32) -> Result<u32, String> {
    Ok(a.no_such_method())
}

#[instrument]
async fn bad_async(a: u32) -> u32 {
    let s: String = a;
    0
}

fn main() {}
