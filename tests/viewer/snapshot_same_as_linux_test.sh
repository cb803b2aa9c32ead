#!/usr/bin/env bash
# The Windows and the Linux echoscope-snapshot, fed the same replayed frames by
# the Linux sonarray in the private network namespace, write the same PNG bytes.
# The frames replay a dump that sonarray itself wrote with its "w" command, so
# every frame is the same real board frame and the two pictures may come from
# any of them. The readout's frame rate comes from when the frames arrived: the
# pictures are the same pixels outside that line, and the same bytes without the
# overlay (--bare).
#   snapshot_same_as_linux_test.sh WINDOWS_SNAPSHOT LINUX_SNAPSHOT SONARRAY SONARRAY_CFG
# SONAR_EXE_RUNNER: the launcher of the Windows program (scripts/wine-run).
set -u
win=$(realpath "$1")
linux=$(realpath "$2")
board=$(realpath "$3")
cfg=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/runner_lib.sh"
work=$(mktemp -d /tmp/echoscope-same-XXXXXX)
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    exec 8>&- 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.err; do echo "--- $f"; tail -n 20 "$f"; done; exit 1; }
wait_for() {  # wait_for FILE PATTERN SECONDS
    local i
    for i in $(seq 1 $(($3 * 10))); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

mkdir "$work/board"
cp "$cfg" "$work/board/sonarray.cfg"

# 1. A dump of one frame of the built-in scene, written by sonarray's "w".
mkfifo "$work/console"
(cd "$work/board" && SONARRAY_PACE=realtime exec "$board" <"$work/console" >"$work/rec.out" 2>"$work/rec.err") &
pids+=($!)
exec 8>"$work/console"
wait_for "$work/rec.err" "." 20 || fail "sonarray did not start"
sleep 1
echo w >&8
for _ in $(seq 1 100); do [ -s "$work/board/test.bin" ] && break; sleep 0.1; done
sleep 0.5
echo t >&8
exec 8>&-
wait "${pids[0]}" || fail "sonarray (recording) ended with $?"
pids=()
[ -s "$work/board/test.bin" ] || fail "no test.bin"
mv "$work/board/test.bin" "$work/frame.bin"

# 2. Both snapshot programs join the group, then sonarray replays the dump.
run_exe "$win" --frames 5 --out "$work/win.png" 2>"$work/win.err" &
pids+=($!)
"$linux" --frames 5 --out "$work/linux.png" 2>"$work/linux.err" &
pids+=($!)
run_exe "$win" --frames 5 --bare --out "$work/win-bare.png" 2>"$work/win-bare.err" &
pids+=($!)
"$linux" --frames 5 --bare --out "$work/linux-bare.png" 2>"$work/linux-bare.err" &
pids+=($!)
for p in win linux win-bare linux-bare; do
    wait_for "$work/$p.err" "Socket set to timeout" 60 || fail "the snapshot $p did not start"
done
mkfifo "$work/console2"
(cd "$work/board" && SONARRAY_REPLAY="$work/frame.bin" SONARRAY_PACE=realtime \
    exec "$board" <"$work/console2" >"$work/play.out" 2>"$work/play.err") &
board_pid=$!
exec 8>"$work/console2"
rcs=()
for p in "${pids[@]}"; do wait "$p"; rcs+=($?); done
pids=()
echo t >&8
exec 8>&-
wait "$board_pid"
normalise_line_ends "$work/win.err"
[ "${rcs[*]}" = "0 0 0 0" ] || fail "snapshot exit codes ${rcs[*]} (Windows, Linux, both --bare)"
[ "$(head -c 8 "$work/win.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "not a PNG"
cmp "$work/win-bare.png" "$work/linux-bare.png" || fail "the two PNG files without the overlay differ"
# The overlay's pictures, decoded: every pixel outside the readout's rate line.
/usr/bin/python3 "$here/png_differences.py" "$work/win.png" "$work/linux.png" 0 20 500 30 ||
    fail "the two pictures with the overlay differ"
bytes=$(stat -c %s "$work/win-bare.png")
echo "PASS: the Windows and Linux snapshots are the same $bytes bytes without the overlay, the same pixels with it"
