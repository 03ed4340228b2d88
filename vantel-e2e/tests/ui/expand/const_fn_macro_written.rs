use vantel::instrument;

// A `const fn` that a declarative macro writes, with fragments in its
// signature and body, gets the attribute's own error.
macro_rules! constant {
    ($name:ident, $lt:lifetime, $label:lifetime, $b:block) => {
        #[instrument]
        const fn $name<$lt>(x: &$lt u32) -> &$lt u32 {
            $label: loop {
                let value = $b;
                break $label value;
            }
        }
    };
}

constant!(answer, 'a, 'done, { x });

fn main() {}
