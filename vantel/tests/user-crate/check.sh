#!/usr/bin/env bash
# Lints this crate with clippy and -D warnings in editions 2015 to 2024, with
# and without vantel's `log` feature. Edition 2015 leaves out the async code.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$here/src" "$work/src"
sed "s|path = \"../..\"|path = \"$here/../..\"|" "$here/Cargo.toml" > "$work/Cargo.toml"
export CARGO_TARGET_DIR="${CARGO_TARGET_DIR:-$work/target}"
for edition in 2015 2018 2021 2024; do
    sed -i "s/^edition = .*/edition = \"$edition\"/" "$work/Cargo.toml"
    features=""
    [ "$edition" = 2015 ] && features="e2015"
    for log in "" log; do
        echo "clippy: edition $edition${log:+, feature log}"
        (cd "$work" && cargo clippy --quiet --features "$features $log" -- -D warnings)
    done
done
echo "user crate: clean in every edition"
