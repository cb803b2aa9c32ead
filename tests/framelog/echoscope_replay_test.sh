#!/usr/bin/env bash
# echoscope --replay under its own Xvfb, in the private network namespace, on a
# log that sonarlog records from frame_sender:
#  - --exit-at-end shows every frame of the log and ends with exit code 0;
#  - a log whose last record is truncated: reported, the frames before it shown;
#  - held at the end, the keys act: Home replays, key l writes a frame log beside
#    out.avi whose frames are the log's (the same CSV), Esc ends with exit code 0.
#   echoscope_replay_test.sh ECHOSCOPE SONARLOG FRAME_SENDER XVFB_LIB
set -u
echoscope=$(realpath "$1")
sonarlog=$(realpath "$2")
sender=$(realpath "$3")
. "$4"

work=$(mktemp -d /tmp/echoscope-replay-XXXXXX)
viewer_pid=""
cleanup() {
    [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- stderr"; cat "$work/err" 2>/dev/null; exit 1; }
wait_for() {  # wait_for PATTERN FILE [COUNT]: until FILE holds PATTERN COUNT times (30 s)
    for _ in $(seq 1 300); do
        [ "$(grep -c -- "$1" "$2" 2>/dev/null)" -ge "${3:-1}" ] && return 0
        sleep 0.1
    done
    return 1
}

frames=20
"$sonarlog" record "$work/scene.pcap" --frames $frames 2>"$work/rec.err" &
rec_pid=$!
wait_for "Ctrl-C ends" "$work/rec.err" || fail "recorder did not start: $(cat "$work/rec.err")"
"$sender" --interval-ms 30 frames:$frames >/dev/null 2>&1 || fail "sender"
wait "$rec_pid" || fail "recorder: $(cat "$work/rec.err")"

start_xvfb "$work/xvfb.log" || exit 1
export XDG_RUNTIME_DIR="$work/xdg"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"  # the toolkit's, see the window test
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Every frame, then the end.
(cd "$work" && timeout 60 "$echoscope" --replay "$work/scene.pcap" --exit-at-end </dev/null >"$work/out" 2>"$work/err")
rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc with --exit-at-end"
fps_lines=$(grep -c $'^FPS: [0-9.]*\r$' "$work/out")
[ "$fps_lines" -eq "$frames" ] || fail "$fps_lines frame-rate lines for $frames frames"
grep -q "^Replaying $frames frames" "$work/err" || fail "no replay line"
[ ! -e "$work/out.avi" ] || fail "recorded without the Video trackbar"

# A truncated last record.
head -c -100 "$work/scene.pcap" >"$work/cut.pcap"
(cd "$work" && timeout 60 "$echoscope" --replay "$work/cut.pcap" --exit-at-end </dev/null >"$work/out" 2>"$work/err")
rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc on a truncated log"
grep -q "cut.pcap: record $frames: truncated.*replaying the $((frames - 1)) frames before it" "$work/err" \
    || fail "truncation not reported"
fps_lines=$(grep -c $'^FPS: [0-9.]*\r$' "$work/out")
[ "$fps_lines" -eq $((frames - 1)) ] || fail "$fps_lines frame-rate lines for $((frames - 1)) frames"

# Held at the end; keys.
(cd "$work" && exec "$echoscope" --replay "$work/scene.pcap" </dev/null >"$work/out" 2>"$work/err") &
viewer_pid=$!
wait_for "holding the last frame" "$work/err" || fail "not held at the end"
win=$(xdotool search --name '^image$' | head -n 1)
[ -n "$win" ] || fail "no window"
xdotool windowfocus "$win" 2>/dev/null
sleep 0.3
xdotool key l
wait_for "^Frame log started: sonar-[0-9]\{8\}-[0-9]\{6\}\(-[0-9]*\)\?\.pcap$" "$work/err" || fail "key l started no log"
xdotool key Home
wait_for "holding the last frame" "$work/err" 2 || fail "Home did not replay to the end"
xdotool key l
wait_for "^Frame log ended: sonar-.*, $frames frames$" "$work/err" || fail "key l did not end the log"
xdotool key Escape
rc=""
for _ in $(seq 1 300); do
    if ! kill -0 "$viewer_pid" 2>/dev/null; then wait "$viewer_pid"; rc=$?; break; fi
    sleep 0.1
done
viewer_pid=""
[ "$rc" = "0" ] || fail "exit code '$rc' after Esc"
fps_lines=$(grep -c $'^FPS: [0-9.]*\r$' "$work/out")
[ "$fps_lines" -eq $((2 * frames)) ] || fail "$fps_lines frame-rate lines for twice $frames frames"
logs=("$work"/sonar-*.pcap)
[ ${#logs[@]} -eq 1 ] || fail "${#logs[@]} frame logs"
"$sonarlog" csv "$work/scene.pcap" >"$work/a.csv" 2>/dev/null || fail "csv of the log"
"$sonarlog" csv "${logs[0]}" >"$work/b.csv" 2>/dev/null || fail "csv of the viewer's log"
cmp -s "$work/a.csv" "$work/b.csv" || fail "the viewer's log differs from the replayed one"
echo "PASS: $frames frames replayed, truncation reported, Home, l and Esc answered"
