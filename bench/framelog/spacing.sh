#!/usr/bin/env bash
# How faithfully `sonarlog play` keeps the recorded spacing: inside the private network
# namespace, sonarray (real-time pace, the built-in scene) is recorded for N frames;
# that log is played back at --speed 1 while a second recorder takes it again. For
# every frame the script compares its time in the second log with its time in the
# first (both from the first frame of each) and reports the spread of the difference
# and of the frame-to-frame intervals, then checks them against a tolerance
# (default: 99 % of the frames within 4 ms of their recorded time, none beyond 16 ms,
# one refresh of a 60 Hz display: a difference a viewer cannot show).
# A measurement, not a unit test: run it on a quiet machine.
#   bench/framelog/spacing.sh [BUILD_DIR] [FRAMES]      (defaults: build, 300)
#   SPACING_P99_MS=4 SPACING_MAX_MS=16 to change the tolerance
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$top/build}")
frames=${2:-300}
if [ "${SONAR_NETNS_STAGE:-}" != "inside" ]; then
    exec "$top/scripts/netns" "$0" "$build" "$frames"
fi
py=$(command -v python3)
for c in "$py" /usr/bin/python3; do
    if "$c" -c 'import numpy' 2>/dev/null; then py=$c; break; fi
done
work=$(mktemp -d /tmp/sonar-spacing.XXXXXX)
board_pid=""
cleanup() {
    [ -n "$board_pid" ] && kill -TERM "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cp "$top/config/sonarray.cfg" "$work/"

wait_ready() { for _ in $(seq 100); do grep -q "Ctrl-C ends" "$1" 2>/dev/null && return 0; sleep 0.05; done; return 1; }

"$build/bin/sonarlog" record "$work/first.pcap" --frames "$frames" 2>"$work/rec1.err" &
rec=$!
wait_ready "$work/rec1.err"
(cd "$work" && SONARRAY_PACE=realtime exec "$build/bin/sonarray" </dev/null >/dev/null 2>&1) &
board_pid=$!
wait "$rec"
kill -TERM "$board_pid"; wait "$board_pid" 2>/dev/null || true; board_pid=""

"$build/bin/sonarlog" record "$work/second.pcap" --frames "$frames" 2>"$work/rec2.err" &
rec=$!
wait_ready "$work/rec2.err"
"$build/bin/sonarlog" play "$work/first.pcap" --speed 1 2>"$work/play.err"
wait "$rec"

TOP="$top" "$py" - "$work/first.pcap" "$work/second.pcap" "${SPACING_P99_MS:-4}" "${SPACING_MAX_MS:-16}" <<'PY'
import os, sys
sys.path.insert(0, os.path.join(os.environ["TOP"], "tools/python"))
import numpy as np
import sonarlog

first, second, p99_tol, max_tol = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
a = list(sonarlog.read_log(first))
b = list(sonarlog.read_log(second))
if len(a) != len(b) or any(x.image.tobytes() != y.image.tobytes() for x, y in zip(a, b)):
    print("spacing: the second log does not hold the first's frames (%d and %d frames)" % (len(a), len(b)))
    sys.exit(1)
ta = np.array([f.time_ns for f in a], dtype=np.int64)
tb = np.array([f.time_ns for f in b], dtype=np.int64)
dev = ((tb - tb[0]) - (ta - ta[0])) / 1e6           # ms, each frame against its recorded time
gap = (np.diff(tb) - np.diff(ta)) / 1e6              # ms, each interval against the recorded one
q = lambda x, p: float(np.percentile(np.abs(x), p))
print("spacing: %d frames, recorded %.3f s at %.2f frames/s, played back in %.3f s"
      % (len(a), (ta[-1] - ta[0]) / 1e9, (len(a) - 1) / ((ta[-1] - ta[0]) / 1e9), (tb[-1] - tb[0]) / 1e9))
print("spacing: time of each frame against the recording: mean %+.3f ms, |median| %.3f ms, |p99| %.3f ms, |max| %.3f ms"
      % (dev.mean(), q(dev, 50), q(dev, 99), q(dev, 100)))
print("spacing: each interval against the recorded one: |median| %.3f ms, |p99| %.3f ms, |max| %.3f ms"
      % (q(gap, 50), q(gap, 99), q(gap, 100)))
ok = q(dev, 99) <= p99_tol and q(dev, 100) <= max_tol
print("spacing: %s (tolerance: p99 <= %g ms, max <= %g ms)" % ("within tolerance" if ok else "OUT OF TOLERANCE", p99_tol, max_tol))
sys.exit(0 if ok else 1)
PY
