#!/usr/bin/env bash
# The fast engine's frame inside the running program against its frame back to back.
#  - engine_bench, fastest of --repetitions: BM_FastDefault (back to back) and
#    BM_FastAfterPause after a 33 ms sleep (one frame per chirp period, as the
#    program forms them);
#  - sonarray on the built-in scene, paced in real time at cps frames a second (fast
#    engine): its status line gives, after each frame, the average of form_frame's
#    time over the frames so far (1 / FPSmax); the average over the measured window
#    comes from two of them, (k1 A1 - k0 A0) / (k1 - k0), after --warmup seconds.
# Prints each and its ratio to back to back (target: the program within 1.3 times).
# Runs inside the private network namespace (sonarray sends to its group).
#   bench/system/engine_in_program.sh [--seconds N] [--warmup N] [--cps N]
#                                     [--repetitions N] [--build DIR]
# Defaults: 20 s measured after 3 s, cps 30, 10 repetitions, build folder build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=board_lib.sh
. "$top/bench/system/board_lib.sh"
parse_options "bench/system/engine_in_program.sh [--seconds N] [--warmup N] [--cps N] [--repetitions N] [--build DIR]" \
    "seconds=20 warmup=3 cps=30 repetitions=10" "$@"
[ "$seconds" -ge 1 ] && [ "$cps" -ge 1 ] && [ "$repetitions" -ge 1 ] ||
    { echo "--seconds, --cps and --repetitions must be at least 1" >&2; exit 2; }
for p in bin/sonarray bench/engine_bench; do
    [ -x "$build/$p" ] || { echo "no $build/$p: build first (cmake --build build)" >&2; exit 1; }
done

if [ "${SONAR_ENGINE_STAGE:-}" != "inside" ]; then
    export SONAR_ENGINE_STAGE=inside
    exec "$top/scripts/netns" "$0" --seconds "$seconds" --warmup "$warmup" --cps "$cps" \
        --repetitions "$repetitions" --build "$build"
fi

# --- inside the private network namespace ------------------------------------
enter_run_folder sonar-engine

"$build/bench/engine_bench" \
    --benchmark_filter='^BM_FastDefault/real_time$|^BM_FastAfterPause/pause_ms:33/spin:0/warm_up:0/' \
    --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
    --benchmark_out="$run/bench.json" --benchmark_out_format=json >/dev/null 2>"$run/bench.err" ||
    { cat "$run/bench.err" >&2; exit 1; }

start_board "$top" "$build" "$cps"
# The status lines so far, one a frame ("FPS: a   FPSmax: b", ended by CR).
status_lines() { tr '\r' '\n' <board.out | grep 'FPSmax: ' || true; }
sleep "$warmup"
status_lines >status.0
sleep "$seconds"
status_lines >status.1
stop_board

/usr/bin/python3 - "$run/bench.json" status.0 status.1 "$cps" <<'PY'
import json, sys

bench, s0, s1, cps = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
times = {}
for b in json.load(open(bench))["benchmarks"]:
    if b.get("aggregate_name") == "min":
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        times[b["run_name"].split("/")[0]] = b["real_time"] * scale


def last(path):
    """Frames so far and the average form_frame time over them, in us."""
    lines = [l for l in open(path) if "FPSmax:" in l]
    if not lines:
        return 0, 0.0
    return len(lines), 1e6 / float(lines[-1].split("FPSmax:")[1].split()[0])


k0, a0 = last(s0)
k1, a1 = last(s1)
if k1 <= k0:
    sys.exit("sonarray sent no frames in the measured window")
program = (k1 * a1 - k0 * a0) / (k1 - k0)
b2b = times["BM_FastDefault"]
pause = times["BM_FastAfterPause"]
print(f"fast engine, default configuration, cps {cps} (us a frame; x back to back)")
rows = [("back to back (BM_FastDefault, min)", b2b, ""),
        ("after a 33 ms sleep (BM_FastAfterPause, min)", pause, f"x{pause / b2b:.2f}"),
        (f"in sonarray, frames {k0 + 1}..{k1} (mean)", program, f"x{program / b2b:.2f} (target <= 1.3)")]
for name, us, ratio in rows:
    print(f"  {name:<46} {us:8.1f}  {ratio}")
PY
