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

command -v debootstrap >/dev/null || apt-get install -y debootstrap

# shellcheck source=lib/debian-root.sh
. "$here/scripts/lib/debian-root.sh"
cleanup() {
  debian_root_unmount
  if [ "${KEEP:-0}" != 1 ]; then
    rm -rf --one-file-system "$root"
  else
    echo "fresh-machine-check: root kept at $root"
  fi
}
trap cleanup EXIT

echo "fresh-machine-check: making a bare Debian 12 root in $root"
debian_root_make "$root" "$root.debootstrap.log" || exit 1
rm -f "$root.debootstrap.log"

git clone -q "$here" "$root/root/suite"
debian_root_mount "$root"

echo "fresh-machine-check: running scripts/test.sh inside it"
start=$(date +%s)
rc=0
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c 'cd /root/suite && scripts/test.sh' || rc=$?
echo "fresh-machine-check: scripts/test.sh exited with $rc after $(($(date +%s) - start)) s"
exit "$rc"
