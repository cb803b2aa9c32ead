#!/usr/bin/env bash
# scripts/demo after its build step (SONAR_DEMO_STAGE=inside, the programs of this
# build), in the private network namespace:
#  - a relative SONARRAY_SCENE is taken from the folder the demo starts in, and the
#    ten-second demo writes demo.png there and ends with 0;
#  - a board program that ends at once (a scene that does not exist) is reported
#    with its log, and the demo ends with 3, the code that names sonarray (not with
#    the shell's SIGPIPE, 141).
#   demo_test.sh DEMO_SCRIPT BIN_DIR SCENES_DIR
set -u
demo=$(realpath "$1")
bin=$(realpath "$2")
scenes=$(realpath "$3")
work=$(mktemp -d /tmp/sonar-demo-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- output"; cat "$work/log"; exit 1; }
# The window toolkit's libraries leave allocations behind at exit in a sanitizer
# build (see echoscope_window_test.sh); every other check stays on.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset DISPLAY SONARRAY_REPLAY
export SONAR_DEMO_STAGE=inside SONAR_DEMO_BIN="$bin"

mkdir -p "$work/a/scenes"
cp "$scenes/sweeping-target.scene" "$work/a/scenes/"
(cd "$work/a" && SONAR_DEMO_OUT="$work/a" SONARRAY_SCENE=scenes/sweeping-target.scene \
    "$demo") >"$work/log" 2>&1; rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc with a relative scene path"
[ -s "$work/a/demo.png" ] || fail "no demo.png"
grep -q "demo: sonarray ended with exit code 0" "$work/log" || fail "no closing report"

mkdir -p "$work/b"
(cd "$work/b" && SONAR_DEMO_OUT="$work/b" SONARRAY_SCENE=missing.scene "$demo") >"$work/log" 2>&1
rc=$?
[ "$rc" -eq 3 ] || fail "exit code $rc when sonarray cannot start"
grep -q "FAILED: sonarray ended early with exit code 255" "$work/log" || fail "the failed program is not named"
grep -qF "ERROR: $work/b/missing.scene: cannot open" "$work/log" || fail "the board's log is not shown"
echo "PASS: relative scene resolved, an early board failure reported with its log and code 3"
