#!/usr/bin/env bash
# Latency from a frame's last captured word to its packet received: sonarray on the
# built-in scene at the default configuration, paced in real time at cps frames a
# second (fast engine), and a member of the group (latency_receiver.py) that takes
# the trailer's capture time against the kernel's receive stamp and against the
# moment it holds the datagram; p50, p90, p99 and max over the frames, inside the
# private network namespace.
#   bench/system/latency.sh [--frames N] [--cps N] [--build DIR]
# Defaults: 600 frames (the first 30 left out), cps 30, build folder build/.
# Target: last word to received at most 0.5 ms at p50.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

frames=600
cps=30
build="$top/build"
while [ $# -gt 0 ]; do
    case "$1" in
        --frames) frames=$2; shift 2 ;;
        --cps) cps=$2; shift 2 ;;
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        *) echo "usage: bench/system/latency.sh [--frames N] [--cps N] [--build DIR]" >&2
           exit 2 ;;
    esac
done
for v in "$frames" "$cps"; do
    [[ "$v" =~ ^[0-9]+$ ]] && [ "$v" -ge 1 ] || { echo "not a positive whole number: $v" >&2; exit 2; }
done
[ -x "$build/bin/sonarray" ] || { echo "no $build/bin/sonarray: build first (cmake --build build)" >&2; exit 1; }

if [ "${SONAR_LATENCY_STAGE:-}" != "inside" ]; then
    export SONAR_LATENCY_STAGE=inside
    exec "$top/scripts/netns" "$0" --frames "$frames" --cps "$cps" --build "$build"
fi

# --- inside the private network namespace ------------------------------------
run=$(mktemp -d /tmp/sonar-latency.XXXXXX)
board_pid="" feed_pid=""
cleanup() {
    for p in $board_pid $feed_pid; do kill "$p" 2>/dev/null || true; done
    for p in $board_pid $feed_pid; do wait "$p" 2>/dev/null || true; done
    rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The default configuration with cps replaced (its first number).
awk -v cps="$cps" 'NR == 1 { $1 = cps } { print }' "$top/config/sonarray.cfg" >"$run/sonarray.cfg"
cd "$run"
# The console reads a pipe that stays open until the end, when it gets t.
mkfifo console
sleep 100000 >console &
feed_pid=$!
SONARRAY_PACE=realtime SONARRAY_ENGINE=fast "$build/bin/sonarray" <console >board.out 2>board.err &
board_pid=$!

echo "sonarray at cps $cps, built-in scene, default configuration: $frames frames"
status=0
/usr/bin/python3 "$top/bench/system/latency_receiver.py" --frames "$frames" || status=$?
echo t >console
for _ in $(seq 50); do kill -0 "$board_pid" 2>/dev/null || break; sleep 0.1; done
if [ "$status" -ne 0 ]; then tail -n 5 board.err >&2; fi
exit "$status"
