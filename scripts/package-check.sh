#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, installs them with apt into a bare Debian
# 12 root made with debootstrap (as scripts/fresh-machine-check.sh makes one), and there uses them
# as the workstation's people would:
#
#   - two members of the group `scanner` (e2alice, e2bob) and one user outside it (e2eve);
#   - e2alice runs a capture in ZelvarFlex under a virtual display (Start Feeding pressed with
#     xdotool): the logs are written and the live channel is there, and the option file the run
#     saves stays the group's;
#   - e2alice opens the generic options form: its renderer runs in the browser view's sandbox;
#   - e2bob, at the same time, reads e2alice's live channel and log file, starts Scentra, and
#     clears the channel;
#   - e2eve can neither read nor change any of it;
#   - `apt-get remove` keeps the shared folders, `apt-get purge` removes them.
#
# Screenshots and logs go to build/package/check/. Needs root and a reachable Debian mirror; the
# root is removed afterwards unless KEEP=1 is set.
#
#   sudo scripts/package-check.sh [ROOT_DIR]      # default: a new folder under /var/tmp
#
# The checks that need the group-shared live channel are marked [shared channel].
set -euo pipefail
trap 'echo "package-check: FAILED: a command failed at line $LINENO" >&2' ERR

if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: run as root (debootstrap, mounts and the test users need it)" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
out=$here/build/package/check
root=${1:-}
t0=$(date +%s)
stamp() { echo "package-check: $1 ($(($(date +%s) - t0)) s)"; }
fail() {
  echo "package-check: FAILED: $1" >&2
  exit 1
}
# A failed check of the group-shared live channel: reported now, the other checks go on, and the
# run fails at its end.
channel_failures=()
channel_fail() {
  echo "package-check: FAILED: [shared channel] $1" >&2
  channel_failures+=("$1")
}
# stamp, unless a channel check failed since the count was N
channel_stamp() { # n message
  if [ ${#channel_failures[@]} -eq "$1" ]; then stamp "$2"; fi
}

for tool in debootstrap lintian xdotool Xvfb import; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# ---------------------------------------------------------------------------------------------
# The packages, and what lintian says about them.

rm -rf "$out"
mkdir -p "$out"
rm -f build/package/*.deb
cmake --preset package >/dev/null
cmake --build --preset package -j "$(nproc)"
cpack --preset package >/dev/null
debs=(build/package/*.deb)
[ ${#debs[@]} -eq 7 ] || fail "expected 7 packages, found ${#debs[@]}"
stamp "built ${#debs[@]} packages: $(cd build/package && echo *.deb)"

# Errors fail the check (lintian then ends non-zero, as it does when it cannot run); warnings,
# informational and pedantic tags and overrides are listed. (It complains about running as root,
# which changes nothing here.)
lintian_status=0
lintian --fail-on error --display-info --pedantic --show-overrides "${debs[@]}" \
  >"$out/lintian.raw" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$out/lintian.raw" | tee "$out/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or could not check (status $lintian_status)"
stamp "lintian: no errors"

# The library exports exactly what its symbols file says.
symbols_work=$(mktemp -d)
dpkg-deb -x build/package/libdravik1_*.deb "$symbols_work/pkg"
mkdir -p "$symbols_work/debian"
printf 'Source: checksuite\n\nPackage: libdravik1\nArchitecture: any\n' >"$symbols_work/debian/control"
cp packaging/changelog "$symbols_work/debian/changelog"
cp packaging/debian/libdravik1/symbols "$symbols_work/debian/libdravik1.symbols"
(cd "$symbols_work" && dpkg-gensymbols -plibdravik1 -Ppkg -c4 -Idebian/libdravik1.symbols \
  -O"$symbols_work/generated.symbols" >/dev/null) ||
  fail "libdravik.so.1 does not export what packaging/debian/libdravik1/symbols lists"
rm -rf "$symbols_work"
stamp "libdravik.so.1 exports what its symbols file lists"

# ---------------------------------------------------------------------------------------------
# A bare Debian 12 root, entered as a machine's own root file system.

# shellcheck source=lib/debian-root.sh
. "$here/scripts/lib/debian-root.sh"
started=()
cleanup() {
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  debian_root_unmount
  if [ "${KEEP:-0}" != 1 ]; then
    rm -rf --one-file-system "$root"
  else
    echo "package-check: root kept at $root"
  fi
}
trap cleanup EXIT

[ -n "$root" ] || root=$(mktemp -d /var/tmp/suite-packages.XXXXXX)
stamp "making a bare Debian 12 root in $root"
# mktemp makes it 0700; the root's users must be able to enter their root directory.
mkdir -p "$root"
chmod 0755 "$root"
debian_root_make "$root" "$out/debootstrap.log" || fail "debootstrap"
mkdir -p "$root/srv/debs" "$root/.host"
cp "${debs[@]}" "$root/srv/debs/"
chmod 0755 "$root/srv/debs"
chmod 0644 "$root"/srv/debs/*.deb
install -m 0755 build/package/packaging/live_channel_probe "$root/usr/local/bin/live_channel_probe"

# A virtual display on this machine; the root's programs reach it through its socket.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$out/display" 2>"$out/xvfb.log" &
started+=($!)
for _ in $(seq 50); do
  [ -s "$out/display" ] && break
  sleep 0.2
done
[ -s "$out/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$out/display")"

debian_root_mount "$root"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounted+=("$root/tmp/.X11-unix")

# Runs a command in the root with the root pivoted to be the file system's root of a private
# mount namespace. A chroot would not do: the kernel refuses a new user namespace to a chrooted
# process, and the browser view's sandbox makes one.
#   in_root [--as USER] COMMAND ...
in_root() {
  local user_args=()
  if [ "$1" = --as ]; then
    user_args=(/usr/bin/setpriv --reuid="$2" --regid="$2" --init-groups)
    shift 2
  fi
  unshare --mount --propagation private -- /bin/sh -c '
      root=$1
      shift
      mount --rbind "$root" "$root" && cd "$root" && pivot_root . .host || exit 125
      exec /bin/sh -c "umount -l /.host && exec \"\$@\"" sh "$@"' \
    sh "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DISPLAY="$DISPLAY" "${user_args[@]}" "$@"
}
# Same, as USER with the user's home.
as_user() {
  local user=$1
  shift
  in_root --as "$user" /usr/bin/env HOME="/home/$user" USER="$user" "$@"
}

# ---------------------------------------------------------------------------------------------
# Installing: apt resolves the dependencies; Prepstall runs and says what it could not do.

stamp "installing the packages with apt"
in_root /bin/sh -c 'apt-get update -q >/dev/null &&
    cd /srv/debs && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./*.deb' \
  >"$out/apt-install.log" 2>&1 || { tail -30 "$out/apt-install.log" >&2; fail "apt install"; }
# apt runs dpkg on a terminal of its own: its lines end in CR LF.
tr -d '\r' <"$out/apt-install.log" >"$out/apt-install.txt"
grep -E 'prepstall|Prepstall|Error ' "$out/apt-install.txt" || true
for line in 'prepstall: running Prepstall in /usr/share/prepstall' \
  'Error copying file.: No such file or directory' \
  'Error running Kevrin Setup.: No such file or directory'; do
  grep -qxF "$line" "$out/apt-install.txt" ||
    fail "the installation's output lacks Prepstall's line: $line"
done
stamp "installed; Prepstall's reports are in apt's output"

# What the maintainer scripts made: owner, group and mode of every shared place.
expect_stat() { # path "owner:group mode"
  local got
  got=$(in_root stat -c '%U:%G %a' "$1") || fail "$1 is missing"
  [ "$got" = "$2" ] || fail "$1 is $got, expected $2"
}
in_root getent group scanner >/dev/null || fail "the group scanner was not created"
expect_stat /var/lib/Corvellan "root:scanner 2770"
expect_stat /var/lib/Corvellan/Logging "root:scanner 2770"
expect_stat /var/lib/Tessaro "root:scanner 2770"
expect_stat /opt/Tessaro "root:scanner 2770"
expect_stat /opt/Tessaro/K300Options.ini "root:scanner 660"
expect_stat /opt/Tessaro/GenericOptions.ini "root:scanner 660"
expect_stat /usr/lib/udev/rules.d/60-dravik.rules "root:root 644"
# (No `grep -q` behind a pipe here: it ends before the writer, which then fails on SIGPIPE.)
in_root ldconfig -p | grep 'libdravik.so.1 ' >/dev/null ||
  fail "libdravik.so.1 is not in the linker's cache"
stamp "group, folders and modes as intended"

in_root useradd -m -u 47101 -G scanner e2alice
in_root useradd -m -u 47102 -G scanner e2bob
in_root useradd -m -u 47103 e2eve

# ---------------------------------------------------------------------------------------------
# e2alice captures.

log_file=/var/lib/Corvellan/Logging/Zelvar.log
log_has() { in_root cat "$log_file" 2>/dev/null | grep -- "$1" >/dev/null; }
wait_for() { # seconds description command...
  local seconds=$1 what=$2
  shift 2
  local end=$(($(date +%s) + seconds))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || fail "waited ${seconds} s for $what"
    sleep 0.5
  done
}
# True once PID has ended (a zombie not yet collected counts as ended).
gone() { [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)" = Z ] || [ ! -e "/proc/$1" ]; }
window_of() { xdotool search --name "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(window_of "$1")" ]; }
# Every process below PID, the process itself first.
descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(pgrep -P "$pid"); do
    descendants "$child"
  done
}
# Starts PROGRAM as USER in the background; sets `program` to the program's own process id.
start_as() { # user program output
  as_user "$1" "$2" >"$3" 2>&1 &
  local shell=$! pid
  started+=("$shell")
  program=""
  for _ in $(seq 300); do
    for pid in $(descendants "$shell"); do
      if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$2" ]; then
        program=$pid
        started+=("$pid")
        return 0
      fi
    done
    sleep 0.1
  done
  fail "$2 did not start"
}
focus() { timeout 10 xdotool windowfocus --sync "$1" || fail "could not focus window $1"; }

start_as e2alice ZelvarFlex "$out/zelvarflex.out"
zelvarflex=$program
wait_for 60 "ZelvarFlex's window" has_window '^Zelvar Flex Application$'
wait_for 120 "the transport to come up" log_has 'Transport connected'
capture=$(window_of '^Zelvar Flex Application$')
# File > Start Feeding, the menu's first item (enabled once the transport is up). A key press
# that reached no menu changes nothing, so it is tried again; once feeding has started, the
# item is disabled and no further press is sent.
for attempt in 1 2 3; do
  sleep 1
  focus "$capture"
  xdotool key alt+f
  sleep 1
  xdotool key Return
  for _ in $(seq 20); do
    log_has 'StartFeeding from' && break 2
    sleep 0.5
  done
  echo "package-check: Start Feeding not taken (attempt $attempt)"
done
log_has 'StartFeeding from' || fail "ZelvarFlex did not start feeding"
wait_for 180 "the hopper to run empty" log_has 'Feeder motor off'
sleep 1
import -window root "$out/1-zelvarflex-e2alice.png"
stamp "e2alice captured a hopper of checks"

# The log file is e2alice's and the group's (the set-group-id folder gave it the group), and the
# group may read it; whether it may also append is the program's choice of mode.
expect_group_file() { # path owner
  local got
  got=$(in_root stat -c '%U:%G %a' "$1") || fail "$1 is missing"
  case "$got" in
  "$2:scanner "[0-7][4-7][0-7]) ;;
  *) fail "$1 is $got, expected $2:scanner and readable by the group" ;;
  esac
}
expect_group_file "$log_file" e2alice
# The run saved the driver options (sorting, the next sequence number) as e2alice: the file is
# now hers, still the group's and still readable and writable by the group only.
expect_stat /opt/Tessaro/K300Options.ini "e2alice:scanner 660"
in_root grep -q '^NextSequenceNumber=' /opt/Tessaro/K300Options.ini ||
  fail "the run did not save the next sequence number"

# The option form's renderer runs sandboxed: in a user namespace of its own, under a seccomp
# filter. (Renderers are forked by the sandboxed zygote and keep its command line, so they are
# told apart by that.)
focus "$capture"
xdotool key alt+e
sleep 1
xdotool key Return
wait_for 90 "the generic options form" has_window '^Zelvar Generic Options$'
renderer=""
find_sandboxed_renderer() {
  local pid own
  own=$(readlink "/proc/$zelvarflex/ns/user")
  for pid in $(descendants "$zelvarflex"); do
    if [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null)" != "$own" ] &&
      grep -q '^Seccomp:[[:space:]]*2' "/proc/$pid/status" 2>/dev/null; then
      renderer=$pid
      return 0
    fi
  done
  return 1
}
wait_for 60 "a sandboxed renderer of the form" find_sandboxed_renderer
for pid in $(descendants "$zelvarflex"); do
  if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -- '--no-sandbox' >/dev/null; then
    fail "a browser process of ZelvarFlex runs with --no-sandbox"
  fi
done
sleep 3
import -window root "$out/2-options-form-e2alice.png"
focus "$(window_of '^Zelvar Generic Options$')"
xdotool key Escape
wait_for 20 "the options form to close" sh -c "! xdotool search --name '^Zelvar Generic Options\$' >/dev/null 2>&1"
stamp "the options form rendered with the renderer sandboxed (user namespace, seccomp)"

# ---------------------------------------------------------------------------------------------
# e2bob reads what e2alice's capture wrote; e2eve cannot.

in_root --as e2bob cat "$log_file" >"$out/zelvar-log-read-by-e2bob.txt" ||
  fail "e2bob cannot read $log_file"
grep -q 'Feeder motor off' "$out/zelvar-log-read-by-e2bob.txt" ||
  fail "e2bob's copy of the log lacks the capture's entries"
ls -ln "$root/dev/shm" >"$out/dev-shm.txt"
stamp "e2bob reads e2alice's log file"
n=${#channel_failures[@]}
entries=0
if in_root --as e2bob live_channel_probe read ZelvarLog >"$out/channel-read-by-e2bob.txt"; then
  entries=$(sed -n '1s/^entries //p' "$out/channel-read-by-e2bob.txt")
  [ "${entries:-0}" -gt 0 ] || channel_fail "e2bob sees an empty ZelvarLog"
  # Every entry e2bob sees is a line of the log file (or its start: a slot may cut a long entry).
  tr -d '\r' <"$out/zelvar-log-read-by-e2bob.txt" >"$out/zelvar-log-lines.txt"
  while IFS= read -r entry; do
    grep -qF -- "$entry" "$out/zelvar-log-lines.txt" ||
      channel_fail "a channel entry is no line of the log file: $entry"
  done < <(tail -n +2 "$out/channel-read-by-e2bob.txt")
else
  channel_fail "e2bob cannot read e2alice's live channel ZelvarLog"
fi
channel_stamp "$n" "e2bob reads e2alice's live channel ($entries entries, each a line of the log file)"

start_as e2bob Scentra "$out/scentra.out"
scentra=$program
wait_for 60 "Scentra's window" has_window '^Scentra'
sleep 6
import -window root "$out/3-scentra-e2bob.png"
kill "$scentra"
wait_for 30 "Scentra to end" gone "$scentra"
stamp "e2bob ran Scentra beside e2alice's ZelvarFlex"

refused() { # what command...: the command must fail
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    fail "e2eve could $what"
  fi
}
refused "read the log file" in_root --as e2eve cat "$log_file"
refused "list the log folder" in_root --as e2eve ls /var/lib/Corvellan/Logging
refused "write into the log folder" in_root --as e2eve touch /var/lib/Corvellan/Logging/e2eve
refused "read the option file" in_root --as e2eve cat /opt/Tessaro/K300Options.ini
refused "write into the option folder" in_root --as e2eve touch /opt/Tessaro/e2eve
refused "read the live channel" in_root --as e2eve live_channel_probe read ZelvarLog
stamp "e2eve can neither read nor change the logs, the options or the channel"
# A clear by e2eve leaves the group's channel as it was.
n=${#channel_failures[@]}
in_root --as e2eve live_channel_probe clear ZelvarLog >/dev/null 2>&1 || true
if in_root --as e2bob live_channel_probe read ZelvarLog >"$out/channel-after-e2eve-clear.txt"; then
  [ "$(head -1 "$out/channel-after-e2eve-clear.txt")" = "entries $entries" ] ||
    channel_fail "e2eve's clear changed the group's channel"
else
  channel_fail "e2bob finds no channel after e2eve's clear"
fi
channel_stamp "$n" "e2eve's clear left the group's channel as it was"

# e2bob empties the channel, as Scentra's "Clear" does.
n=${#channel_failures[@]}
if in_root --as e2bob live_channel_probe clear ZelvarLog &&
  in_root --as e2bob live_channel_probe read ZelvarLog >"$out/channel-after-e2bob-clear.txt"; then
  [ "$(head -1 "$out/channel-after-e2bob-clear.txt")" = "entries 0" ] ||
    channel_fail "e2bob's clear left entries in the channel"
else
  channel_fail "e2bob cannot clear e2alice's channel"
fi
channel_stamp "$n" "e2bob cleared e2alice's live channel"

kill "$zelvarflex"
wait_for 30 "ZelvarFlex to end" gone "$zelvarflex"
. "$here/scripts/lib/package-check-sane.sh" && package_check_sane

# ---------------------------------------------------------------------------------------------
# Remove keeps the shared folders and what was written there; purge removes them.

packages="checksuite-common zelvarflex zelvarflex-sane scentra libdravik1 libdravik-dev prepstall"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q $packages >"$out/apt-remove.log" 2>&1 ||
  { tail -20 "$out/apt-remove.log" >&2; fail "apt-get remove"; }
for path in /usr/bin/ZelvarFlex /usr/bin/Scentra /usr/bin/Prepstall \
  /usr/lib/x86_64-linux-gnu/libdravik.so.1 /usr/lib/udev/rules.d/60-dravik.rules; do
  in_root test ! -e "$path" || fail "$path is still there after remove"
done
expect_stat /var/lib/Corvellan/Logging "root:scanner 2770"
expect_group_file "$log_file" e2alice
expect_stat /var/lib/Tessaro "root:scanner 2770"
expect_stat /opt/Tessaro/K300Options.ini "e2alice:scanner 660"
stamp "remove kept the shared folders, the logs and the options"

# Purged are the packages dpkg still knows after the remove: those with a postrm to run (the
# others are gone for good, and apt cannot find a local package any more).
left=$({ in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' $packages 2>/dev/null || true; } |
  awk '$1 == "rc" { print $2 }' | tr '\n' ' ')
echo "package-check: left for the purge: $left"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $left >"$out/apt-purge.log" 2>&1 ||
  { tail -20 "$out/apt-purge.log" >&2; fail "apt-get purge"; }
for path in /var/lib/Corvellan /var/lib/Tessaro /opt/Tessaro; do
  in_root test ! -e "$path" || fail "$path is still there after purge"
done
in_root getent group scanner >/dev/null || fail "purge removed the group scanner"
[ -z "$({ in_root dpkg-query -W -f '${db:Status-Abbrev}${Package}\n' $packages 2>/dev/null ||
  true; } | grep -v '^un')" ] || fail "packages are left after purge"
stamp "purge removed the shared folders; the group stays"

if [ ${#channel_failures[@]} -gt 0 ]; then
  printf 'package-check: FAILED: [shared channel] %s\n' "${channel_failures[@]}" >&2
  exit 1
fi
stamp "all checks passed; screenshots and logs in $out"
