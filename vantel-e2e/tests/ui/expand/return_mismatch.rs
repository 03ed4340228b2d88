use vantel::instrument;

#[instrument]
fn wrong_tail(a: u32) -> String {
    a
}

#[instrument(ret)]
fn wrong_return(a: u32) -> u64 {
    if a > 1 {
        return "text";
    }
    1
}

#[instrument(err)]
fn wrong_ok(a: u32) -> Result<String, String> {
    Ok(a)
}

#[instrument]
async fn wrong_async() -> u8 {
    "not a byte"
}

#[instrument]
fn unit_returns_value() {
    5u8
}

fn main() {}
