#!/usr/bin/env bash
# The whole system's CPU at its frame rate: sonarray on the built-in scene (real-time
# pace, fast engine) and echoscope in a window on an Xvfb of its own, both inside the
# private network namespace. After a warm-up it reads every thread's run time from
# /proc (schedstat, in nanoseconds; stat ticks where schedstat is missing) at the
# start and at the end of a measuring window and prints, per process and per
# thread, the share of one core each used, with the frames each program showed.
#   bench/system/system_cpu.sh [--seconds N] [--warmup N] [--cps N] [--build DIR]
# Defaults: 20 s measured after 3 s of warm-up, cps 30, build folder build/.
# Targets: sonarray at most 5 % and echoscope at most 6 % of one core at cps 30.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=board_lib.sh
. "$top/bench/system/board_lib.sh"
parse_options "bench/system/system_cpu.sh [--seconds N] [--warmup N] [--cps N] [--build DIR]" \
    "seconds=20 warmup=3 cps=30" "$@"
[ "$seconds" -ge 1 ] || { echo "--seconds must be at least 1" >&2; exit 2; }
for p in sonarray echoscope; do
    [ -x "$build/bin/$p" ] || { echo "no $build/bin/$p: build first (cmake --build build)" >&2; exit 1; }
done

if [ "${SONAR_CPU_STAGE:-}" != "inside" ]; then
    export SONAR_CPU_STAGE=inside
    exec "$top/scripts/netns" "$0" --seconds "$seconds" --warmup "$warmup" --cps "$cps" --build "$build"
fi

# --- inside the private network namespace ------------------------------------
run=$(mktemp -d /tmp/sonar-cpu.XXXXXX)
board_pid="" viewer_pid="" feed_pid=""
# shellcheck source=../../tests/viewer/xvfb_lib.sh
. "$top/tests/viewer/xvfb_lib.sh"
cleanup() {
    stop_processes "$viewer_pid" "$board_pid" "$feed_pid"
    stop_xvfb
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cd "$run"
start_xvfb "$run/xvfb.log"
start_board "$top" "$build" "$cps"
"$build/bin/echoscope" </dev/null >viewer.out 2>viewer.err &
viewer_pid=$!

sleep "$warmup"
for p in "$board_pid" "$viewer_pid"; do
    kill -0 "$p" 2>/dev/null || { echo "a program ended early"; tail -n 5 board.err viewer.err; exit 1; }
done

# sample PID: one line per thread, "tid name run_ns", read as close together as
# /proc allows.
sample() {
    local pid=$1 t name ns
    for t in /proc/"$pid"/task/*; do
        [ -r "$t/stat" ] || continue
        name=$(cat "$t/comm" 2>/dev/null) || continue
        if [ -r "$t/schedstat" ]; then
            ns=$(awk '{ print $1 }' "$t/schedstat" 2>/dev/null) || continue
        else
            # utime + stime (fields 14 and 15, after the parenthesised name).
            ns=$(sed 's/.*) //' "$t/stat" | awk -v hz="$(getconf CLK_TCK)" '{ printf "%.0f", ($12 + $13) * 1e9 / hz }')
        fi
        echo "${t##*/} ${name// /_} $ns"
    done
}
frames() { grep -c 'FPS: ' "$1" 2>/dev/null || true; }

t0=$(date +%s.%N)
sample "$board_pid" >sonarray.0
sample "$viewer_pid" >echoscope.0
shown0=$(frames viewer.out)
sent0=$(tr '\r' '\n' <board.out | grep -c 'FPS: ' || true)
sleep "$seconds"
t1=$(date +%s.%N)
sample "$board_pid" >sonarray.1
sample "$viewer_pid" >echoscope.1
shown1=$(frames viewer.out)
sent1=$(tr '\r' '\n' <board.out | grep -c 'FPS: ' || true)

stop_processes "$viewer_pid"
viewer_pid=""
stop_board

elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
echo "whole system at cps $cps, built-in scene: $elapsed s measured after $warmup s of warm-up"
echo "frames: sonarray sent $((sent1 - sent0)), echoscope showed $((shown1 - shown0))" \
     "($(awk -v n=$((shown1 - shown0)) -v s="$elapsed" 'BEGIN { printf "%.2f", n / s }') a second)"
printf '%-10s %-8s %-18s %10s\n' process tid thread "% of core"
# report PROCESS TARGET FRAMES: per-thread lines (threads that ended meanwhile are
# left out, threads started meanwhile count from 0), then the total, also per frame.
report() {
    local proc=$1 target=$2 frames=$3
    awk -v proc="$proc" -v s="$elapsed" -v target="$target" -v frames="$frames" '
        FNR == NR { before[$1] = $3; next }
        { d = $3 - ($1 in before ? before[$1] : 0); name[$1] = $2; share[$1] = d; order[++n] = $1; total += d }
        END {
            for (i = 1; i <= n; ++i) {
                t = order[i]
                printf "%-10s %-8s %-18s %9.2f%%\n", proc, t, name[t], 100 * share[t] / 1e9 / s
            }
            pct = 100 * total / 1e9 / s
            printf "%-10s %-8s %-18s %9.2f%%   %.2f ms a frame (target <= %s%%: %s)\n", proc, "all",
                   "(" n " threads)", pct, (frames > 0 ? total / 1e6 / frames : 0), target,
                   (pct <= target ? "met" : "NOT met")
        }' "$proc.0" "$proc.1"
}
report sonarray 5 $((sent1 - sent0))
report echoscope 6 $((shown1 - shown0))
