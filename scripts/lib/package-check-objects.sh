# Sourced by scripts/package-check.sh: the installed packages' named objects (/dev/shm) as the
# workstation's users meet them. Needs root, the installed Debian root, its users, the package
# build's dravik_example (a client of the installed libdravik.so.1) and a display for ZelvarFlex.
#
#   package_check_objects ROOT MEMBER OTHER_MEMBER OUTSIDER OUT
#
# ROOT the installed root (its /dev/shm a tmpfs of its own); MEMBER and OTHER_MEMBER users of
# the workstation's groups, OUTSIDER a user of neither; OUT the folder for logs. Tries:
#   - the groups' folders in /dev/shm are root's and the group's, 2770, as the installation made
#     them, and a user outside the group cannot make a name in them;
#   - the transport library loaded first by the outsider, and first by root, while a member uses
#     it and before: the member's port is never "shared state unavailable", and once every
#     process has ended none of the library's objects is left;
#   - a full /dev/shm (a small tmpfs in a private mount namespace, filled): the library and
#     ZelvarFlex say "No space left on device" and go on, where they used to die of SIGBUS;
#   - the installed programs and library read none of the test settings (CHECKSUITE_*).
# Returns non-zero after the first failure, which it reports.

package_check_objects() {
  local root=$1 member=$2 other=$3 outsider=$4 out=$5
  local here example conf groups group line user
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  example=$here/build/package/transport/dravik_example
  objects_fail() {
    echo "package-check: FAILED: [objects] $1" >&2
    return 1
  }
  objects_stamp() { echo "package-check: [objects] $1"; }
  [ -x "$example" ] || { objects_fail "$example is missing (built with the packages)"; return 1; }
  install -m 0755 "$example" "$root/usr/local/bin/dravik_example"

  # Runs a command in the root as its own file system's root, in a private mount namespace
  # (pivot_root: a chroot would keep the host's /dev/shm); with FULL=1 a /dev/shm of 256 KiB is
  # mounted there first, the groups' folders made in it as the installation makes them, and
  # filled to the last byte.
  #   objects_run [--as USER] COMMAND ...
  objects_run() {
    local as=()
    if [ "$1" = --as ]; then
      as=(/usr/bin/setpriv --reuid="$2" --regid="$2" --init-groups /usr/bin/env HOME="/home/$2"
        USER="$2")
      shift 2
    fi
    unshare --mount --propagation private -- /bin/sh -c '
        root=$1 full=$2 groups=$3
        shift 3
        mount --rbind "$root" "$root" && cd "$root" && pivot_root . .host || exit 125
        umount -l /.host || exit 125
        if [ "$full" = 1 ]; then
          mount -t tmpfs -o size=256k,mode=1777 shm /dev/shm || exit 125
          for group in $groups; do
            mkdir -m 2770 "/dev/shm/cs.$group" && chown "root:$group" "/dev/shm/cs.$group" &&
              chmod 2770 "/dev/shm/cs.$group" || exit 125
          done
          head -c 1048576 /dev/zero >/dev/shm/fill 2>/dev/null
        fi
        exec "$@"' \
      sh "$root" "${FULL:-0}" "$groups" /usr/bin/env -i \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      DISPLAY="${DISPLAY:-}" "${as[@]}" "$@"
  }

  # The groups' folders, from the installed tmpfiles.d entry.
  conf=$root/usr/lib/tmpfiles.d/checksuite.conf
  [ -f "$conf" ] || { objects_fail "$conf is not installed"; return 1; }
  groups=$(awk '$1 == "d" { print $5 }' "$conf" | tr '\n' ' ')
  groups=${groups% }
  [ -n "$groups" ] || { objects_fail "$conf names no folder"; return 1; }
  for group in $groups; do
    line=$(objects_run stat -c '%U:%G %a %F' "/dev/shm/cs.$group") ||
      { objects_fail "/dev/shm/cs.$group was not made"; return 1; }
    [ "$line" = "root:$group 2770 directory" ] ||
      { objects_fail "/dev/shm/cs.$group is $line, expected root:$group 2770"; return 1; }
    if objects_run --as "$outsider" touch "/dev/shm/cs.$group/mtx.DRAVIK_OpenMutex" 2>/dev/null; then
      objects_fail "$outsider made a name in /dev/shm/cs.$group"
      return 1
    fi
  done
  objects_stamp "the groups' object folders ($groups) are root's and the group's, 2770; $outsider cannot make a name in them"

  # The library loaded first by OUTSIDER, then by root, each still running while MEMBER and
  # OTHER_MEMBER use it. There is no scanner here: a client that got past the shared state
  # says it could not open the scanner.
  local first pid status
  for first in "$outsider" root; do
    if [ "$first" = root ]; then
      objects_run dravik_example >"$out/objects-first-$first.txt" 2>&1 &
    else
      objects_run --as "$first" dravik_example >"$out/objects-first-$first.txt" 2>&1 &
    fi
    pid=$!
    sleep 1
    for user in "$member" "$other"; do
      objects_run --as "$user" dravik_example >"$out/objects-after-$first-$user.txt" 2>&1 || true
      if grep -F 'shared state unavailable' "$out/objects-after-$first-$user.txt" >/dev/null; then
        objects_fail "with the library loaded by $first first, $user: $(head -1 "$out/objects-after-$first-$user.txt")"
        return 1
      fi
      grep -F 'The scanner could not be opened' "$out/objects-after-$first-$user.txt" >/dev/null ||
        { objects_fail "$user's client did not get as far as the scanner: $(head -1 "$out/objects-after-$first-$user.txt")"; return 1; }
    done
    wait "$pid" || true
    if grep -F 'shared state unavailable' "$out/objects-first-$first.txt" >/dev/null; then
      objects_fail "$first: $(head -1 "$out/objects-first-$first.txt")"
      return 1
    fi
  done
  # Every process that used the library has ended: nothing of it is left, anywhere in /dev/shm.
  line=$(objects_run find /dev/shm -name '*DRAVIK*' -o -name '*ReadMutex*' -o -name '*WriteMutex*')
  [ -z "$line" ] || { objects_fail "left behind after the last process ended: $line"; return 1; }
  objects_stamp "$outsider or root loading the library first keeps no member from the port; nothing is left after the last process"

  # A full /dev/shm.
  FULL=1 objects_run --as "$member" dravik_example >"$out/objects-full-dravik.txt" 2>&1 &&
    status=0 || status=$?
  [ "$status" -eq 1 ] ||
    { objects_fail "dravik_example ended with status $status on a full /dev/shm (135: SIGBUS)"; return 1; }
  grep -E 'DRAVIK - shared state unavailable: .*No space left on device' \
    "$out/objects-full-dravik.txt" >/dev/null ||
    { objects_fail "no report of the full /dev/shm: $(head -1 "$out/objects-full-dravik.txt")"; return 1; }
  FULL=1 objects_run --as "$member" timeout 15 ZelvarFlex >"$out/objects-full-zelvarflex.txt" 2>&1 &&
    status=0 || status=$?
  [ "$status" -eq 124 ] ||
    { objects_fail "ZelvarFlex ended with status $status on a full /dev/shm (135: SIGBUS)"; return 1; }
  grep -E 'live log channel .*No space left on device' "$out/objects-full-zelvarflex.txt" >/dev/null ||
    { objects_fail "ZelvarFlex did not report the full /dev/shm"; return 1; }
  objects_stamp "a full /dev/shm is reported by the library and ZelvarFlex, which go on"

  # The test settings are not in what is installed.
  local file
  for file in "$root"/usr/bin/ZelvarFlex "$root"/usr/bin/Scentra "$root"/usr/bin/Prepstall \
    "$root"/usr/lib/*/libdravik.so.1; do
    if grep -a -o 'CHECKSUITE_[A-Z_]*' "$file" >"$out/objects-settings.txt"; then
      objects_fail "$file reads $(sort -u "$out/objects-settings.txt" | tr '\n' ' ')"
      return 1
    fi
  done
  objects_stamp "the installed programs and library read no CHECKSUITE_ setting"
}
