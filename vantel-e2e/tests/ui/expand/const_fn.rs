use vantel::instrument;

#[instrument]
const fn answer() -> u32 {
    42
}

fn main() {}
