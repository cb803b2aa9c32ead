#!/usr/bin/env bash
# The board package: cpack -G DEB in the build makes sonarray_<version>_<arch>.deb
# holding the program, the default configuration and the service's settings as
# conffiles, the systemd unit, the man page, copyright and changelog; the unit
# passes systemd-analyze verify and scores at most 2.5 ("OK") in systemd-analyze
# security, and lintian finds nothing (where they are installed); the packaged
# program runs from /etc/sonarray as the unit runs it (no standard input, whole
# status lines), a SIGHUP reloads it and a SIGTERM ends it with exit code 0.
# Runs in the private network namespace.
#   deb_test.sh CPACK BUILD_DIR SOURCE_DIR VERSION ARCH [EMULATOR...]
set -uo pipefail
cpack=$1 build=$2 src=$3 version=$4 arch=$5
shift 5
emulator=("$@")

fail=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

work=$(mktemp -d /tmp/sonar-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
deb="$work/sonarray_${version}_${arch}.deb"

if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"; echo "FAILED: cpack -G DEB"; exit 1
fi
check "the package is named sonarray_${version}_${arch}.deb" test -f "$deb"
[ -f "$deb" ] || { ls "$work"; exit 1; }

info=$(dpkg-deb --info "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
check "Package: sonarray" test "$(field Package)" = sonarray
check "Version: $version" test "$(field Version)" = "$version"
check "Architecture: $arch" test "$(field Architecture)" = "$arch"
check "it depends on the C and C++ runtimes" grep -q 'Depends: .*libc6.*libstdc++6' <<<"$info"
check "control holds conffiles and the maintainer scripts" \
    bash -c 'for f in conffiles postinst prerm postrm; do grep -qE "^ +[0-9]+ bytes, +[0-9]+ lines +\*? +$f" <<<"$1" || exit 1; done' _ "$info"

# Exactly these files (directories aside), with these modes.
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | sort)
want=$(printf '%s\n' "-rw-r--r-- ./etc/sonarray/sonarray.cfg" "-rw-r--r-- ./etc/default/sonarray" \
    "-rw-r--r-- ./lib/systemd/system/sonarray.service" "-rwxr-xr-x ./usr/bin/sonarray" \
    "-rw-r--r-- ./usr/share/doc/sonarray/changelog.gz" "-rw-r--r-- ./usr/share/doc/sonarray/copyright" \
    "-rw-r--r-- ./usr/share/lintian/overrides/sonarray" "-rw-r--r-- ./usr/share/man/man1/sonarray.1.gz" | sort)
check "contents: the program, its configuration, settings, unit and documents, nothing else" test "$files" = "$want"
[ "$files" = "$want" ] || { echo "got:"; echo "$files"; }

dpkg-deb -e "$deb" "$work/control"
dpkg-deb -x "$deb" "$work/root"
check "the configuration and the settings are conffiles" \
    test "$(sort "$work/control/conffiles")" = "$(printf '%s\n' /etc/default/sonarray /etc/sonarray/sonarray.cfg)"
check "the configuration is the default one" cmp -s "$work/root/etc/sonarray/sonarray.cfg" "$src/config/sonarray.cfg"
check "the settings file sets nothing (every line a comment)" \
    test -z "$(grep -v -e '^#' -e '^$' "$work/root/etc/default/sonarray")"
check "postinst makes the system user sonarray" grep -q 'adduser --system .*sonarray' "$work/control/postinst"
check "postrm removes it at purge" grep -q 'deluser --system .*sonarray' "$work/control/postrm"
check "it depends on adduser" grep -q 'Depends: .*adduser' <<<"$info"
for s in postinst prerm postrm; do
    check "$s is a valid shell script" sh -n "$work/control/$s"
done

# The program is built for the package's architecture (ELF e_machine).
machine=$(od -An -tx1 -j18 -N2 "$work/root/usr/bin/sonarray" | tr -d ' \n')
case "$arch" in
    armhf) want_machine=2800 ;;
    amd64) want_machine=3e00 ;;
    *) want_machine=$machine ;;
