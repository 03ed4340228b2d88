use vantel::instrument;

#[instrument(err(Debug, Display))]
fn two_modes() -> Result<(), String> {
    Ok(())
}

#[instrument(err(debug))]
fn unknown_mode() -> Result<(), String> {
    Ok(())
}

#[instrument(err(Debug,))]
fn trailing_comma_after_mode() -> Result<(), String> {
    Ok(())
}

#[instrument(ret(Debug, level = "info", x))]
fn leftover_option() -> u8 {
    1
}

fn main() {
    let _ = two_modes();
    let _ = unknown_mode();
    let _ = trailing_comma_after_mode();
    let _ = leftover_option();
}
