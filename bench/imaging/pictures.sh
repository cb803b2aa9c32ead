#!/usr/bin/env bash
# The pictures of docs/imaging.md: sonarray on the emulated array hearing one scene
# (the built-in three reflectors, and a fourth 20 dB weaker than a strong one would be
# at its range), the decibel display at 60 dB, once with delay-and-sum and once with
# coherence-weighted beams, each picture drawn by echoscope-snapshot as echoscope
# shows it. Everything runs inside the private network namespace (scripts/netns).
#   bench/imaging/pictures.sh [BUILD_DIR] [OUT_DIR]   (default build, docs)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
out=$(realpath "${2:-docs}")
if ! scripts/netns --inside; then
    exec scripts/netns "$0" "$build" "$out"
fi
work=$(mktemp -d /tmp/sonar-pictures-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp config/sonarray.cfg "$work/"
cat >"$work/demo.scene" <<'SCENE'
target 0.55 -30 0.0016
target 0.95  10 0.0045
target 1.40  35 0.0095
# 20 dB below what the reflector at 0.95 m would give at 1.2 m
target 1.20 -15 0.00072
direct 0.0005
noise 0.004
SCENE
for mode in das cf; do
    (cd "$work" && SONARRAY_SCENE="$work/demo.scene" SONARRAY_IMAGING=$mode SONARRAY_LOG_DB=60 \
        SONARRAY_FRAMES=60 "$build/bin/sonarray" </dev/null >"$work/$mode.out" 2>"$work/$mode.err") &
    board=$!
    "$build/bin/echoscope-snapshot" --frames 20 --out "$out/imaging-$mode.png" 2>"$work/snap.err" ||
        { cat "$work/snap.err" "$work/$mode.err"; kill "$board" 2>/dev/null; exit 1; }
    wait "$board" || true
done
echo "wrote $out/imaging-das.png and $out/imaging-cf.png"
