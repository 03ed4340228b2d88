#!/usr/bin/env python3
"""Writes a crate of N copies of one small function, each under the same
attribute, for measuring what an attribute costs `cargo check`.

    gen_check_crate.py VARIANT DIR [--count N]

VARIANT is one of the names in VARIANTS. The crate depends on this checkout's
`vantel` and on the syn-based reference attribute in bench/syn-identity, by
path, so every variant resolves the same dependency graph."""
import argparse
import os

VARIANTS = {
    "plain": "",
    "syn-identity": "#[syn_identity::identity]",
    "instrument": "#[vantel::instrument]",
    "instrument-skip-all": "#[vantel::instrument(skip_all)]",
    "instrument-err": "#[vantel::instrument(err)]",
}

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
    parser.add_argument("variant", choices=sorted(VARIANTS))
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
    attr = VARIANTS[args.variant]
    body = "".join(FUNCTION.format(attr=attr, n=n) for n in range(args.count))
    write(os.path.join(out, "src", "lib.rs"), "#![allow(dead_code)]\n" + body)


if __name__ == "__main__":
    main()
