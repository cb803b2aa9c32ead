#!/usr/bin/env bash
# The real viewer beside the real board program, under its own Xvfb, inside the
# private network namespace:
#   - a viewer started before the board and one started after it both show frames
#     and end on their time-out with exit code 0 when the board terminates;
#   - a viewer fed random datagrams for 10 seconds survives them and ends on its
#     time-out with exit code 0.
#   viewer_faults_test.sh ECHOSCOPE SONARRAY FRAME_SENDER XVFB_LIB CONFIG
set -uo pipefail
echoscope=$1 sonarray=$2 sender=$3 xvfb_lib=$4 config=$5
# shellcheck source=../viewer/xvfb_lib.sh
. "$xvfb_lib"

work=$(mktemp -d /tmp/sonar-viewer-faults.XXXXXX)
pids=()
failed=0
finish() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    stop_xvfb
    if [ $failed -eq 0 ]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap finish EXIT
fail() { echo "FAIL: $*"; failed=1; }
fps_lines() { grep -c '^FPS: ' "$1" 2>/dev/null || true; }

start_xvfb "$work/xvfb.log" || { echo "FAIL: no Xvfb"; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}detect_leaks=0   # the toolkit's exit-time leaks

# --- viewers before and after the board -------------------------------------
mkdir "$work/board" "$work/early" "$work/late" "$work/random"
cp "$config" "$work/board/sonarray.cfg"
(cd "$work/early" && exec "$echoscope" >out.txt 2>err.txt) &
early=$!; pids+=($early)
sleep 1
mkfifo "$work/board/console"
(cd "$work/board" && SONARRAY_PACE=realtime exec "$sonarray" <console >out.txt 2>err.txt) &
board=$!; pids+=($board)
exec 3>"$work/board/console"
sleep 3
(cd "$work/late" && exec "$echoscope" >out.txt 2>err.txt) &
late=$!; pids+=($late)
# Both viewers must have shown frames before the board ends. A loaded machine
# (or a sanitizer build) may take seconds to open a window, so wait for the
# frames themselves rather than a fixed time, up to a generous deadline.
for _ in $(seq 1 300); do
    [ "$(fps_lines "$work/early/out.txt")" -ge 10 ] && [ "$(fps_lines "$work/late/out.txt")" -ge 10 ] && break
    sleep 0.1
done
sleep 1
echo t >&3
exec 3>&-
wait "$board"; rc=$?
[ $rc -eq 0 ] || fail "sonarray ended with $rc"
wait "$early"; rc=$?
[ $rc -eq 0 ] || fail "the viewer started before the board ended with $rc"
wait "$late"; rc=$?
[ $rc -eq 0 ] || fail "the viewer started after the board ended with $rc"
for v in early late; do
    n=$(fps_lines "$work/$v/out.txt")
    # it shows frames at all (how many depends on the build: a sanitizer's is slow)
    [ "$n" -ge 10 ] || fail "the $v viewer showed only $n frames"
    grep -q 'recvfrom: timed out' "$work/$v/err.txt" || fail "the $v viewer did not end on its time-out"
    echo "$v viewer: $n frames shown, then: $(grep 'recvfrom' "$work/$v/err.txt")"
done

# --- random datagrams ---------------------------------------------------------
(cd "$work/random" && exec "$echoscope" >out.txt 2>err.txt) &
viewer=$!; pids+=($viewer)
sleep 1
"$sender" random:10000 >"$work/random/sender.txt" 2>&1 || fail "frame_sender failed"
wait "$viewer"; rc=$?
[ $rc -eq 0 ] || fail "the viewer fed random datagrams ended with $rc"
grep -q 'recvfrom: timed out' "$work/random/err.txt" || fail "the viewer did not end on its time-out"
echo "random datagrams: $(fps_lines "$work/random/out.txt") shown, $(grep -c -i 'drop' "$work/random/err.txt") drop reports"

[ $failed -eq 0 ] && echo "viewer faults: all passed"
exit $failed
