#!/usr/bin/env bash
# Builds this user crate in editions 2015 to 2024, with and without vantel's
# `log` feature: clippy with -D warnings on every target, then the binary,
# which calls every instrumented function and checks its spans and events.
# Edition 2015 leaves out the async code.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$here/src" "$work/src"
sed "s|path = \"../..\"|path = \"$here/../..\"|" "$here/Cargo.toml" > "$work/Cargo.toml"
# The workspace's lock file pins the same versions, so nothing new is resolved.
cp "$root/Cargo.lock" "$work/Cargo.lock"
export CARGO_TARGET_DIR="${CARGO_TARGET_DIR:-$work/target}"
unset RUSTFLAGS
for edition in 2015 2018 2021 2024; do
    sed -i "s/^edition = .*/edition = \"$edition\"/" "$work/Cargo.toml"
    features=""
    [ "$edition" = 2015 ] && features="e2015"
    for log in "" log; do
        echo "edition $edition${log:+, feature log}: clippy, run"
        (cd "$work" && cargo clippy --quiet --all-targets --features "$features $log" -- -D warnings)
        (cd "$work" && cargo run --quiet --features "$features $log")
    done
done
echo "user crate: clean and checked in every edition"
