use vantel::instrument;

#[instrument(fields(a b))]
fn missing_comma() {}

#[instrument(fields(a.))]
fn dangling_dot() {}

#[instrument(fields("a" = 1))]
fn literal_name() {}

#[instrument(fields = (a))]
fn no_parentheses() {}

fn main() {
    missing_comma();
    dangling_dot();
    literal_name();
    no_parentheses();
}
