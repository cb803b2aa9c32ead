#!/usr/bin/env bash
# Every program's command line as a user mistypes it, in the private network
# namespace: each bad line must end with exit code 2 and its usage on standard
# error, before anything runs. The folder holds a sonarray.cfg (a board program that
# took the line would start, and the time limit catch it) and an existing log, and
# afterwards must hold exactly what it held, the log unchanged. --help and --version
# answer on standard output with exit code 0, touching nothing either.
#   command_lines_test.sh BIN_DIR DEFAULT_CONFIG
set -u
bin=$(realpath "$1")
config=$(realpath "$2")
work=$(mktemp -d /tmp/sonar-cmdline-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$config" sonarray.cfg
printf 'an existing log, whatever it holds\n' >existing.pcap
before=$(ls -A; md5sum existing.pcap)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset DISPLAY
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# WHY | PROGRAM ARGS... (words split on blanks; '' stands for an empty argument)
bad_lines=(
    "unknown option|sonarray --frames 3"
    "an argument where none is taken|sonarray sonarray.cfg"
    "unknown option|echoscope --bogus"
    "an argument that is not an option|echoscope scene.pcap"
    "missing value|echoscope --replay"
    "missing value|echoscope --port"
    "option-like file name|echoscope --replay --exit-at-end"
    "option-like file name|echoscope --replay -"
    "empty file name|echoscope --replay ''"
    "a flag without its option|echoscope --exit-at-end"
    "unknown option|echoscope-snapshot --bogus"
    "missing value|echoscope-snapshot --frames"
    "bad value|echoscope-snapshot --frames 0"
    "option-like file name|echoscope-snapshot --out --bare"
    "option-like file name|echoscope-snapshot --out -x.png"
    "no command|sonarlog"
    "unknown command|sonarlog copy existing.pcap"
    "unknown option as command|sonarlog --bogus"
    "missing file|sonarlog record"
    "missing file|sonarlog info"
    "option-like file name|sonarlog record --frames 3"
    "option-like file name|sonarlog record -"
    "option-like file name|sonarlog record -x.pcap --seconds 1"
    "option-like file name|sonarlog play --loop"
    "option-like file name|sonarlog info -"
    "option-like file name|sonarlog csv --frames"
    "empty file name|sonarlog info ''"
    "existing output file|sonarlog record existing.pcap --frames 3"
    "existing output file|sonarlog record existing.pcap"
    "missing value|sonarlog record new.pcap --frames"
    "missing value|sonarlog play existing.pcap --speed"
    "missing value|sonarlog record new.pcap --group"
    "unknown option|sonarlog record new.pcap --bogus"
    "an option of another command|sonarlog record new.pcap --loop"
    "an option of another command|sonarlog info existing.pcap --force"
)

words() {  # the words of a table line, '' as an empty one
    local w
    args=()
    for w in $1; do
        if [ "$w" = "''" ]; then args+=(""); else args+=("$w"); fi
    done
}

for line in "${bad_lines[@]}"; do
    why=${line%%|*}
    words "${line#*|}"
    prog=${args[0]}
    rc=0
    timeout 10 "$bin/$prog" "${args[@]:1}" >out.txt 2>err.txt </dev/null || rc=$?
    shown="${line#*|} ($why)"
    [ "$rc" -eq 2 ] || fail "$shown: exit code $rc, not 2; stderr: $(head -c 300 err.txt)"
    grep -q "usage: $prog" err.txt || fail "$shown: no usage on standard error"
    [ -s out.txt ] && fail "$shown: wrote on standard output: $(head -c 200 out.txt)"
    rm -f out.txt err.txt
    [ "$(ls -A; md5sum existing.pcap)" = "$before" ] ||
        fail "$shown: the folder changed: $(ls -A | tr '\n' ' ')"
done

for prog in sonarray echoscope echoscope-snapshot sonarlog; do
    for line in "$prog --help" "$prog --version" "$prog --bogus --help"; do
        words "$line"
        rc=0
        timeout 10 "$bin/$prog" "${args[@]:1}" >out.txt 2>err.txt </dev/null || rc=$?
        [ "$rc" -eq 0 ] || fail "$line: exit code $rc, not 0"
        case $line in
            *--version) grep -qxE "$prog [0-9]+\.[0-9]+\.[0-9]+" out.txt || fail "$line: $(cat out.txt)" ;;
            *) grep -q "^usage: $prog" out.txt || fail "$line: no usage on standard output" ;;
        esac
        rm -f out.txt err.txt
        [ "$(ls -A; md5sum existing.pcap)" = "$before" ] || fail "$line: the folder changed"
    done
done
# A subcommand's --help is help too, never a file name.
for line in "sonarlog record --help" "sonarlog play --help" "sonarlog info --help" "sonarlog csv -h"; do
    words "$line"
    rc=0
    "$bin/sonarlog" "${args[@]:1}" >out.txt 2>err.txt </dev/null || rc=$?
    [ "$rc" -eq 0 ] && grep -q "^usage: sonarlog" out.txt || fail "$line: exit code $rc"
    rm -f out.txt err.txt
    [ "$(ls -A; md5sum existing.pcap)" = "$before" ] || fail "$line: the folder changed"
done

[ $failures -eq 0 ] || exit 1
echo "PASS: ${#bad_lines[@]} bad command lines refused with 2 and nothing touched; --help and --version answer"
