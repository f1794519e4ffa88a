#!/usr/bin/env bash
# Peak resident memory of xmrender next to each module's decoded size, for
# start-up and load alone (--seconds 0) and for a render of SECONDS (default
# 120) seconds on one engine (-j 1; segments would each hold the song).
# "tool" is the peak of `xmrender --help` with the same binary: code,
# libraries and start-up, which every run has before it reads a module.
# "above" is the larger of the two peaks less the tool's, and the limit the
# decoded size + 1 MiB. Each figure is the median of three runs. Modules:
# every shared module, then those in XM_BENCH_MODULES (':' between them;
# bench/big_module.py writes a 1.3 MB one).
#
# usage: bench/peak_memory.sh XMRENDER [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
xmrender="$1"
seconds="${2:-120}"
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
median3() { printf "%s\n" "$("$@")" "$("$@")" "$("$@")" | sort -n | sed -n 2p; }
modules=("$root"/../shared/modules/*.xm)
if [ -n "${XM_BENCH_MODULES:-}" ]; then
  IFS=: read -r -a extra <<<"$XM_BENCH_MODULES"
  modules+=("${extra[@]}")
fi
tool="$(median3 peak "$xmrender" --help)"
printf "%-34s %10s %8s %8s %10s %9s %9s %s\n" module decoded_KB tool_KB load_KB render_KB above_KB limit_KB within
for module in "${modules[@]}"; do
  decoded="$(python3 "$root/bench/decoded_size.py" "$module" | cut -d' ' -f1)"
  load="$(median3 peak "$xmrender" --quiet --format raw --seconds 0 "$module" /dev/null)"
  render="$(median3 peak "$xmrender" --quiet --format raw --jobs 1 --seconds "$seconds" "$module" /dev/null)"
  above=$(( (load > render ? load : render) - tool ))
  limit=$(( decoded / 1024 + 1024 ))
  printf "%-34s %10.1f %8d %8d %10d %9d %9d %s\n" "$(basename "$module" .xm)" "$(echo "$decoded / 1024" | bc -l)" \
    "$tool" "$load" "$render" "$above" "$limit" "$([ "$above" -le "$limit" ] && echo yes || echo NO)"
done
