#!/usr/bin/env bash
# Compares two builds of the seek benchmark: runs them in turn, ROUNDS times
# each (default 5), pinned to one core, and gives for every module the
# fastest seek_ms of each and the ratio new / old. Alternating keeps the two
# under the same load; the fastest run is the one least disturbed.
#
# usage: bench/compare_seeks.sh OLD_SEEK NEW_SEEK [ROUNDS [CORE]]
set -euo pipefail
old="$1"
new="$2"
rounds="${3:-5}"
core="${4:-0}"
seek_ms() {  # build label -> "label module ms" lines
  taskset -c "$core" "$1" 2>/dev/null | awk -v label="$2" '/^BM_SeekFiveMinutes\// {
    name = $1; sub(/.*\//, "", name)
    for (i = 2; i <= NF; ++i) if ($i ~ /^seek_ms=/) { split($i, kv, "="); print label, name, kv[2] }
  }'
}
printf "%-40s %10s %10s %9s\n" module "old ms" "new ms" new/old
for _ in $(seq "$rounds"); do
  seek_ms "$old" old
  seek_ms "$new" new
done | awk '
  { key = $1 " " $2; if (!(key in best) || $3 < best[key]) best[key] = $3; modules[$2] = 1 }
  END {
    for (m in modules) printf "%-40s %10.2f %10.2f %9.2f\n", m, best["old " m], best["new " m], best["new " m] / best["old " m]
  }' | sort
