#!/usr/bin/env bash
# Building vantel-macros without a C++ compiler fails with a message that says
# a C++17 compiler is needed and how to install one on each platform.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
target=$(mktemp -d "${TMPDIR:-/tmp}/vantel-compiler-message.XXXXXX")
trap 'rm -rf "$target"' EXIT

if CXX="$target/no-such-c++" timeout 300 cargo build --quiet -p vantel-macros \
    --manifest-path "$root/Cargo.toml" --target-dir "$target" >"$target/log" 2>&1; then
  echo "compiler-message: vantel-macros built without a C++ compiler" >&2
  exit 1
fi
missing=0
for expected in "no-such-c++\` was not found" "C++17" "apt-get install g++" "dnf install gcc-c++" \
                "xcode-select --install" "Visual Studio Build Tools"; do
  if ! grep -qF -- "$expected" "$target/log"; then
    echo "compiler-message: the build's message lacks: $expected" >&2
    missing=1
  fi
done
if [ "$missing" -ne 0 ]; then
  cat "$target/log" >&2
  exit 1
fi
echo "compiler-message: the build names what to install"