esac
check "the program is an $arch program" test "$machine" = "$want_machine"

unit="$work/root/lib/systemd/system/sonarray.service"
for line in "WorkingDirectory=/etc/sonarray" "ExecStart=/usr/bin/sonarray" "KillSignal=SIGTERM" \
            "StandardInput=null" "WantedBy=multi-user.target" "Type=notify" "WatchdogSec=10" \
            'ExecReload=/bin/kill -HUP $MAINPID' "EnvironmentFile=-/etc/default/sonarray" \
            "Environment=SONARRAY_STATUS_EVERY=10" "RestartPreventExitStatus=10 255" "User=sonarray"; do
    check "the unit has $line" grep -qx "$line" "$unit"
done
if command -v systemd-analyze >/dev/null 2>&1; then
    # Verified with the program where the package was unpacked (verify checks that
    # ExecStart names an executable); any complaint fails, not only errors.
    mkdir -p "$work/unit"
    sed "s|^ExecStart=/usr/bin/sonarray|ExecStart=$work/root/usr/bin/sonarray|" "$unit" >"$work/unit/sonarray.service"
    out=$(systemd-analyze verify --man=no "$work/unit/sonarray.service" 2>&1); rc=$?
    check "systemd-analyze verify accepts the unit" test $rc -eq 0 -a -z "$out"
    [ -z "$out" ] || echo "$out"
    # The exposure score of the confined unit, offline: at most 2.5 ("OK").
    sec=$(systemd-analyze security --offline=yes "$work/unit/sonarray.service" 2>&1 | grep 'Overall exposure level')
    score=$(sed -E 's/.*: ([0-9.]+) .*/\1/' <<<"$sec")
    echo "$sec"
    check "systemd-analyze security scores it at most 2.5" awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.5) }'
else
    echo "skipped: systemd-analyze verify and security (systemd-analyze not installed)"
fi
if command -v lintian >/dev/null 2>&1; then
    # Every tag shown fails; the overrides the package carries say why they stand.
    tags=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges')
    check "lintian finds nothing" test -z "$tags"
    [ -z "$tags" ] || echo "$tags"
else
    echo "skipped: lintian (not installed)"
fi

# As the unit runs it: in /etc/sonarray, standard input empty, the unit's status
# period; SIGHUP reloads, SIGTERM ends it (0).
etc="$work/root/etc/sonarray"
(cd "$etc" && SONARRAY_STATUS_EVERY=10 exec "${emulator[@]}" "$work/root/usr/bin/sonarray") </dev/null >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
started=0
for _ in $(seq 1 600); do
    if grep -q '^Starting' "$work/err.txt" 2>/dev/null && grep -q 'FPS:' "$work/out.txt" 2>/dev/null; then
        started=1; break
    fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
check "the packaged program starts and sends frames" test $started -eq 1
check "it says where its words come from" grep -q 'microphones: emulated array hearing the built-in scene' "$work/err.txt"
check "its status line is a whole line" grep -qx 'FPS: [0-9.]*   FPSmax: [0-9.]*' "$work/out.txt"
kill -HUP $pid 2>/dev/null
reloaded=0
for _ in $(seq 1 600); do
    [ "$(grep -c '^Starting' "$work/err.txt")" -ge 2 ] && { reloaded=1; break; }
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
check "SIGHUP reads sonarray.cfg again and it runs on" test $reloaded -eq 1
kill -TERM $pid 2>/dev/null
wait $pid; rc=$?
check "SIGTERM ends it with exit code 0" test $rc -eq 0
[ $rc -eq 0 ] && [ $started -eq 1 ] || { echo "--- stderr"; tail -n 20 "$work/err.txt"; }

[ $fail -eq 0 ] && echo "board package: all checks passed"
exit $fail
