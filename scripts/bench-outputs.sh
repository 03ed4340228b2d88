#!/usr/bin/env bash
# The disabled-span cost with the console, JSON and trace-file outputs
# installed, side by side with no subscriber: runs the `outputs` benchmark
# ROUNDS times (default 5) and prints, per variant, the min and median of the
# rounds' estimates and the ratio of the medians to the disabled span with no
# subscriber.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in $(seq "$rounds"); do
  cargo bench -q -p vantel --bench outputs -- --warm-up-time 1 --measurement-time 2 2>/dev/null \
    | awk '/^(disabled span|enabled span and event)\// { name = $0; sub(/ +time:.*/, "", name) }
           /time:/ { for (j = 1; j <= NF; j++) if ($j == "time:") { v = $(j + 3); u = $(j + 4) }
                     f = (u == "ps") ? 0.001 : (u == "ns") ? 1 : (u == "µs" || u == "us") ? 1000 : 1e6
                     printf "%s\t%.4f\n", name, v * f }' >>"$out"
done
awk -F'\t' -v rounds="$rounds" '
  { n[$1]++; v[$1, n[$1]] = $2; if (!($1 in seen)) { seen[$1] = 1; order[++k] = $1 } }
  END {
    for (i = 1; i <= k; i++) {
      name = order[i]; m = n[name]
      for (a = 1; a <= m; a++) for (b = a + 1; b <= m; b++) if (v[name, b] < v[name, a]) { t = v[name, a]; v[name, a] = v[name, b]; v[name, b] = t }
      med[name] = (m % 2) ? v[name, (m + 1) / 2] : (v[name, m / 2] + v[name, m / 2 + 1]) / 2
      min[name] = v[name, 1]
    }
    base = med["disabled span/no subscriber"]
    printf "%-58s %10s %10s %8s   (%d rounds, ns per call)\n", "variant", "min", "median", "ratio", rounds
    for (i = 1; i <= k; i++) { name = order[i]; printf "%-58s %10.3f %10.3f %8.2f\n", name, min[name], med[name], med[name] / base }
  }' "$out"
