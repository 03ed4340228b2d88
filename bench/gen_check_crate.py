#!/usr/bin/env python3
"""Writes a crate of N copies of one small function, each under the same
attribute, for measuring what an attribute costs `cargo check`.

    gen_check_crate.py VARIANT DIR [--count N]

VARIANT is one of the names in VARIANTS, or `instrument-fixed`: the body that
`#[instrument]` writes, written out by hand with a disabled span in place of
the span it makes, so the crate shows what the generated code costs the
compiler before the runtime's span does (its guard, lints, deferred bindings
and enabled check). The crate depends on this checkout's `vantel` and on the
syn-based reference attribute in bench/syn-identity, by path, so every variant
resolves the same dependency graph."""
import argparse
import os

VARIANTS = {
    "plain": "",
    "syn-identity": "#[syn_identity::identity]",
    "instrument": "#[vantel::instrument]",
    "instrument-skip-all": "#[vantel::instrument(skip_all)]",
    "instrument-err": "#[vantel::instrument(err)]",
}

# `#[instrument]`'s output for FUNCTION, with `::vantel::Span::none()` for the
# span (compare `vantel-expand '' FILE` of the engine's tools).
FIXED = """
pub fn f{n}(a: u32, b: &str, v: Vec<u8>) -> Result<u32, String> {{
    {{}}
    #[allow(clippy::suspicious_else_formatting)]
    {{
        let __vantel_attr_span;
        let __vantel_attr_guard;
        if ::vantel::level_enabled!(::vantel::Level::INFO)
            || ::vantel::if_log_enabled!(::vantel::Level::INFO, {{ true }} else {{ false }})
        {{
            __vantel_attr_span = ::vantel::Span::none();
            __vantel_attr_guard = __vantel_attr_span.enter();
        }}
        #[warn(clippy::suspicious_else_formatting)]
        {{
            #[allow(unknown_lints, unreachable_code, clippy::diverging_sub_expression, clippy::empty_loop, clippy::let_unit_value, clippy::let_with_type_underscore, clippy::needless_return, clippy::unreachable)]
            if false {{
                let __vantel_attr_fake_return: Result<u32, String> = loop {{}};
                return __vantel_attr_fake_return;
            }}
            {{
                if v.is_empty() {{
                    return Err(format!("{{b}}: empty"));
                }}
                Ok(a.wrapping_add(v.len() as u32))
            }}
        }}
    }}
}}
"""

FUNCTION = """{attr}
pub fn f{n}(a: u32, b: &str, v: Vec<u8>) -> Result<u32, String> {{
    if v.is_empty() {{
        return Err(format!("{{b}}: empty"));
    }}
    Ok(a.wrapping_add(v.len() as u32))
}}
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("variant", choices=sorted(VARIANTS) + ["instrument-fixed"])
    parser.add_argument("dir")
    parser.add_argument("--count", type=int, default=2000)
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.abspath(args.dir)
    write(os.path.join(out, "Cargo.toml"), f"""[package]
name = "check-bench-{args.variant}"
version = "0.0.0"
edition = "2021"
publish = false

[dependencies]
vantel = {{ path = "{root}/vantel" }}
syn-identity = {{ path = "{root}/bench/syn-identity" }}

[workspace]
""")
    if args.variant == "instrument-fixed":
        body = "".join(FIXED.format(n=n) for n in range(args.count))
    else:
        attr = VARIANTS[args.variant]
        body = "".join(FUNCTION.format(attr=attr, n=n) for n in range(args.count))
    write(os.path.join(out, "src", "lib.rs"), "#![allow(dead_code)]\n" + body)


if __name__ == "__main__":
    main()
