#!/bin/sh
# Expansion cost of `#[instrument]` per function inside rustc, side by side
# with the syn 2 identity attribute (bench/syn-identity), and the engine's
# growth with the size of a function body.
#
#   scripts/bench-expand.sh [--rounds N] [--count N] [--rustc-only | --engine-only | --instructions]
#   scripts/bench-expand.sh --summarize RESULTS [--count N]   (tables of an earlier run)
#
# rustc part: crates of COUNT attributed functions (bench/gen_check_crate.py)
# are checked with CARGO_INCREMENTAL=0, and rustc's own `expand_crate` time is
# read from `-Ztime-passes`. That flag is unstable: the script sets
# RUSTC_BOOTSTRAP=1 for these measurement builds only; nothing shipped needs it.
# What an attribute costs is the difference to a crate that already holds what
# it expands to:
#   syn-identity       minus  plain (the identity attribute's output is the plain crate)
#   instrument[-ARGS]  minus  the same crate with every function replaced by the
#                             engine's expansion of it (tools/expand.cpp), so the
#                             runtime's own macros in that output cancel out.
# Each round checks every crate once, in turn, so all variants see the same
# machine load; the tables give, per function, the difference of the crates'
# min (and median) times over the rounds, and its ratio to syn-identity:
# first of expand_crate alone, then of parse_crate + expand_crate. The second
# is the like-for-like one: a written-out crate lexes and parses the
# attribute's whole output in parse_crate, while the attributed crate lexes
# only the function and has its attribute's output parsed in expand_crate, so
# expand_crate alone charges an attribute for each token its output has
# beyond its input (syn-identity's output is its input; ours is some four
# times larger), work the written-out crate does as well, one pass earlier. Two profiles: dev as users get it
# (proc macros unoptimised) and dev with proc macros at opt-level 3
# (CARGO_PROFILE_DEV_BUILD_OVERRIDE_OPT_LEVEL=3).
#
# engine part: the engine benchmark's BM_ExpandBody (1k/10k/100k-token bodies
# through the C ABI) and BM_BodyGrowth (100k/1k ratio, several rounds).
#
# BENCH_BASE=<another checkout> adds that checkout's instrument crates (its
# runtime and macro, its engine's expansion as their baseline) to the same
# rounds, so that a change is measured side by side with its base.
#
# --instructions (needs valgrind): the same crates (200 functions) checked once
# under callgrind, counting only the instructions inside each attribute's own
# function: for ours the bridge, the engine and the compiler's token server it
# calls back; for syn-identity syn, quote and the same server. The count does
# not depend on the machine's load, so it shows what the noisy timings cannot.
# A second table counts the whole check of each crate, less its written-out
# output's (plain for syn-identity): the attribute's cost to the compiler
# with the parse of its output and everything after it cancelled.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=5
count=2000
part=all
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --rustc-only) part=rustc; shift ;;
    --engine-only) part=engine; shift ;;
    --summarize) part=summary; summary_file=$2; shift 2 ;;
    --instructions) part=instructions; shift ;;
    *) echo "usage: $0 [--rounds N] [--count N] [--rustc-only | --engine-only | --instructions] | --summarize RESULTS [--count N]" >&2; exit 2 ;;
  esac
done

work="${BENCH_EXPAND_DIR:-$root/build/bench-expand}"
engine_build="$root/build/engine"

build_engine() {
  make -C "$root" engine >/dev/null
  if [ -n "${BENCH_BASE:-}" ]; then make -C "$BENCH_BASE" engine >/dev/null; fi
}

# Writes crate DIR/NAME-expanded: the crate DIR/NAME with every function
# replaced by the expansion of it under ARGS by the engine of checkout TREE
# (default this one).
write_expanded() {
  name=$1 args=$2 tree=${3:-$root}
  python3 - "$tree" "$work/$name" "$work/$name-expanded" "$args" "$tree/build/engine/vantel-expand" <<'PY'
import os, re, subprocess, sys
root, src, dst, args, tool = sys.argv[1:]
sys.path.insert(0, os.path.join(root, "bench"))
import gen_check_crate as gen

text = open(os.path.join(src, "src", "lib.rs")).read()
head, _, rest = text.partition("\n")
# Every function of the crate differs only in its name: expand one, rename the rest.
one = gen.FUNCTION.format(attr="", n="__BENCH_N__").strip()
expanded = subprocess.run([tool, args, "-"], input=one, capture_output=True, text=True, check=True).stdout
names = re.findall(r"pub fn (f\d+)\(", rest)
body = "".join(expanded.replace("__BENCH_N__", n[1:]) + "\n" for n in names)
os.makedirs(os.path.join(dst, "src"), exist_ok=True)
cargo = open(os.path.join(src, "Cargo.toml")).read()
cargo = re.sub(r'name = "([^"]+)"', r'name = "\1-expanded"', cargo, count=1)
open(os.path.join(dst, "Cargo.toml"), "w").write(cargo)
open(os.path.join(dst, "src", "lib.rs"), "w").write(head + "\n" + body)
PY
}

