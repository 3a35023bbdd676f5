#!/usr/bin/env bash
# The README's commands on a fresh, minimal Debian 12 (debootstrap --variant=minbase, as the
# official container image is), in a chroot: shows that the scripts install everything they use.
# Needs root and debootstrap; downloads Debian's packages (about 1.5 GB) from the registry.
#
#   scripts/fresh-debian.sh ROOT deps   the package installs only: scripts/install-deps.sh and
#                                       scripts/wine-stage.sh deps (about 15 minutes)
#   scripts/fresh-debian.sh ROOT test   scripts/test.sh, the whole run including Qt for Windows
#                                       (45 min on 2 cores with Qt for Windows already in
#                                       ROOT/var/cache/netvia, 75 min without)
#
# ROOT is made with debootstrap when it holds no system yet (kept afterwards, so a second run
# starts from where the first stopped: remove it for a fresh start). The clone of this repository
# at HEAD goes to ROOT/root/netvia. Inside, a policy-rc.d refuses every service start; /proc,
# /sys and /dev are mounted for the run and unmounted at its end. The run's own datagrams stay in
# the network namespaces the test makes, as on any machine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:?usage: fresh-debian.sh ROOT deps|test}
what=${2:?usage: fresh-debian.sh ROOT deps|test}
mirror=${NETVIA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian: needs root (debootstrap, chroot)" >&2; exit 2; }

start=$(date +%s)
if [ ! -x "$target/usr/bin/apt-get" ]; then
    command -v debootstrap >/dev/null || { echo "fresh-debian: install debootstrap" >&2; exit 2; }
    debootstrap --variant=minbase bookworm "$target" "$mirror"
fi
# No service may start inside, whatever the scripts do.
printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d"
chmod 755 "$target/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$target/etc/resolv.conf"

rm -rf "$target/root/netvia"
git clone -q "$root" "$target/root/netvia"

mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
}
trap cleanup EXIT
# The test's labs ("ip netns add") make the root a slave mount, which only a mount point can be:
# the root is one in a container, and is made one here.
if ! mountpoint -q "$target"; then
    mount --bind "$target" "$target"
    mounted+=("$target")
fi
for fs in proc sys dev dev/pts; do
    mountpoint -q "$target/$fs" && continue
    case $fs in
    proc) mount -t proc proc "$target/proc" ;;
    sys) mount -t sysfs sys "$target/sys" ;;
    dev/pts) mount -t devpts devpts "$target/dev/pts" ;;
    *) mount --bind "/$fs" "$target/$fs" ;;
    esac
    mounted+=("$target/$fs")
done

case $what in
deps)
    commands='scripts/install-deps.sh && scripts/wine-stage.sh deps'
    ;;
test)
    commands='scripts/test.sh'
    ;;
*)
    echo "fresh-debian: deps or test, not $what" >&2
    exit 2
    ;;
esac
status=0
chroot "$target" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb bash -c "cd /root/netvia && $commands" || status=$?
echo "fresh-debian: $what on a minimal Debian 12: $([ $status -eq 0 ] && echo passed || echo "FAILED ($status)") in $(($(date +%s) - start)) s"
exit $status
