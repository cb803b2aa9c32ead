#!/usr/bin/env bash
# SIGTERM and SIGINT at random moments while echoscope records out.avi (--record)
# end it as Esc does: exit code 0, and out.avi, when there is one, is a finished
# file (its RIFF size filled in, its index written); no unfinished file is left
# under the final name. 25 tries, the signals taken in turn.
#   echoscope_signals_test.sh ECHOSCOPE FRAME_SENDER
set -u
echoscope=$(realpath "$1")
sender=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_lib.sh"

work=$(mktemp -d /tmp/echoscope-signals-XXXXXX)
viewer_pid="" sender_pid=""
cleanup() {
    [ -n "$viewer_pid" ] && kill -9 "$viewer_pid" 2>/dev/null
    [ -n "$sender_pid" ] && kill "$sender_pid" 2>/dev/null
    stop_xvfb
    [ "${failed:-0}" -eq 0 ] && rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

start_xvfb "$work/xvfb.log" || exit 1
export XDG_RUNTIME_DIR="$work/xdg"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Whether an AVI file is finished: "RIFF", its size = file size - 8 for a file of
# one RIFF chunk (or at most the file size for more), and an index.
finished_avi() {
    /usr/bin/python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
ok = len(d) >= 12 and d[:4] == b"RIFF" and d[8:12] == b"AVI "
size = struct.unpack("<I", d[4:8])[0] if ok else 0
ok = ok and 0 < size != 0xffffffff and size + 8 <= len(d) and (b"idx1" in d or b"indx" in d)
sys.exit(0 if ok else 1)
PY
}

tries=25 recorded=0
for try in $(seq 1 $tries); do
    dir="$work/try$try"
    mkdir "$dir"
    sig=TERM; [ $((try % 2)) -eq 0 ] && sig=INT
    (cd "$dir" && exec "$echoscope" --record </dev/null >out.txt 2>err.txt) &
    viewer_pid=$!
    for _ in $(seq 1 100); do grep -q "Capture device init" "$dir/err.txt" 2>/dev/null && break; sleep 0.1; done
    "$sender" --interval-ms 30 frames:400 >/dev/null 2>&1 &
    sender_pid=$!
    for _ in $(seq 1 100); do grep -q '^FPS: ' "$dir/out.txt" 2>/dev/null && break; sleep 0.05; done
    # A random moment while frames are being recorded: 0 to 1.5 s after the first.
    sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.3f", r % 1500 / 1000 }')"
    kill -"$sig" "$viewer_pid"
    rc=""
    for _ in $(seq 1 100); do
        if ! kill -0 "$viewer_pid" 2>/dev/null; then wait "$viewer_pid"; rc=$?; break; fi
        sleep 0.1
    done
    kill "$sender_pid" 2>/dev/null; wait "$sender_pid" 2>/dev/null; sender_pid=""
    if [ -z "$rc" ]; then fail "try $try: SIG$sig did not end echoscope"; kill -9 "$viewer_pid"; fi
    viewer_pid=""
    [ "$rc" = 0 ] || fail "try $try: SIG$sig: exit code $rc"
    grep -q "^Ending on signal" "$dir/err.txt" || fail "try $try: SIG$sig: no 'Ending on signal'"
    [ -e "$dir/out-unfinished.avi" ] && fail "try $try: out-unfinished.avi left: $(cat "$dir/err.txt" | tail -n 3)"
    if [ -e "$dir/out.avi" ]; then
        finished_avi "$dir/out.avi" || fail "try $try: SIG$sig left an unfinished out.avi"
        recorded=$((recorded + 1))
    fi
done
[ "$recorded" -ge $((tries - 5)) ] || fail "only $recorded of $tries tries recorded at all"
[ $failed -eq 0 ] && echo "PASS: $tries signals while recording, $recorded finished recordings, none broken"
exit $failed