# Seconds rustc spends in expand_crate, then in parse_crate, for crate DIR
# with target dir TARGET.
expand_seconds() {
  dir=$1 target=$2
  touch "$dir/src/lib.rs"
  (cd "$dir" && CARGO_INCREMENTAL=0 RUSTC_BOOTSTRAP=1 CARGO_TARGET_DIR="$target" \
    cargo rustc -q --profile=check -- -Ztime-passes 2>&1) |
    awk '$NF == "expand_crate" || $NF == "parse_crate" { sub(";", "", $2); t[$NF] = $2 }
         END { if (!("expand_crate" in t) || !("parse_crate" in t)) exit 1; print t["expand_crate"], t["parse_crate"] }'
}

rustc_part() {
  build_engine
  mkdir -p "$work"
  # variant name, engine arguments of the instrument variants
  variants="plain syn-identity instrument instrument-skip-all instrument-err"
  for v in $variants; do python3 "$root/bench/gen_check_crate.py" "$v" "$work/$v" --count "$count"; done
  write_expanded instrument ""
  write_expanded instrument-skip-all "skip_all"
  write_expanded instrument-err "err"
  crates="plain syn-identity instrument instrument-expanded instrument-skip-all instrument-skip-all-expanded instrument-err instrument-err-expanded"
  if [ -n "${BENCH_BASE:-}" ]; then
    base=$(cd "$BENCH_BASE" && pwd)
    for v in instrument instrument-skip-all instrument-err; do
      python3 "$base/bench/gen_check_crate.py" "$v" "$work/base-$v" --count "$count"
      # Its own name, so that both trees' crates share the target folders.
      sed -i 's/^name = "\([^"]*\)"/name = "base-\1"/' "$work/base-$v/Cargo.toml"
      crates="$crates base-$v base-$v-expanded"
    done
    write_expanded base-instrument "" "$base"
    write_expanded base-instrument-skip-all "skip_all" "$base"
    write_expanded base-instrument-err "err" "$base"
  fi
  results="$work/results.txt"
  : >"$results"
  for profile in dev opt3; do
    target="$work/target-$profile"
    if [ "$profile" = opt3 ]; then export CARGO_PROFILE_DEV_BUILD_OVERRIDE_OPT_LEVEL=3; else unset CARGO_PROFILE_DEV_BUILD_OVERRIDE_OPT_LEVEL || true; fi
    # Build the dependencies once, outside the rounds.
    for c in $crates; do expand_seconds "$work/$c" "$target" >/dev/null; done
    r=1
    while [ "$r" -le "$rounds" ]; do
      for c in $crates; do
        echo "$profile $r $c $(expand_seconds "$work/$c" "$target")" >>"$results"
      done
      r=$((r + 1))
    done
  done
  unset CARGO_PROFILE_DEV_BUILD_OVERRIDE_OPT_LEVEL || true
  summarize "$results"
}

summarize() {
  python3 - "$1" "$count" <<'PY'
import statistics, sys
from collections import defaultdict
path, count = sys.argv[1], int(sys.argv[2])
# (profile, round) -> crate -> seconds, per measure: expand_crate, and
# parse_crate + expand_crate (results of older runs have only the first).
t = {"expand": defaultdict(dict), "parse+expand": defaultdict(dict)}
for line in open(path):
    profile, rnd, crate, *secs = line.split()
    t["expand"][(profile, rnd)][crate] = float(secs[0])
    if len(secs) > 1:
        t["parse+expand"][(profile, rnd)][crate] = float(secs[0]) + float(secs[1])
pairs = [("syn-identity", "plain"), ("instrument", "instrument-expanded"),
         ("instrument-skip-all", "instrument-skip-all-expanded"), ("instrument-err", "instrument-err-expanded")]
seen = {crate for rounds in t["expand"].values() for crate in rounds}
pairs += [("base-" + a, "base-" + b) for a, b in pairs[1:] if "base-" + a in seen]
for measure, what in [("expand", "expand_crate"), ("parse+expand", "parse_crate + expand_crate")]:
    for profile, title in [("dev", "dev profile (proc macros at opt-level 0)"),
                           ("opt3", "dev profile, [profile.dev.build-override] opt-level = 3")]:
        times = t[measure]
        rounds = [k for k in times if k[0] == profile]
        if not rounds:
            continue
        # Each crate's min and median over the rounds; an attribute's cost per
        # function is the difference of those to its baseline crate.
        def stat(crate, f):
            return f([times[k][crate] for k in rounds])
        cost = {f: {a: (stat(a, f) - stat(b, f)) / count * 1e6 for a, b in pairs} for f in (min, statistics.median)}
        print(f"\n{title}: {what} per function, {len(rounds)} rounds of {count} functions")
        print(f"  {'attribute':<26}{'min µs':>9}{'median µs':>11}{'ratio min':>11}{'ratio median':>14}")
        for a, _ in pairs:
            lo, mid = cost[min][a], cost[statistics.median][a]
            print(f"  {a:<26}{lo:>9.1f}{mid:>11.1f}{lo / cost[min]['syn-identity']:>11.2f}"
                  f"{mid / cost[statistics.median]['syn-identity']:>14.2f}")
PY
}

