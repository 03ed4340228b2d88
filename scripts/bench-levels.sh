#!/usr/bin/env bash
# Optimisation levels of the engine: build cost against expansion speed, side
# by side. For each configuration the engine library is compiled as build.rs
# compiles it (the units of engine/sources.txt, in parallel, the same flags),
# then linked into the expansion benchmark (bench/expand_bench.cpp, through
# the C ABI). Prints the compile CPU seconds (user+sys of all units) and each
# benchmark's CPU time, min and median over interleaved rounds, with the ratio
# to the first configuration.
#
#   scripts/bench-levels.sh [rounds]      (default 5)
#   CONFIGS="base sources 1 2"            which builds, in order:
#     sources  every unit at its level in sources.txt
#     0 1 2 3 s g   every unit at that level
#     files    every source alone at -O2 with default visibility (how the
#              engine was built before it had units)
#     base     the engine of git revision $BASE_REV (default main) built as that
#              revision's build.rs did: its sources.txt units if it has one,
#              else every source alone at -O2
#     list:FILE  this tree's sources with the units and levels of FILE, a
#              variant of sources.txt (absolute, or relative to the project root)
# BENCH_INSTRUCTIONS=1 adds the compile cost in instructions: every unit of
# every configuration compiled once more under valgrind's cachegrind, the
# instructions of all the compiler's processes (driver, cc1plus, as) summed.
# Unlike CPU seconds on a shared machine, the count is the same in every run,
# so a change of a few percent shows.
# Needs Google Benchmark (Debian: libbenchmark-dev), and valgrind for
# BENCH_INSTRUCTIONS.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
configs=${CONFIGS:-"base sources 0 1 g s 2 3"}
base_rev=${BASE_REV:-main}
cxx=${CXX:-c++}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantel-bench-levels.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Keep in step with build.rs.
flags=(-std=c++17 -fPIC -fvisibility=hidden -ffunction-sections -fdata-sections)

