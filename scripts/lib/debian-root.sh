# Sourced by the scripts that try the project on a bare Debian 12 root made with debootstrap
# (fresh-machine-check.sh, package-check.sh). Needs root and a reachable Debian mirror.
#
#   debian_root_make ROOT LOG     debootstrap (minbase, bookworm) into ROOT, or what an earlier
#                                 run's debootstrap made (kept in DEBIAN_ROOT_CACHE), with this
#                                 machine's package sources and the files an installed machine
#                                 has that debootstrap does not write (/etc/resolv.conf,
#                                 /etc/hosts)
#   debian_root_mount ROOT        /proc, /sys, /dev, /dev/pts and a fresh /dev/shm inside it;
#                                 each mount point is added to the array `mounted`
#   debian_root_unmount           unmounts what `mounted` holds, innermost last made first

mounted=()

debian_root_make() {
  local root=$1 log=$2 mirror=${MIRROR:-http://deb.debian.org/debian}
  # What debootstrap made is kept (as a tar file, by mirror) and unpacked by the next run on this
  # machine: the download is most of the time it takes. DEBIAN_ROOT_CACHE=none keeps nothing.
  local cache_dir=${DEBIAN_ROOT_CACHE:-/var/tmp/checksuite-debian-roots}
  local cache=""
  if [ "$cache_dir" != none ]; then
    cache=$cache_dir/bookworm-minbase-$(printf '%s' "$mirror" | md5sum | cut -c1-12).tar
  fi
  if [ -n "$cache" ] && [ -s "$cache" ] && tar -C "$root" -xpf "$cache" 2>"$log"; then
    echo "I: unpacked $cache" >>"$log"
  else
    debootstrap --variant=minbase bookworm "$root" "$mirror" \
      >"$log" 2>&1 || { tail -20 "$log" >&2; return 1; }
    if [ -n "$cache" ] && mkdir -p "$cache_dir" &&
      tar -C "$root" --one-file-system -cpf "$cache.part" . 2>>"$log"; then
      mv "$cache.part" "$cache"
    else
      rm -f "$cache.part"
    fi
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
    rm -f "$root/etc/apt/sources.list"
  fi
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # As the Debian installer writes it: tests connect to "localhost".
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
}

debian_root_mount() {
  local root=$1
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" && mounted+=("$root/sys")
  mount --bind /dev "$root/dev" && mounted+=("$root/dev")
  mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm" && mounted+=("$root/dev/shm")
}

debian_root_unmount() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  mounted=()
}
