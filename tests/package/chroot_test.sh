#!/usr/bin/env bash
# The board package installed and purged in a Debian 12 chroot, as on a board: the
# install makes the system user sonarray and does not enable or start the service;
# the packaged program runs as that user from /etc/sonarray (in the private network
# namespace: only the downloads use the network); purge removes the configuration,
# the settings and the user. Needs root and debootstrap, and fetches the base
# system through apt's configured mirror, so it is run by hand, not by the suite:
#   tests/package/chroot_test.sh DEB [CHROOT_DIR]   (a CHROOT_DIR made before is reused)
# The last line is "N passed, N failed".
set -uo pipefail
deb=$(readlink -f "$1")
root=${2:-/tmp/sonar-chroot}
netns=$(dirname "$0")/../../scripts/netns
mirror=$(grep -hoE '^URIs: *http[^ ]*/debian$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 | sed 's/^URIs: *//')
mirror=${mirror:-http://deb.debian.org/debian}

passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; passed=$((passed + 1)); else echo "FAILED: $what"; failed=$((failed + 1)); fi
}
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive "$@"; }

if [ ! -x "$root/usr/bin/apt-get" ]; then
    debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
        { tail -n 20 "$root.debootstrap.log"; echo "0 passed, 1 failed"; exit 1; }
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/sonarray.deb"
in_root apt-get update -qq >/dev/null 2>&1 || echo "warning: apt-get update failed in the chroot (the lists it has are used)"

log=$(mktemp)
in_root apt-get install -y -qq /tmp/sonarray.deb >"$log" 2>&1; rc=$?
check "the package installs with its dependencies" test $rc -eq 0
[ $rc -eq 0 ] || tail -n 20 "$log"
check "the user sonarray is a system account without a login" \
    bash -c '[[ "$(chroot "$1" getent passwd sonarray)" =~ ^sonarray:x:[0-9]+:[0-9]+::/nonexistent:/usr/sbin/nologin$ ]]' _ "$root"
check "it has a group of its own" bash -c 'chroot "$1" getent group sonarray >/dev/null' _ "$root"
check "the service is neither enabled nor started" \
    test ! -e "$root/etc/systemd/system/multi-user.target.wants/sonarray.service"
check "an install over itself (an upgrade) configures again" \
    bash -c 'chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall /tmp/sonarray.deb >/dev/null 2>&1' _ "$root"

# The program as the unit runs it: the service's user, in /etc/sonarray, no input.
"$netns" chroot "$root" su -s /bin/sh -c 'cd /etc/sonarray && SONARRAY_FRAMES=5 SONARRAY_STATUS_EVERY=10 /usr/bin/sonarray' \
    sonarray </dev/null >"$log" 2>&1
rc=$?
check "the packaged program runs as sonarray and ends after 5 frames" test $rc -eq 0
grep -q 'microphones: emulated array hearing the built-in scene' "$log" ||
    { echo "--- its output"; tail -n 20 "$log"; }

in_root apt-get purge -y -qq sonarray >"$log" 2>&1; rc=$?
check "purge succeeds" test $rc -eq 0
check "purge removes /etc/sonarray" test ! -e "$root/etc/sonarray"
check "purge removes /etc/default/sonarray" test ! -e "$root/etc/default/sonarray"
check "purge removes the user" bash -c '! chroot "$1" getent passwd sonarray' _ "$root"
check "purge removes the group" bash -c '! chroot "$1" getent group sonarray' _ "$root"
check "nothing of the package is left" bash -c '! chroot "$1" dpkg -s sonarray >/dev/null 2>&1' _ "$root"
rm -f "$log"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
