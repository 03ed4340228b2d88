#!/bin/sh
# Parse-and-print check of the engine's Rust grammar over real crate sources.
#
# The sources are Debian's packaged crate sources (librust-*-dev), fetched with
# `apt-get download` and unpacked with `dpkg -x` into .cache/corpus (outside
# git). Nothing is installed and no dependency is pulled: only the packages in
# the list below are used, as test input. Then the engine's corpus tool parses
# every function of every source file and prints it back, and again with
# sub-trees wrapped in invisible groups as a declarative macro hands them over,
# chosen at random from the seed CORPUS_SEED (default 1), so a run repeats.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/.cache/corpus"
build="${CORPUS_BUILD_DIR:-$root/build/corpus}"

crates="tokio hyper h2 clap serde serde-derive serde-json regex regex-syntax rayon rayon-core
futures-util async-trait anyhow thiserror itertools nom chrono rand crossbeam-channel parking-lot
toml indexmap hashbrown smallvec once-cell memchr num-traits base64 url bytes mio syn quote
proc-macro2 bitflags log aho-corasick walkdir"

mkdir -p "$cache/debs" "$cache/src"

have_deb() { ls "$cache/debs/librust-$1-dev_"*.deb >/dev/null 2>&1; }

download() { (cd "$cache/debs" && apt-get download "librust-$1-dev" >/dev/null 2>&1); }

missing=""
for name in $crates; do
  have_deb "$name" || download "$name" || missing="$missing $name"
done
if [ -n "$missing" ]; then
  echo "corpus: refreshing the package lists for:$missing"
  apt-get update >/dev/null 2>&1 || echo "corpus: apt-get update failed; going on with the lists we have"
  still=""
  for name in $missing; do
    download "$name" || still="$still $name"
  done
  missing="$still"
fi
for name in $missing; do
  echo "corpus: skipped librust-$name-dev (no such package in this Debian release)"
done

for deb in "$cache/debs"/*.deb; do
  [ -e "$deb" ] || continue
  stamp="$cache/src/.$(basename "$deb").unpacked"
  if [ ! -e "$stamp" ]; then
    dpkg -x "$deb" "$cache/src"
    touch "$stamp"
  fi
done

generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S "$root/vantel-macros/engine" -B "$build" $generator >/dev/null
cmake --build "$build" --target vantel-corpus >/dev/null

exec "$build/vantel-corpus" --wrap "${CORPUS_SEED:-1}" "$cache/src/usr/share/cargo/registry"
