#!/usr/bin/env bash
# Prints the SHA-256 of the first SECONDS (default 60) seconds of 16-bit PCM
# that an xmrender binary makes of every shared module, the built-in module
# and the widened 32-channel module. Two runs before and after a change must
# print the same lines: speed work may not change one output bit.
#
# usage: bench/render_hashes.sh XMRENDER [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
xmrender="$1"
frames=$(( ${2:-60} * 44100 ))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
modules=("$root"/../shared/modules/*.xm)
[ -f "$root/resources/tarvolin.xm" ] && modules+=("$root/resources/tarvolin.xm")
if [ -f "$root/../shared/modules/bomberclone--mario_is_a_weenie.xm" ]; then
  python3 "$root/bench/widen_xm.py" "$root/../shared/modules/bomberclone--mario_is_a_weenie.xm" \
    "$work/wide32--mario_x4.xm" 4
  modules+=("$work/wide32--mario_x4.xm")
fi
for module in "${modules[@]}"; do
  "$xmrender" --quiet --frames "$frames" --format raw "$module" "$work/out.raw"
  echo "$(sha256sum <"$work/out.raw" | cut -d' ' -f1)  $(basename "$module")"
done
