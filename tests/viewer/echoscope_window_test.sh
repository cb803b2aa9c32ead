#!/usr/bin/env bash
# The real echoscope under its own Xvfb, in the private network namespace:
# start-up messages, frames shown, a short and a zero-height datagram survived,
# the receive time-out and exit code 0. SCREENSHOT=FILE keeps an xwd picture of
# the screen while the last frame is shown.
#   echoscope_window_test.sh ECHOSCOPE FRAME_SENDER
# SONAR_EXE_RUNNER: a launcher for the program (scripts/wine-run for the Windows
# build); its output is then read with Windows line ends turned into Unix ones.
set -u
echoscope=$(realpath "$1")
sender=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_lib.sh"
. "$here/runner_lib.sh"

work=$(mktemp -d /tmp/echoscope-window-XXXXXX)
viewer_pid=""
cleanup() {
    [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- stderr"; cat "$work/err"; echo "--- stdout"; head -n 20 "$work/out"; exit 1; }

# --help answers without a window or a socket; a bad group or port is refused
# before anything starts.
run_exe "$echoscope" --help >"$work/out" 2>"$work/err"; rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc for --help"
grep -q "^usage: echoscope " "$work/out" || fail "no usage for --help"
grep -q "Opening socket" "$work/err" && fail "--help opened a socket"
for bad in "--group 192.168.1.1" "--port x" "--nonsense"; do
    # shellcheck disable=SC2086
    run_exe "$echoscope" $bad >"$work/out" 2>"$work/err"; rc=$?
    [ "$rc" -eq 2 ] || fail "exit code $rc for '$bad'"
    grep -q "^error: " "$work/err" || fail "no reason for '$bad'"
    grep -q "Opening socket" "$work/err" && fail "a socket opened for '$bad'"
done

start_xvfb "$work/xvfb.log" || exit 1
export XDG_RUNTIME_DIR="$work/xdg"
# In a sanitizer build the window toolkit's libraries (Qt, D-Bus, fontconfig,
# libusb) leave allocations behind at exit that are not the viewer's; the leak
# check is left to the core's tests, every other check stays on.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -m 700 "$XDG_RUNTIME_DIR"

(cd "$work" && exec_exe "$echoscope" </dev/null >"$work/out" 2>"$work/err") &
viewer_pid=$!
for _ in $(seq 1 100); do
    grep -q "Capture device init" "$work/err" 2>/dev/null && break
    sleep 0.1
done
grep -q "Capture device init" "$work/err" || fail "no start-up"

# A viewer slowed down by load or a sanitizer must not lose frames in a full receive
# buffer: the frames go out five at a time, each batch once the viewer has shown
# the one before (it prints a frame-rate line per frame shown).
# (Counted while the viewer runs, so before Windows line ends are normalised: a
# Windows build's line ends in "\r\r\n".)
shown() { grep -c $'^FPS: [0-9.]*\r' "$work/out" 2>/dev/null; }
send_frames() {  # send_frames N [ITEM...]: N frames after the items, in batches
    local n=$1 sent=0 batch; shift
    while [ "$sent" -lt "$n" ]; do
        batch=$(( n - sent < 5 ? n - sent : 5 ))
        local want=$(( $(shown) + batch ))
        "$sender" --interval-ms 60 "$@" "frames:$batch" 2>"$work/sender.err" \
            || fail "sender: $(cat "$work/sender.err")"
        set --
        sent=$((sent + batch))
        for _ in $(seq 1 300); do [ "$(shown)" -ge "$want" ] && break; sleep 0.1; done
    done
}
# The viewer reports dropped datagrams at most once a second (by its own clock, from
# when it handles them), so the zero-height datagram goes out only once the short
# one has been reported and a second more has passed.
frames=40
send_frames 20
"$sender" short 2>"$work/sender.err" || fail "sender: $(cat "$work/sender.err")"
for _ in $(seq 1 300); do
    grep -q '^Dropped a datagram of 24917 bytes' "$work/err" 2>/dev/null && break
    sleep 0.1
done
sleep 1.1
send_frames 20 zero-height
sleep 0.5
if [ -n "${SCREENSHOT:-}" ]; then xwd -root -silent -display "$DISPLAY" -out "$SCREENSHOT"; fi

# The viewer ends by itself: 3000 ms time-out, one second's pause.
rc=""
for _ in $(seq 1 150); do
    if ! kill -0 "$viewer_pid" 2>/dev/null; then wait "$viewer_pid"; rc=$?; break; fi
    sleep 0.1
done
[ -n "$rc" ] || fail "echoscope did not end after the time-out"
viewer_pid=""
normalise_line_ends "$work/out" "$work/err"
[ "$rc" -eq 0 ] || fail "exit code $rc"

expected="WSA Startup
Opening socket
Socket set to reuse port number
Bind to socket
Socket set to join multicast group
Socket set to timeout if no data available
Creating output window and sliders
Capture device init"
got=$(grep -xF -f <(printf '%s\n' "$expected") "$work/err")
[ "$got" = "$expected" ] || fail "start-up messages: $got"
grep -q "^recvfrom: timed out: " "$work/err" || fail "no time-out report"
[ "$(grep -c '^Dropped a datagram of 24917 bytes: shorter than its header announces' "$work/err")" -eq 1 ] \
    || fail "short datagram not reported"
[ "$(grep -c '^Dropped a datagram of 17 bytes: height or width is 0' "$work/err")" -eq 1 ] \
    || fail "zero-height datagram not reported"
fps_lines=$(grep -c $'^FPS: [0-9.]*\r$' "$work/out")
[ "$fps_lines" -eq "$frames" ] || fail "$fps_lines frame-rate lines for $frames frames"
[ ! -e "$work/out.avi" ] || fail "recorded without the Video trackbar"
[ ! -e "$work/calib.txt" ] || fail "calibrated without the Calib trackbar"
echo "PASS: $fps_lines frames shown, both bad datagrams dropped, exit code 0"
