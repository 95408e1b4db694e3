#!/usr/bin/env bash
# Runs the README's test command on a machine that has none of the project's packages: a bare
# Debian 12 root made with debootstrap, a clone of this repository's HEAD inside it, and
# scripts/test.sh run there as root. Shows that scripts/setup.sh installs everything the build
# and the tests need. Needs root and a reachable Debian mirror; leaves nothing behind unless
# KEEP=1 is set.
#
#   sudo scripts/fresh-machine-check.sh [ROOT_DIR]     # default: a new folder under /var/tmp
#
# A bare root differs from an installed machine in two ways that the tests notice: it has no
# /etc/hosts (written here as the Debian installer writes it), and a chroot cannot make the
# private mount namespace the installed-Prepstall tests use (they skip with a message).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine-check: run as root (debootstrap, chroot and mounts need it)" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$(mktemp -d /var/tmp/suite-fresh.XXXXXX)}
mirror=${MIRROR:-http://deb.debian.org/debian}

command -v debootstrap >/dev/null || apt-get install -y debootstrap

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  if [ "${KEEP:-0}" != 1 ]; then
    rm -rf --one-file-system "$root"
  else
    echo "fresh-machine-check: root kept at $root"
  fi
}
trap cleanup EXIT

echo "fresh-machine-check: making a bare Debian 12 root in $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -20 "$root.debootstrap.log" >&2; exit 1; }
rm -f "$root.debootstrap.log"

# The same package sources as this machine (updates and security included), and the files an
# installed machine has that debootstrap does not write.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
  rm -f "$root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

git clone -q "$here" "$root/root/suite"

mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" && mounted+=("$root/sys")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
mount -t tmpfs -o mode=1777 shm "$root/dev/shm" && mounted+=("$root/dev/shm")

echo "fresh-machine-check: running scripts/test.sh inside it"
start=$(date +%s)
rc=0
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c 'cd /root/suite && scripts/test.sh' || rc=$?
echo "fresh-machine-check: scripts/test.sh exited with $rc after $(($(date +%s) - start)) s"
exit "$rc"
