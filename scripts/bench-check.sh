#!/usr/bin/env bash
# What attributes cost `cargo check`: generates the 2000-function crate in
# each variant (bench/gen_check_crate.py), builds the dependencies once, then
# times `cargo check` of each crate without the incremental cache, the
# variants interleaved round by round so that the machine's load hits them
# alike. Prints min and median per variant and the ratios to `plain`.
#
#   scripts/bench-check.sh [--rounds N] [--count N] [--variants "a b ..."]
#   scripts/bench-check.sh --macro-stats [VARIANT]
#
# --macro-stats prints the compiler's per-macro expansion statistics for one
# variant (default instrument-err); it needs a nightly flag and is only a
# measurement aid (RUSTC_BOOTSTRAP=1 on the stable compiler).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work="${BENCH_CHECK_DIR:-$root/target/bench-check}"
rounds=5
count=2000
variants="plain syn-identity instrument instrument-skip-all instrument-err"
stats=""

while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds="$2"; shift 2 ;;
        --count) count="$2"; shift 2 ;;
        --variants) variants="$2"; shift 2 ;;
        --macro-stats) stats="${2:-instrument-err}"; shift $(( $# > 1 ? 2 : 1 )) ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

export CARGO_INCREMENTAL=0
# One target directory for all variants: the dependencies are built once.
export CARGO_TARGET_DIR="$work/target"

generate() {
    python3 "$root/bench/gen_check_crate.py" "$1" "$work/$1" --count "$count"
}

if [ -n "$stats" ]; then
    generate "$stats"
    cd "$work/$stats"
    cargo check --quiet 2>/dev/null || true
    touch src/lib.rs
    RUSTC_BOOTSTRAP=1 cargo rustc --quiet --profile=check -- -Zmacro-stats 2>&1 |
        grep -E 'macro-stats|^-' | head -60
    exit 0
fi

for v in $variants; do
    generate "$v"
    # Builds the dependencies and checks the crate once (warm-up).
    (cd "$work/$v" && cargo check --quiet)
done

times="$work/times.txt"
: > "$times"
for r in $(seq "$rounds"); do
    for v in $variants; do
        touch "$work/$v/src/lib.rs"
        start=$(date +%s.%N)
        (cd "$work/$v" && cargo check --quiet)
        end=$(date +%s.%N)
        echo "$v $start $end" >> "$times"
    done
    echo "round $r/$rounds done" >&2
done

python3 - "$times" "$count" "$variants" <<'EOF'
import statistics, sys
path, count, order = sys.argv[1], sys.argv[2], sys.argv[3].split()
runs = {}
for line in open(path):
    v, start, end = line.split()
    runs.setdefault(v, []).append(float(end) - float(start))
base = runs.get("plain")
print(f"cargo check, {count} functions, {len(next(iter(runs.values())))} rounds, CARGO_INCREMENTAL=0")
print(f"{'variant':<22}{'min s':>8}{'median s':>10}{'min x':>8}{'median x':>10}")
for v in order:
    t = runs[v]
    lo, med = min(t), statistics.median(t)
    if base:
        rl, rm = lo / min(base), med / statistics.median(base)
        print(f"{v:<22}{lo:>8.2f}{med:>10.2f}{rl:>7.2f}x{rm:>9.2f}x")
    else:
        print(f"{v:<22}{lo:>8.2f}{med:>10.2f}")
EOF
