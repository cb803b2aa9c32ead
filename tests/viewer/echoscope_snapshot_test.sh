#!/usr/bin/env bash
# echoscope-snapshot in the private network namespace: N frames give a PNG of
# 1000 x 500 and exit 0; no sender gives the time-out report and exit 1; bad
# arguments give exit 2.
#   echoscope_snapshot_test.sh ECHOSCOPE_SNAPSHOT FRAME_SENDER
# SONAR_EXE_RUNNER: a launcher for the program (scripts/wine-run for the Windows
# build); its output is then read with Windows line ends turned into Unix ones.
set -u
snapshot=$(realpath "$1")
sender=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/runner_lib.sh"
work=$(mktemp -d /tmp/echoscope-snapshot-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/err" 2>/dev/null; exit 1; }

run_exe "$snapshot" --frames 5 --out "$work/s.png" 2>"$work/err" &
pid=$!
for _ in $(seq 1 100); do
    grep -q "Socket set to timeout" "$work/err" 2>/dev/null && break
    sleep 0.1
done
"$sender" --interval-ms 30 short frames:8 >/dev/null 2>&1 || fail "sender"
wait "$pid"; rc=$?
normalise_line_ends "$work/err"
[ "$rc" -eq 0 ] || fail "exit code $rc with frames"
[ "$(head -c 8 "$work/s.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "not a PNG"
size=$(od -An -tu1 -j16 -N8 "$work/s.png" | tr -s ' ' | sed 's/^ //')
[ "$size" = "0 0 3 232 0 0 1 244" ] || fail "PNG size bytes: $size"
grep -q "^Wrote $work/s.png after 5 frames" "$work/err" || fail "no closing line"

rm -f "$work/s.png"
(cd "$work" && run_exe "$snapshot" --frames 2 2>"$work/err"); rc=$?
normalise_line_ends "$work/err"
[ "$rc" -eq 1 ] || fail "exit code $rc without frames"
grep -q "^recvfrom: timed out: " "$work/err" || fail "no time-out report"
[ ! -e "$work/snapshot.png" ] || fail "a picture without a frame"

for bad in "--frames 0" "--frames -3" "--frames x" "--out" "--what"; do
    # shellcheck disable=SC2086
    run_exe "$snapshot" $bad 2>"$work/err"; rc=$?
    [ "$rc" -eq 2 ] || fail "exit code $rc for '$bad'"
done
echo "PASS: snapshot written, time-out and bad arguments handled"