# Writes "LEVEL FILE" lines for the units of an engine tree into $2/units;
# the units marked `tools` (which the proc-macro crate does not build) go to
# $2/tools, compiled for the benchmark but not counted.
plan() {
  local engine=$1 dir=$2 level=$3
  if [ -f "$engine/sources.txt" ] && [ "$level" != files ]; then
    awk -v dir="$dir" -v level="$level" '
      /^[[:space:]]*(#|$)/ { next }
      $1 == "unit" {
        file = dir "/unit_" $2 ".cpp"
        print (level == "" ? $3 : level), file > (dir ($4 == "tools" ? "/tools" : "/units"))
        printf "" > file; next
      }
      { printf "#include \"%s\"\n", $1 >> file }
    ' "$engine/sources.txt"
    touch "$dir/tools"
  else
    (cd "$engine/src" && find . -name '*.cpp' | sort | sed "s|^\./|2 $engine/src/|") >"$dir/units"
    : >"$dir/tools"
    # That build.rs let cc choose the flags: no hidden visibility.
    touch "$dir/default-visibility"
  fi
}

# Compiles the units of $2/units with sources under $1/src; prints CPU seconds.
compile() {
  local engine=$1 dir=$2
  rm -f "$dir"/*.o
  local unit_flags=("${flags[@]}")
  [ -e "$dir/default-visibility" ] && unit_flags=("${flags[@]/-fvisibility=hidden/}")
  local TIMEFORMAT='%U %S'
  local timing
  timing=$( { time {
    local n=0
    while read -r level file; do
      n=$((n + 1))
      # Two at a time, as at cargo -j2: CPU seconds inflate when cores are shared.
      ((n > 2)) && wait -n
      "$cxx" ${unit_flags[@]} "-O$level" -I "$engine/src" -c "$file" -o "$dir/$n.o" &
    done <"$dir/units"
    wait
  }; } 2>&1 )
  awk '{ printf "%.2f\n", $1 + $2 }' <<<"$timing"
}

index=0
for config in $configs; do
  index=$((index + 1))
  dir="$scratch/$index"
  mkdir -p "$dir"
  engine="$root/vantel-macros/engine"
  case $config in
    base)
      mkdir -p "$dir/tree"
      git -C "$root" archive "$base_rev" vantel-macros/engine | tar -x -C "$dir/tree"
      engine="$dir/tree/vantel-macros/engine"
      plan "$engine" "$dir" "" ;;
    sources) plan "$engine" "$dir" "" ;;
    list:*)
      mkdir -p "$dir/tree"
      ln -s "$engine/src" "$dir/tree/src"
      list=${config#list:}
      [[ $list == /* ]] || list=$root/$list
      cp "$list" "$dir/tree/sources.txt"
      engine="$dir/tree"
      plan "$engine" "$dir" "" ;;
    files) plan "$engine" "$dir" files ;;
    0|1|2|3|s|g) plan "$engine" "$dir" "$config" ;;
    *) echo "bench-levels: unknown configuration $config" >&2; exit 1 ;;
  esac
  echo "$engine" >"$dir/engine"
done

# Compile cost, rounds interleaved.
for ((round = 0; round < rounds; round++)); do
  index=0
  for config in $configs; do
    index=$((index + 1))
    compile "$(cat "$scratch/$index/engine")" "$scratch/$index" >>"$scratch/$index/compile"
  done
done
# Billions of instructions the compiler runs for the units of $2/units with
# sources under $1/src: each unit under cachegrind, all at once.
count_instructions() {
  local engine=$1 dir=$2
  local unit_flags=("${flags[@]}")
  [ -e "$dir/default-visibility" ] && unit_flags=("${flags[@]/-fvisibility=hidden/}")
  local n=0
  while read -r level file; do
    n=$((n + 1))
    valgrind --tool=cachegrind --cache-sim=no --trace-children=yes --cachegrind-out-file=/dev/null \
      "$cxx" ${unit_flags[@]} "-O$level" -I "$engine/src" -c "$file" -o "$dir/count-$n.o" 2>"$dir/count-$n.log" &
  done <"$dir/units"
  wait
  cat "$dir"/count-*.log | awk '/I *refs:/ { gsub(",", "", $NF); sum += $NF } END { printf "%.3f\n", sum / 1e9 }'
  rm -f "$dir"/count-*
}
if [ -n "${BENCH_INSTRUCTIONS:-}" ]; then
  index=0
  for config in $configs; do
    index=$((index + 1))
    count_instructions "$(cat "$scratch/$index/engine")" "$scratch/$index" >"$scratch/$index/instructions" &
  done
  wait
fi

index=0
for config in $configs; do
  index=$((index + 1))
  dir="$scratch/$index"
  engine=$(cat "$dir/engine")
  n=0
  while read -r level file; do
    n=$((n + 1))
    "$cxx" ${flags[@]} "-O$level" -I "$engine/src" -c "$file" -o "$dir/tools-$n.o"
  done <"$dir/tools"
  ar crs "$dir/libengine.a" "$dir"/*.o
  "$cxx" -O2 -std=c++17 -I "$engine/src" "$root/vantel-macros/engine/bench/expand_bench.cpp" \
    -o "$dir/bench" "$dir/libengine.a" -lbenchmark -lbenchmark_main -lpthread
done

# Expansion speed, rounds interleaved.
for ((round = 0; round < rounds; round++)); do
  index=0
  for config in $configs; do
    index=$((index + 1))
    "$scratch/$index/bench" --benchmark_min_time=0.2 2>/dev/null |
      awk '/^BM_/ { t = $4; if ($5 == "us") t *= 1000; if ($5 == "ms") t *= 1e6; print $1, t }' >>"$scratch/$index/speed"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -n1; }

echo "rounds: $rounds, $("$cxx" --version | head -n1); base: $base_rev; times are min / median, CPU"
benches=$(awk '{ print $1 }' "$scratch/1/speed" | sort -u)
printf "%-8s %15s" "config" "compile s"
[ -n "${BENCH_INSTRUCTIONS:-}" ] && printf " %15s" "compile Ginstr"
for b in $benches; do printf " %28s" "${b#BM_} us"; done
echo
index=0
for config in $configs; do
  index=$((index + 1))
  dir="$scratch/$index"
  cmin=$(minimum <"$dir/compile"); cmed=$(median <"$dir/compile")
  [ "$index" -eq 1 ] && { c0min=$cmin; c0med=$cmed; }
  printf "%-8s %5.2f/%5.2f %4.2fx" "$config" "$cmin" "$cmed" "$(awk -v a="$cmin" -v b="$c0min" 'BEGIN { print a / b }')"
  if [ -n "${BENCH_INSTRUCTIONS:-}" ]; then
    instr=$(cat "$dir/instructions")
    [ "$index" -eq 1 ] && instr0=$instr
    printf " %9.3f %4.2fx" "$instr" "$(awk -v a="$instr" -v b="$instr0" 'BEGIN { print a / b }')"
  fi
  for b in $benches; do
    smin=$(awk -v b="$b" '$1 == b { print $2 }' "$dir/speed" | minimum)
    smed=$(awk -v b="$b" '$1 == b { print $2 }' "$dir/speed" | median)
    b0=$(awk -v b="$b" '$1 == b { print $2 }' "$scratch/1/speed" | minimum)
    b0med=$(awk -v b="$b" '$1 == b { print $2 }' "$scratch/1/speed" | median)
    printf " %8.1f/%8.1f %4.2fx/%4.2fx" "$(awk -v t="$smin" 'BEGIN { print t / 1000 }')" \
      "$(awk -v t="$smed" 'BEGIN { print t / 1000 }')" \
      "$(awk -v a="$smin" -v b="$b0" 'BEGIN { print a / b }')" "$(awk -v a="$smed" -v b="$b0med" 'BEGIN { print a / b }')"
  done
  echo
done
