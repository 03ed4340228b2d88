use vantel::instrument;

#[instrument]
struct NotAFunction {
    field: u32,
}

trait Tr {
    #[instrument]
    fn declared_only(&self);
}

fn main() {}
