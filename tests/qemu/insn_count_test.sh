#!/usr/bin/env bash
# The instruction-count plugin counts exactly: a loop of n iterations costs a fixed
# amount plus k per iteration (so the counts of n, 2n and 3n iterations step by the
# same amount), two runs count the loop the same, and four threads running it at
# the same time count four times one thread, each thread under its own number.
# (A whole run's total may differ by a few instructions between runs: thread
# start-up and join in the C library retry when threads contend.)
#   insn_count_test.sh PLUGIN CROSS_CXX SPIN_SOURCE
set -uo pipefail
plugin=$1 cxx=$2 src=$3
work=$(mktemp -d /tmp/sonar-insn-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$cxx" -std=c++17 -O1 -static -pthread "$src" -o "$work/spin" || { echo "FAILED: build spin"; exit 1; }

fail=0
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi; }

# counts N THREADS OUT: runs spin, prints "thread count" of the function spin.
counts() {
    qemu-arm -plugin "$plugin,out=$work/$3" "$work/spin" "$1" "$2" || { echo "FAILED: run"; exit 1; }
    awk -F'\t' '$3 == "spin" {print $2, $1}' "$work/$3" | sort -n
}
total() { awk '{s += $2} END {print s + 0}' <<<"$1"; }

one=$(counts 100000 1 a.txt); two=$(counts 200000 1 b.txt); three=$(counts 300000 1 c.txt)
t1=$(total "$one") t2=$(total "$two") t3=$(total "$three")
echo "spin: $t1, $t2, $t3 instructions for 100000, 200000, 300000 iterations"
check "spin is counted" test "$t1" -gt 100000
check "each 100000 iterations add the same count" test $((t2 - t1)) -eq $((t3 - t2))
again=$(counts 100000 1 d.txt)
check "a second run counts the same" test "$(total "$again")" -eq "$t1"

four=$(counts 100000 4 e.txt)
check "four threads at once count four times one" test "$(total "$four")" -eq $((4 * t1))
check "each of the four threads under its own number, each with one run's count" \
    test "$(awk '{print $2}' <<<"$four" | sort -u)" = "$t1" -a "$(wc -l <<<"$four")" -eq 4
check "no line of the output is malformed" \
    awk -F'\t' 'NF != 3 || $1 !~ /^[0-9]+$/ {bad = 1} END {exit bad}' "$work/e.txt"
exit $fail
