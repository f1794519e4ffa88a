#!/usr/bin/env bash
# CPU time of xmplay's playback threads during real-time playback on the null
# device, over SECONDS seconds of playing, from the kernel's per-thread run
# time (/proc/PID/task/TID/schedstat, ns) and its count of sleeps (voluntary
# context switches): the time-critical thread that copies ready blocks into
# the ring every 5 ms, and the thread that renders them ahead. The start and
# its pre-render run on the main thread and are not counted.
#
# A sleep costs what the kernel charges for it whatever the thread does, so
# each thread's share is also given without its sleeps: a calibrating thread
# sleeps 5 ms at a time beside the player, and its CPU per sleep times the
# player thread's sleeps is taken off.
#
# The rendering thread's work cannot be less than rendering the song: the
# render_block benchmark gives that (XM_BENCH_MODULES=MODULE.xm).
#
# A thread that wakes on an idle core, above all in a virtual machine, finds
# it slow and cold, and pays for that in every figure. With AWAKE_CORE=N the
# player and the calibrator run on core N beside a spinning loop at the
# lowest priority, which keeps the core awake and takes nothing from them
# (its CPU is not theirs): that measures the work itself.
#
# usage: [AWAKE_CORE=N] bench/mixer_thread_cpu.sh XMPLAY MODULE.xm [SECONDS]   (default 25)
set -euo pipefail
xmplay="$1"
module="$2"
seconds="${3:-25}"
pin=()
spinner=
if [ -n "${AWAKE_CORE:-}" ]; then
  pin=(taskset -c "$AWAKE_CORE")
  nice -n 19 taskset -c "$AWAKE_CORE" sh -c 'while :; do :; done' &
  spinner=$!
fi
# Input stays open (xmplay stops at the end of its input) until it is killed.
sleep $((seconds + 5)) | "${pin[@]}" "$xmplay" --device null --seconds $((seconds + 3)) "$module" >/dev/null 2>&1 &
sleep 0.5
pid="$(pgrep -n -x xmplay -P "$(ps -o pid= --ppid $$ | tr '\n' ',' | sed 's/,$//')" 2>/dev/null || true)"
[ -n "$pid" ] || pid="$(pgrep -n -x xmplay)"
sleep 1
thread_time() {  # tid -> ns on CPU
  cut -d' ' -f1 "/proc/$pid/task/$1/schedstat"
}
thread_sleeps() {  # tid -> voluntary context switches
  awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$pid/task/$1/status"
}
threads() { ls "/proc/$pid/task" | grep -vx "$pid"; }
declare -A first first_sleeps
# The calibrator: CPU per 5 ms sleep (nanosleep, as the platform's sleep),
# measured over the same stretch in a program of its own.
work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -z "$spinner" ] || kill "$spinner" 2>/dev/null' EXIT
cat >"$work/sleeper.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
int main(int argc, char** argv) {
    const long count = atol(argv[1]);
    const struct timespec pause = {0, 5000000};
    struct timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (long i = 0; i < count; ++i) nanosleep(&pause, NULL);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    printf("%.0f\n", ((b.tv_sec - a.tv_sec) * 1e9 + (b.tv_nsec - a.tv_nsec)) / count);
    return 0;
}
C
cc -O2 -o "$work/sleeper" "$work/sleeper.c"
"${pin[@]}" "$work/sleeper" "$(( (seconds - 2) * 190 ))" >"$work/per_sleep" &
calibrator=$!
start_ns="$(date +%s%N)"
for tid in $(threads); do
  first[$tid]="$(thread_time "$tid")"
  first_sleeps[$tid]="$(thread_sleeps "$tid")"
done
sleep "$((seconds - 2))"
end_ns="$(date +%s%N)"
wall=$((end_ns - start_ns))
declare -A used sleeps
for tid in $(threads); do
  [ -n "${first[$tid]:-}" ] || continue
  used[$tid]=$(( $(thread_time "$tid") - first[$tid] ))
  sleeps[$tid]=$(( $(thread_sleeps "$tid") - first_sleeps[$tid] ))
done
wait "$calibrator"
per_sleep="$(cat "$work/per_sleep")"
awk -v s="$per_sleep" 'BEGIN { printf "a 5 ms sleep costs %.1f us of CPU here (the calibrating thread)\n", s / 1e3 }'
for tid in "${!used[@]}"; do
  awk -v u="${used[$tid]}" -v n="${sleeps[$tid]}" -v w="$wall" -v t="$tid" -v s="$per_sleep" 'BEGIN {
    rate = n / (w / 1e9)
    kind = rate > 100 ? "time-critical copier" : "renderer"
    printf "thread %s (%s, %.0f sleeps/s): %.1f ms on CPU in %.1f s = %.3f %% of one core; sleeps %.3f %%, the rest %.3f %%\n",
      t, kind, rate, u / 1e6, w / 1e9, 100 * u / w, 100 * n * s / w, 100 * (u - n * s) / w
  }'
done
if [ -n "$spinner" ]; then
  kill "$spinner"
  spinner=
fi
wait || true
