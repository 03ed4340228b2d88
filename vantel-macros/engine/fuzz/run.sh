#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), writes their seed corpora and runs every target
# for SECONDS, all at once. Fails when any target finds a crash, a leak, a
# timeout or an out-of-memory input; the input is left in BUILD/artifacts.
#   run.sh BUILD SECONDS [MAX_SEEDS]
set -eu

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$1
seconds=$2
max_seeds=${3:-2000}
fuzz_dir="$root/vantel-macros/engine/fuzz"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is needed (Debian: clang libclang-rt-14-dev)" >&2
  exit 1
fi
generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$root/vantel-macros/engine" -B "$build" $generator -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTEL_FUZZ=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target wire_fuzz text_fuzz deep_fuzz fuzz_seeds >/dev/null

# Seeds: the project's own Rust sources (end-to-end tests, runtime, bridge)
# and, when `make corpus` has fetched them, the functions of these crates.
registry="$root/.cache/corpus/src/usr/share/cargo/registry"
crates="tokio hyper h2 clap serde serde_derive serde_json regex regex-syntax rayon rayon-core futures-util
async-trait anyhow thiserror itertools nom chrono rand crossbeam-channel parking_lot toml indexmap hashbrown
smallvec once_cell memchr num-traits base64 url bytes mio syn quote proc-macro2 bitflags aho-corasick walkdir"
corpus_dirs=""
for crate in $crates; do
  for dir in "$registry/$crate"-[0-9]*; do
    [ -d "$dir" ] && corpus_dirs="$corpus_dirs $dir"
  done
done
rm -rf "$build/seeds"
# shellcheck disable=SC2086
"$build/fuzz_seeds" "$build/seeds" "$max_seeds" "$root/vantel-e2e" "$root/vantel" "$root/vantel-macros/src" \
  $corpus_dirs

# The expansions run on the fuzzer's own stack when it has room for the
# deepest parse (else each one starts a thread).
ulimit -s 65536 2>/dev/null || true
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

mkdir -p "$build/artifacts"
# Limits per input, set from the largest inputs' linear cost under the
# sanitizers (an unrecognised argument token becomes a warning of some forty
# tokens: 65,000 of them expand in 13 s and 1 GB); a cost that grows faster
# than the input passes them long before these sizes.
common="-max_total_time=$seconds -print_final_stats=1 -artifact_prefix=$build/artifacts/"
pids=""
for target in wire text deep; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  case $target in
    wire) extra="-max_len=65536 -timeout=20 -rss_limit_mb=2048" ;;
    text) extra="-max_len=65536 -timeout=20 -rss_limit_mb=2048 -dict=$fuzz_dir/rust.dict" ;;
    deep) extra="-max_len=64 -timeout=60 -rss_limit_mb=3072" ;;
  esac
  # shellcheck disable=SC2086
  "$build/${target}_fuzz" $common $extra "$corpus" "$build/seeds/$target" >"$build/$target.log" 2>&1 &
  pids="$pids $!:$target"
done

status=0
for entry in $pids; do
  pid=${entry%%:*}
  target=${entry#*:}
  if wait "$pid"; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/$target.log" | grep -o '[0-9]*$' || echo "?")
    echo "fuzz: $target: $runs executions in ${seconds}s, nothing found"
  else
    echo "fuzz: $target FAILED; the log follows (input in $build/artifacts)" >&2
    tail -n 60 "$build/$target.log" >&2
    status=1
  fi
done
exit $status
