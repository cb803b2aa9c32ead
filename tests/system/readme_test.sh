#!/usr/bin/env bash
# Runs the documentation's commands as a reader would: every fenced block of README.md and
# docs/*.md marked "<!-- readme-test: run -->" runs as written, from the top of a fresh
# copy of the sources, inside the private network namespace (this test is started by
# scripts/netns). A block marked "run window" opens windows: it runs on an Xvfb of its own,
# each line given 5 s before it is ended (a window waits for Esc), an end by the time
# limit counting as running. Every other block must say why it does not run here, as
# "<!-- readme-test: no (REASON) -->"; an unmarked block fails the test.
#   readme_test.sh SOURCE_DIR XVFB_LIB
set -u
src=$(realpath "$1")
xvfb_lib=$(realpath "$2")
work=$(mktemp -d /tmp/sonar-readme-XXXXXX)
. "$xvfb_lib"
trap 'stop_xvfb; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
"$src/scripts/netns" --inside || fail "not inside the private namespace"

# A fresh copy: the files git knows (tracked, or new and not ignored), nothing built.
root=$work/sonar
mkdir -p "$root"
(cd "$src" && git ls-files -z -co --exclude-standard | xargs -0 cp --parents -t "$root") ||
    fail "cannot copy the sources"

# The blocks, in reading order: README.md, then docs/ by name.
docs=(README.md)
for f in "$root"/docs/*.md; do docs+=("docs/${f##*/}"); done
n=0
runs=()
for doc in "${docs[@]}"; do
    marker="" lineno=0 inblock=0 start=0 body=""
    while IFS= read -r line || [ -n "$line" ]; do
        lineno=$((lineno + 1))
        if [ $inblock -eq 1 ]; then
            if [ "${line#\`\`\`}" != "$line" ]; then
                inblock=0
                case "$marker" in
                    run|"run window")
                        n=$((n + 1))
                        printf '%s' "$body" >"$work/block$n.sh"
                        runs+=("$n|$marker|$doc:$start") ;;
                esac
                marker=""
            else
                body+="$line"$'\n'
            fi
            continue
        fi
        if [ "${line#\`\`\`}" != "$line" ]; then
            [ -n "$marker" ] || fail "$doc:$lineno: a command block without a readme-test marker"
            inblock=1 start=$lineno body=""
            continue
        fi
        if [[ "$line" =~ ^\<\!--\ readme-test:\ (run|run\ window|no\ \(.+\))\ --\>$ ]]; then
            marker=${BASH_REMATCH[1]}
        elif [ -n "$line" ]; then
            marker=""  # a marker stands on the line just before its block
        fi
    done <"$root/$doc"
    [ $inblock -eq 0 ] || fail "$doc: a block that does not end"
done
[ ${#runs[@]} -gt 0 ] || fail "no runnable block"

unset DISPLAY SONARRAY_SCENE SONARRAY_REPLAY SONARRAY_FRAMES
# The window toolkit's libraries leave allocations behind at exit in a sanitizer build.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
for r in "${runs[@]}"; do
    IFS='|' read -r i kind where <<<"$r"
    echo "=== $where ($kind)"
    sed 's/^/    /' "$work/block$i.sh"
    if [ "$kind" = run ]; then
        (cd "$root" && exec bash -e -o pipefail "$work/block$i.sh") >"$work/out" 2>&1
        rc=$?
    else
        [ -n "${DISPLAY:-}" ] || start_xvfb "$work/xvfb.log" || fail "no Xvfb for $where"
        rc=0
        while IFS= read -r cmd; do
            [ -n "$cmd" ] || continue
            (cd "$root" && exec timeout -k 2 5 bash -c "$cmd") >>"$work/out" 2>&1
            c=$?
            if [ $c -ne 0 ] && [ $c -ne 124 ]; then rc=$c; break; fi
        done <"$work/block$i.sh"
        unset DISPLAY
        stop_xvfb
    fi
    if [ $rc -ne 0 ]; then
        echo "--- its output (last 40 lines)"
        tail -n 40 "$work/out"
        fail "$where: exit code $rc"
    fi
done
echo "PASS: ${#runs[@]} command blocks ran as written"
