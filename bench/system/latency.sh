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
# shellcheck source=board_lib.sh
. "$top/bench/system/board_lib.sh"
parse_options "bench/system/latency.sh [--frames N] [--cps N] [--build DIR]" "frames=600 cps=30" "$@"
[ "$frames" -ge 1 ] && [ "$cps" -ge 1 ] || { echo "--frames and --cps must be at least 1" >&2; exit 2; }
[ -x "$build/bin/sonarray" ] || { echo "no $build/bin/sonarray: build first (cmake --build build)" >&2; exit 1; }

if [ "${SONAR_LATENCY_STAGE:-}" != "inside" ]; then
    export SONAR_LATENCY_STAGE=inside
    exec "$top/scripts/netns" "$0" --frames "$frames" --cps "$cps" --build "$build"
fi

# --- inside the private network namespace ------------------------------------
enter_run_folder sonar-latency

start_board "$top" "$build" "$cps"
echo "sonarray at cps $cps, built-in scene, default configuration: $frames frames"
status=0
/usr/bin/python3 "$top/bench/system/latency_receiver.py" --frames "$frames" || status=$?
stop_board
if [ "$status" -ne 0 ]; then tail -n 5 board.err >&2; fi
exit "$status"