# Instructions inside the function matching PATTERN during one check of DIR;
# with PATTERN `-`, of the whole compiler.
instructions_in() {
  dir=$1 target=$2 pattern=$3
  toggle="--toggle-collect=$pattern"
  [ "$pattern" = - ] && toggle="--collect-atstart=yes"
  touch "$dir/src/lib.rs"
  (cd "$dir" && CARGO_INCREMENTAL=0 CARGO_TARGET_DIR="$target" cargo check -q >/dev/null 2>&1) || true
  touch "$dir/src/lib.rs"
  cmd=$(cd "$dir" && CARGO_INCREMENTAL=0 CARGO_TARGET_DIR="$target" cargo check -v 2>&1 | sed -n 's/^ *Running `\(.*rustc --crate-name check_bench.*\)`$/\1/p' | tail -1)
  touch "$dir/src/lib.rs"
  (cd "$dir" && valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null \
    "$toggle" sh -c "$cmd" 2>&1) |
    awk '/Collected :/ { gsub(",", "", $4); if ($4 > n) n = $4 } END { print n + 0 }'
}

instructions_part() {
  command -v valgrind >/dev/null || { echo "bench-expand: --instructions needs valgrind (apt-get install valgrind)" >&2; exit 1; }
  build_engine
  n=200
  dir="$work/instructions"
  mkdir -p "$dir"
  for v in plain syn-identity instrument instrument-skip-all instrument-err; do
    python3 "$root/bench/gen_check_crate.py" "$v" "$dir/$v" --count "$n"
  done
  write_expanded instructions/instrument ""
  write_expanded instructions/instrument-skip-all "skip_all"
  write_expanded instructions/instrument-err "err"
  for profile in dev opt3; do
    if [ "$profile" = opt3 ]; then
      export CARGO_PROFILE_DEV_BUILD_OVERRIDE_OPT_LEVEL=3
      title="dev profile, [profile.dev.build-override] opt-level = 3"
    else
      unset CARGO_PROFILE_DEV_BUILD_OVERRIDE_OPT_LEVEL || true
      title="dev profile (proc macros at opt-level 0)"
    fi
    syn=$(instructions_in "$dir/syn-identity" "$dir/target-$profile" 'syn_identity::identity')
    echo
    echo "$title: instructions per function inside the attribute ($n functions)"
    printf '  %-22s%12s%8s\n' attribute "instr/fn" ratio
    printf '  %-22s%12d%8.2f\n' syn-identity $((syn / n)) 1
    for v in instrument instrument-skip-all instrument-err; do
      ours=$(instructions_in "$dir/$v" "$dir/target-$profile" 'vantel_macros::bridge')
      printf '  %-22s%12d%8.2f\n' "$v" $((ours / n)) "$(echo "$ours $syn" | awk '{ print $1 / $2 }')"
    done
    # What the attribute costs the whole check: the attributed crate minus
    # the crate that has its output written out (plain for syn-identity), so
    # the compiler's own parse of the output and everything after it cancel.
    t="$dir/target-$profile"
    syn=$(($(instructions_in "$dir/syn-identity" "$t" -) - $(instructions_in "$dir/plain" "$t" -)))
    echo
    echo "$title: instructions per function of the whole check, attributed crate minus its output written out"
    printf '  %-22s%12s%8s\n' attribute "instr/fn" ratio
    printf '  %-22s%12d%8.2f\n' syn-identity $((syn / n)) 1
    for v in instrument instrument-skip-all instrument-err; do
      ours=$(($(instructions_in "$dir/$v" "$t" -) - $(instructions_in "$dir/$v-expanded" "$t" -)))
      printf '  %-22s%12d%8.2f\n' "$v" $((ours / n)) "$(echo "$ours $syn" | awk '{ print $1 / $2 }')"
    done
  done
  unset CARGO_PROFILE_DEV_BUILD_OVERRIDE_OPT_LEVEL || true
}

engine_part() {
  build_engine
  if [ ! -x "$engine_build/engine_bench" ]; then
    echo "bench-expand: no engine benchmark built (Google Benchmark missing: apt-get install libbenchmark-dev)" >&2
    exit 1
  fi
  echo
  echo "engine: expansion of one function by body size, through the C ABI"
  "$engine_build/engine_bench" --benchmark_filter='BM_ExpandBody|BM_BodyGrowth' 2>/dev/null |
    grep -E '^BM_ExpandBody|_median|_min'
}

case "$part" in
  all) rustc_part; engine_part ;;
  rustc) rustc_part ;;
  engine) engine_part ;;
  summary) summarize "$summary_file" ;;
  instructions) instructions_part ;;
esac
