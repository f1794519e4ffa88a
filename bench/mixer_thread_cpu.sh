#!/usr/bin/env bash
# CPU time of xmplay's mixer thread during real-time playback on the null
# device: the share of one core it used over SECONDS seconds of playing,
# from the kernel's per-thread run time (/proc/PID/task/TID/schedstat, ns).
# The pre-render runs on the main thread and is not counted.
#
# usage: bench/mixer_thread_cpu.sh XMPLAY MODULE.xm [SECONDS]   (default 25)
set -euo pipefail
xmplay="$1"
module="$2"
seconds="${3:-25}"
# Input stays open (xmplay stops at the end of its input) until it is killed.
sleep $((seconds + 5)) | "$xmplay" --device null --seconds $((seconds + 3)) "$module" >/dev/null 2>&1 &
sleep 0.5
pid="$(pgrep -n -x xmplay -P "$(ps -o pid= --ppid $$ | tr '\n' ',' | sed 's/,$//')" 2>/dev/null || true)"
[ -n "$pid" ] || pid="$(pgrep -n -x xmplay)"
sleep 1
thread_time() {  # tid -> ns on CPU
  cut -d' ' -f1 "/proc/$pid/task/$1/schedstat"
}
threads() { ls "/proc/$pid/task" | grep -vx "$pid"; }
declare -A first
start_ns="$(date +%s%N)"
for tid in $(threads); do first[$tid]="$(thread_time "$tid")"; done
sleep "$((seconds - 2))"
end_ns="$(date +%s%N)"
wall=$((end_ns - start_ns))
for tid in $(threads); do
  [ -n "${first[$tid]:-}" ] || continue
  used=$(( $(thread_time "$tid") - first[$tid] ))
  name="$(cat "/proc/$pid/task/$tid/comm")"
  awk -v u="$used" -v w="$wall" -v t="$tid" -v n="$name" \
    'BEGIN { printf "thread %s (%s): %.1f ms on CPU in %.1f s = %.3f %% of one core\n", t, n, u / 1e6, w / 1e9, 100 * u / w }'
done
wait || true
