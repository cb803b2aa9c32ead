#!/usr/bin/env bash
# Time to first picture on a fresh machine: a Debian 12 chroot made by debootstrap
# (minbase and git, nothing else), a fresh clone of REV, and ./scripts/demo run in it
# as a new user runs it, downloads included. Every line of the demo's output is
# printed with the seconds since the start; the first picture is the line
# "demo: sonarray (pid ...) and echoscope (pid ...) are running" (the viewer shows a
# frame within a second of it). Needs root and debootstrap (apt-get install
# debootstrap); the chroot's packages come from deb.debian.org, and the demo runs
# inside its private network namespace as always.
#   bench/system/first_picture.sh [REV]     default HEAD
# The base system is kept in ~/.cache/sonar-first-picture/base.tar for later runs;
# each run unpacks it anew and removes its chroot at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
rev=$(git -C "$top" rev-parse "${1:-HEAD}")
[ "$(id -u)" -eq 0 ] || { echo "first_picture: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "first_picture: apt-get install debootstrap" >&2; exit 1; }

cache=${XDG_CACHE_HOME:-$HOME/.cache}/sonar-first-picture
mkdir -p "$cache"
if [ ! -s "$cache/base.tar" ]; then
    echo "first_picture: making the base system (debootstrap, once)" >&2
    rm -rf "$cache/base"
    debootstrap --variant=minbase --include=git,ca-certificates bookworm "$cache/base" \
        http://deb.debian.org/debian >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
    tar -C "$cache/base" -cf "$cache/base.tar" .
    rm -rf "$cache/base"
fi

root=$(mktemp -d /tmp/sonar-first-picture.XXXXXX)
cleanup() {
    umount -R "$root/dev" 2>/dev/null || true
    umount "$root/sys" "$root/proc" 2>/dev/null || true
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT
tar -C "$root" -xf "$cache/base.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
git clone -q "$top" "$root/root/sonar"
git -C "$root/root/sonar" checkout -q "$rev"

echo "first_picture: $rev, load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores" >&2
start=$(date +%s%N)
since() { local ds=$(( ($(date +%s%N) - start) / 100000000 )); echo "$((ds / 10)).$((ds % 10))"; }
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
    /bin/bash -c 'cd /root/sonar && ./scripts/demo' 2>&1 |
    while IFS= read -r line; do printf '%6s %s\n' "$(since)" "$line"; done
echo "first_picture: the demo ended after $(since) s," \
     "load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
