#!/usr/bin/env bash
# Build cost of the macro crate against a syn-based reference macro crate.
#
# Builds `vantel-macros` and `bench/syn-identity` (an identity attribute on
# syn 2), each with its whole dependency tree, in fresh target folders, side
# by side: rounds interleaved, the order alternating, at -j2 and at the
# machine's cores. Prints CPU (user+sys of every process the build waits
# for) and wall seconds, min and median over the rounds, and the ratio
# vantel-macros / reference.
#
# Then the marginal cost, what a user pays for the attribute crate in a
# project that builds syn for other macros anyway: each crate gets a target
# folder with its whole tree built once, then each round runs
# `cargo clean -p CRATE` and times the build of that crate alone (with its
# build script), rounds interleaved as above.
#
#   scripts/bench-build.sh [rounds]        (default 5; BENCH_JOBS="2 8" overrides the job counts,
#                                          BENCH_PARTS="clean marginal" which parts run)
#
# BENCH_BASE=<another checkout> adds its vantel-macros as a third crate, built
# in the same rounds, so that a change is measured side by side with its base.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
cores=$(nproc 2>/dev/null || echo 4)
jobs_list=${BENCH_JOBS:-"2 $cores"}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantel-bench-build.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# A user builds the macro crate as a registry dependency: no incremental
# compilation, no wrapper, the default dev profile.
export CARGO_INCREMENTAL=0
unset RUSTC_WRAPPER CARGO_BUILD_RUSTC_WRAPPER CARGO_TARGET_DIR

# Fetch once so that no round pays for the network.
cargo fetch --manifest-path "$root/Cargo.toml" >/dev/null 2>&1 || true
cargo fetch --manifest-path "$root/bench/syn-identity/Cargo.toml" >/dev/null 2>&1 || true

crate_names=(vantel-macros syn-identity)
manifests=("$root/Cargo.toml" "$root/bench/syn-identity/Cargo.toml")
labels=(vantel-macros syn-identity)
if [ -n "${BENCH_BASE:-}" ]; then
  base=$(cd "$BENCH_BASE" && pwd)
  cargo fetch --manifest-path "$base/Cargo.toml" >/dev/null 2>&1 || true
  crate_names+=(vantel-macros)
  manifests+=("$base/Cargo.toml")
  labels+=(base)
fi
count=${#crate_names[@]}

# One build of crate $1 at -j$2 in target folder $3; appends "wall cpu" to
# the file named by $4.
timed_build() {
  local index=$1 jobs=$2 target=$3 out=$4
  local TIMEFORMAT='%R %U %S'
  local timing
  timing=$( { time cargo build --offline --quiet -j "$jobs" -p "${crate_names[$index]}" \
              --manifest-path "${manifests[$index]}" --target-dir "$target" >"$scratch/log" 2>&1; } 2>&1 ) || {
    echo "build of ${labels[$index]} failed:" >&2
    cat "$scratch/log" >&2
    exit 1
  }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$timing" >>"$out"
}

# A clean build of the crate with its whole tree.
build_clean() {
  local index=$1 jobs=$2 out=$3
  local target="$scratch/target-$index"
  rm -rf "$target"
  timed_build "$index" "$jobs" "$target" "$out"
  rm -rf "$target"
}

# The crate alone, in its target folder where its tree is built.
build_alone() {
  local index=$1 jobs=$2 out=$3
  local target="$scratch/warm-$index"
  cargo clean --offline -p "${crate_names[$index]}" --manifest-path "${manifests[$index]}" \
    --target-dir "$target" >/dev/null 2>&1
  timed_build "$index" "$jobs" "$target" "$out"
}

# Rounds of `$1 INDEX JOBS FILE` for every crate, interleaved, the order
# turning by one crate each round; the times go to files $2-INDEX.
rounds_of() {
  local build=$1 prefix=$2 jobs=$3
  for ((index = 0; index < count; index++)); do : >"$prefix-$index"; done
  for ((round = 0; round < rounds; round++)); do
    for ((step = 0; step < count; step++)); do
      index=$(((round + step) % count))
      "$build" "$index" "$jobs" "$prefix-$index"
    done
  done
}

# min and median of one column of a file of "wall cpu" lines.
stats() {
  local file=$1 column=$2
  cut -d' ' -f"$column" "$file" | sort -g | awk '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f", v[1], m }'
}

# The table of one measurement: $1 its title, $2 the prefix of its files of times.
table() {
  local title=$1 prefix=$2
  echo
  printf "%-22s CPU min  CPU med  wall min  wall med   (seconds)\n" "$title"
  for ((index = 0; index < count; index++)); do
    read -r cpu_min cpu_med <<<"$(stats "$prefix-$index" 2)"
    read -r wall_min wall_med <<<"$(stats "$prefix-$index" 1)"
    printf "  %-20s %7s  %7s  %8s  %8s\n" "${labels[$index]}" "$cpu_min" "$cpu_med" "$wall_min" "$wall_med"
    eval "cpu_min_$index=$cpu_min cpu_med_$index=$cpu_med wall_min_$index=$wall_min wall_med_$index=$wall_med"
  done
  ratio() {
    awk -v a="$2" -v b="$3" -v c="$4" -v d="$5" -v e="$6" -v f="$7" -v g="$8" -v h="$9" -v name="$1" \
      'BEGIN { printf "  %-20s %6.2fx  %6.2fx  %7.2fx  %7.2fx\n", name, a / b, c / d, e / f, g / h }'
  }
  ratio ratio "$cpu_min_0" "$cpu_min_1" "$cpu_med_0" "$cpu_med_1" "$wall_min_0" "$wall_min_1" "$wall_med_0" "$wall_med_1"
  if ((count == 3)); then
    ratio "base ratio" "$cpu_min_2" "$cpu_min_1" "$cpu_med_2" "$cpu_med_1" "$wall_min_2" "$wall_min_1" "$wall_med_2" "$wall_med_1"
  fi
}

echo "rounds: $rounds, cores: $cores, $(rustc --version), C++: $(${CXX:-c++} --version | head -n1)"
parts=${BENCH_PARTS:-"clean marginal"}
if [[ " $parts " == *" clean "* ]]; then
  for jobs in $jobs_list; do
    rounds_of build_clean "$scratch/times-$jobs" "$jobs"
    table "clean build, -j$jobs" "$scratch/times-$jobs"
  done
fi

# Marginal cost: each crate alone on top of its built tree.
if [[ " $parts " == *" marginal "* ]]; then
  for ((index = 0; index < count; index++)); do
    timed_build "$index" "$cores" "$scratch/warm-$index" /dev/null
  done
  for jobs in $jobs_list; do
    rounds_of build_alone "$scratch/marginal-$jobs" "$jobs"
    table "crate alone, -j$jobs" "$scratch/marginal-$jobs"
  done
fi
