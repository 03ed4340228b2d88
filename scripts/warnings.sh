#!/usr/bin/env bash
# The engine compiles without a single warning under g++ and clang++ with
# -Wall -Wextra -Wpedantic: each translation unit of engine/sources.txt at its
# own optimisation level (some warnings need the optimiser's analysis), and
# each source alone, which also shows that every source includes what it uses.
#
#   scripts/warnings.sh            (COMPILERS="g++ clang++" overrides the compilers)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
engine="$root/vantel-macros/engine"
compilers=${COMPILERS:-"g++ clang++"}
flags=(-std=c++17 -Wall -Wextra -Wpedantic -Werror -I "$engine/src")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantel-warnings.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
jobs=$(nproc 2>/dev/null || echo 4)

for cxx in $compilers; do
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "warnings: $cxx not found (Debian/Ubuntu: apt-get install g++ clang)" >&2
    exit 1
  fi
done

# "LEVEL UNIT-FILE" per unit, the unit files written as both builds write them.
awk -v dir="$scratch" '
  /^[[:space:]]*(#|$)/ { next }
  $1 == "unit" { file = dir "/unit_" $2 ".cpp"; print $3, file; printf "" > file; next }
  { printf "#include \"%s\"\n", $1 >> file }
' "$engine/sources.txt" >"$scratch/units"

# One compiler command per line, run in parallel; each bounded in time.
{
  for cxx in $compilers; do
    while read -r level unit; do
      echo "$cxx -O$level -c $unit -o /dev/null"
    done <"$scratch/units"
    for source in $(grep -v '^[[:space:]]*\(#\|unit \|$\)' "$engine/sources.txt"); do
      echo "$cxx -fsyntax-only $engine/src/$source"
    done
  done
} >"$scratch/commands"

status=0
xargs -P "$jobs" -I{} sh -c "timeout 300 {} ${flags[*]} || { echo 'FAILED: {}' >&2; exit 255; }" \
  <"$scratch/commands" || status=1
if [ "$status" -ne 0 ]; then
  echo "warnings: the engine does not compile cleanly (see above)" >&2
  exit 1
fi
echo "warnings: none ($(wc -l <"$scratch/commands") compilations with $compilers)"
