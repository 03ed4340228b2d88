#!/usr/bin/env bash
# The minimum supported Rust version (rust-version in the root Cargo.toml)
# holds for what a user builds: every package in the normal and build
# dependency tree of `vantel` (all features, every host platform) declares a
# rust-version no newer, and clippy finds no standard library item newer than
# it in the workspace's own crates and build script (when clippy is installed).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
msrv=$(sed -n 's/^rust-version *= *"\([0-9.]*\)".*/\1/p' Cargo.toml | head -n1)
if [ -z "$msrv" ]; then
  echo "msrv: no rust-version in Cargo.toml" >&2
  exit 1
fi

# "major minor patch" of a version, missing parts as 0, for sort -V.
newer() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n1)" != "$2" ]; }

packages=$(cargo tree -q -p vantel --all-features -e normal,build --target all \
             --prefix none --format '{p}' | sed 's/ (.*//; s/ (\*)//' | sort -u)
manifests=$(cargo metadata --all-features --format-version 1 | grep -o '"manifest_path":"[^"]*"' | cut -d'"' -f4)
status=0
checked=0
for manifest in $manifests; do
  name=$(sed -n '/^\[package\]/,/^\[/s/^name *= *"\(.*\)"/\1/p' "$manifest" | head -n1)
  version=$(sed -n '/^\[package\]/,/^\[/s/^version *= *"\(.*\)"/\1/p' "$manifest" | head -n1)
  grep -qx "$name v$version" <<<"$packages" || continue
  checked=$((checked + 1))
  needs=$(sed -n '/^\[package\]/,/^\[/s/^rust-version *= *"\(.*\)"/\1/p' "$manifest" | head -n1)
  if [ -n "$needs" ] && newer "$needs" "$msrv"; then
    echo "msrv: $name $version needs Rust $needs, newer than $msrv" >&2
    status=1
  fi
done

if cargo clippy --version >/dev/null 2>&1; then
  if ! cargo clippy -q -p vantel -p vantel-macros --all-features --lib -- \
       -A clippy::all -D clippy::incompatible_msrv; then
    echo "msrv: the workspace uses standard library items newer than $msrv" >&2
    status=1
  fi
else
  echo "msrv: clippy not installed, standard library items not checked"
fi
[ "$status" -eq 0 ] && echo "msrv: Rust $msrv holds ($checked packages in the dependency tree)"
exit "$status"
