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

# Datagrams that cannot be drawn do not keep it waiting: after the time-out without
# a drawable frame it says so and fails.
run_exe "$snapshot" --frames 2 --timeout 1 --out "$work/u.png" 2>"$work/err" &
pid=$!
for _ in $(seq 1 100); do
    grep -q "Socket set to timeout" "$work/err" 2>/dev/null && break
    sleep 0.1
done
"$sender" undrawable:60000 >/dev/null 2>&1 &
flood=$!
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill "$flood" 2>/dev/null; wait "$flood" 2>/dev/null
kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "still waiting after 30 s of undrawable datagrams"; }
wait "$pid"; rc=$?
normalise_line_ends "$work/err"
[ "$rc" -eq 1 ] || fail "exit code $rc with only undrawable datagrams"
grep -q "^echoscope-snapshot: no drawable frame for 1 s (" "$work/err" || fail "no time-out message"
[ ! -e "$work/u.png" ] || fail "a picture without a frame"

for bad in "--frames 0" "--frames -3" "--frames x" "--out" "--what" \
           "--timeout 0" "--timeout x" "--timeout nan" \
           "--group 10.0.0.1" "--group 239.0.0" "--port 0" "--port 65536" "--port"; do
    # shellcheck disable=SC2086
    run_exe "$snapshot" $bad 2>"$work/err"; rc=$?
    [ "$rc" -eq 2 ] || fail "exit code $rc for '$bad'"
    grep -q "^error: " "$work/err" || fail "no reason given for '$bad'"
    # Refused before anything starts: no socket step was taken.
    ! grep -q "Opening socket" "$work/err" || fail "the socket was opened for '$bad'"
done

run_exe "$snapshot" --help >"$work/out" 2>"$work/err"; rc=$?
normalise_line_ends "$work/out"
[ "$rc" -eq 0 ] || fail "exit code $rc for --help"
grep -q "^usage: echoscope-snapshot " "$work/out" || fail "no usage for --help"
grep -q -- "--group A.B.C.D" "$work/out" || fail "usage lacks --group"
[ ! -s "$work/err" ] || fail "--help wrote to standard error"
echo "PASS: snapshot written, time-outs, bad arguments and --help handled"
