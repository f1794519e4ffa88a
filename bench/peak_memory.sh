#!/usr/bin/env bash
# Peak resident memory of xmrender rendering SECONDS (default 120) seconds of
# every shared module, next to the module's decoded size. "tool" is the peak
# of `xmrender --help` with the same binary: code, libraries and start-up,
# which every run has before it reads a module.
#
# usage: bench/peak_memory.sh XMRENDER [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
xmrender="$1"
seconds="${2:-120}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
tool="$(peak "$xmrender" --help)"
printf "%-34s %10s %10s %10s %10s %16s\n" module decoded_KB peak_KB tool_KB above_KB "limit_KB(dec+2M)"
for module in "$root"/../shared/modules/*.xm; do
  decoded="$(python3 "$root/bench/decoded_size.py" "$module" | cut -d' ' -f1)"
  total="$(peak "$xmrender" --quiet --format raw --seconds "$seconds" "$module" "$out")"
  printf "%-34s %10.1f %10d %10d %10d %16.1f\n" "$(basename "$module" .xm)" "$(echo "$decoded / 1024" | bc -l)" \
    "$total" "$tool" "$((total - tool))" "$(echo "$decoded / 1024 + 2048" | bc -l)"
done
