use vantel::instrument;

// Reported at the token after the literal...
#[instrument(level = "verbose", skip_all)]
fn followed_by_a_comma() {}

// ...or, when the literal ends the list, at the attribute.
#[instrument(level = "verbose")]
fn at_the_end() {}

#[instrument(level = 9, name = "x")]
fn number_out_of_range() {}

#[instrument(level = self::LEVEL)]
fn reserved_word_path() {}

fn main() {
    followed_by_a_comma();
    at_the_end();
    number_out_of_range();
    reserved_word_path();
}
