#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian (errors and warnings fail), installs them
# with apt into a bare Debian 12 root made with debootstrap, and there uses them as the
# workstation's people would. Two groups: the capture data's (SUITE_GROUP, checkcapture) and the
# device's (DRAVIK_GROUP, Debian's scanner group). The users:
#
#   e2alice  an operator, in both groups: captures
#   e2bob    support staff, in the data group only: reads the logs and the live channel
#   e2carol  a document scanner's user, in the device group only: the port, none of the data
#   e2eve    in neither
#
#   sudo scripts/package-check.sh [ROOT_DIR]             all seven packages, the programs run
#   sudo scripts/package-check.sh --scripts [ROOT_DIR]   the maintainer scripts' cases, quick
#
# The full check (default): e2alice runs a capture in ZelvarFlex under a virtual display (Start
# Feeding pressed with xdotool) and opens the generic options form, whose renderer runs in the
# browser view's sandbox; e2bob reads her live channel and log file, runs Scentra and clears the
# channel; e2carol and e2eve can neither read nor change any of it; `apt-get remove` keeps the
# shared folders, `apt-get purge` removes them. The checks that need the group-shared live
# channel are marked [shared channel]: reported as they fail, the run fails at its end.
#
# The maintainer scripts' check (--scripts) builds only the four packages without windows
# (build/package-scripts) and, besides the same previous version of them (built from this tree
# with a lower version), tries: install of the previous version, upgrade, reinstall,
# dpkg-reconfigure, remove then reinstall with the installation folder deleted, purge with the
# scanner maker's files present, configure with the group deleted or the installation files
# missing, the layout before the data group of its own, and the udev rule (udevadm test on
# devices made up by umockdev).
#
# Both try the groups: a member of only one group gets only that group's things. Per-topic
# checks hook in at one place (see "Per-topic checks" below). Screenshots and logs go to
# build/<preset>/check/. Needs root and a reachable Debian mirror; the root is removed afterwards
# unless KEEP=1 is set. The scanner's ids for the udev rule are the simulated scanner's unless
# DRAVIK_VENDOR_ID and DRAVIK_PRODUCT_ID are set.
set -euo pipefail
trap 'echo "package-check: FAILED: a command failed at line $LINENO" >&2' ERR

mode=full
if [ "${1:-}" = --scripts ]; then
  mode=scripts
  shift
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: run as root (debootstrap, mounts and the test users need it)" >&2
  exit 2
fi

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
if [ "$mode" = scripts ]; then
  preset="package-scripts"
  expected_packages=4
else
  preset=package
  expected_packages=7
fi
build=$here/build/$preset
out=$build/check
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

tools=(debootstrap lintian)
if [ "$mode" = full ]; then
  tools+=(xdotool Xvfb import)
fi
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# ---------------------------------------------------------------------------------------------
# The packages, and what lintian says about them.

rm -rf "$out"
mkdir -p "$out"
rm -rf "$build"/*.deb "$build/previous"
if [ "$mode" = scripts ]; then
  # Without the scanner's ids the package build refuses to configure, and names the settings.
  no_ids=$(mktemp -d)
  if cmake --preset "$preset" -B "$no_ids" >"$out/configure-without-ids.txt" 2>&1; then
    fail "the package build configured without the scanner's ids"
  fi
  rm -rf "$no_ids"
  for setting in DRAVIK_VENDOR_ID DRAVIK_PRODUCT_ID; do
    grep -q -- "-D$setting=" "$out/configure-without-ids.txt" ||
      fail "configuring without the scanner's ids does not name $setting"
  done
  stamp "the package build refuses to configure without the scanner's ids, and names them"
fi
cmake --preset "$preset" -DDRAVIK_VENDOR_ID="${DRAVIK_VENDOR_ID:-1209}" \
  -DDRAVIK_PRODUCT_ID="${DRAVIK_PRODUCT_ID:-0001}" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
cpack --preset "$preset" >/dev/null
debs=("$build"/*.deb)
[ ${#debs[@]} -eq "$expected_packages" ] ||
  fail "expected $expected_packages packages, found ${#debs[@]}"
version=$(dpkg-deb -f "$build"/checksuite-common_*.deb Version)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
data_group=$(cache_value SUITE_GROUP)
device_group=$(cache_value DRAVIK_GROUP)
vendor_id=$(cache_value DRAVIK_VENDOR_ID | tr 'A-F' 'a-f')
product_id=$(cache_value DRAVIK_PRODUCT_ID | tr 'A-F' 'a-f')
stamp "built ${#debs[@]} packages of version $version: $(cd "$build" && echo *.deb)"

# Errors and warnings fail the check (lintian then ends non-zero, as it does when it cannot run);
# informational and pedantic tags and overrides are listed. (It complains about running as root,
# which changes nothing here.)
lintian_status=0
lintian --fail-on error,warning --display-info --pedantic --show-overrides "${debs[@]}" \
  >"$out/lintian.raw" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$out/lintian.raw" | tee "$out/lintian.txt" || true
[ "$lintian_status" -eq 0 ] ||
  fail "lintian reports errors or warnings, or could not check (status $lintian_status)"
stamp "lintian: no errors, no warnings"

# The library exports exactly what its symbols file says.
symbols_work=$(mktemp -d)
dpkg-deb -x "$build"/libdravik1_*.deb "$symbols_work/pkg"
mkdir -p "$symbols_work/debian"
printf 'Source: checksuite\n\nPackage: libdravik1\nArchitecture: any\n' >"$symbols_work/debian/control"
cp packaging/changelog "$symbols_work/debian/changelog"
cp packaging/debian/libdravik1/symbols "$symbols_work/debian/libdravik1.symbols"
(cd "$symbols_work" && dpkg-gensymbols -plibdravik1 -Ppkg -c4 -Idebian/libdravik1.symbols \
  -O"$symbols_work/generated.symbols" >/dev/null) ||
  fail "libdravik.so.1 does not export what packaging/debian/libdravik1/symbols lists"
rm -rf "$symbols_work"
stamp "libdravik.so.1 exports what its symbols file lists"

# The version before this one, built from this tree: the same packages under a lower version
# ("~" sorts before anything), for the upgrade.
previous=""
if [ "$mode" = scripts ]; then
  previous="$version~previous1"
  (cd "$build" && cpack -D CPACK_PACKAGE_VERSION="$previous" -B "$build/previous" >/dev/null)
  [ "$(ls "$build"/previous/*.deb | wc -l)" -eq "$expected_packages" ] ||
    fail "the previous version's packages were not made"
  dpkg --compare-versions "$previous" lt "$version" || fail "$previous is not below $version"
  stamp "built the previous version's packages ($previous)"
fi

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
mkdir -p "$root/srv/debs/current" "$root/.host"
cp "${debs[@]}" "$root/srv/debs/current/"
if [ -n "$previous" ]; then
  mkdir -p "$root/srv/debs/previous"
  cp "$build"/previous/*.deb "$root/srv/debs/previous/"
fi
chmod -R a+rX "$root/srv/debs"
install -m 0755 "$build/packaging/live_channel_probe" "$root/usr/local/bin/live_channel_probe"
install -m 0755 "$build/packaging/dravik_probe" "$root/usr/local/bin/dravik_probe"

DISPLAY=""
if [ "$mode" = full ]; then
  # A virtual display on this machine; the root's programs reach it through its socket.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$out/display" 2>"$out/xvfb.log" &
  started+=($!)
  for _ in $(seq 50); do
    [ -s "$out/display" ] && break
    sleep 0.2
  done
  [ -s "$out/display" ] || fail "Xvfb did not start"
  DISPLAY=":$(cat "$out/display")"
fi
export DISPLAY

debian_root_mount "$root"
if [ "$mode" = full ]; then
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounted+=("$root/tmp/.X11-unix")
fi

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
# apt-get in the root, its output (without the CRs of dpkg's terminal) in $out/NAME.txt.
#   apt_in_root NAME ARGS...
apt_in_root() {
  local name=$1 status=0
  shift
  # The shell in the root expands the package files' patterns.
  in_root /bin/sh -c "cd /srv/debs && DEBIAN_FRONTEND=noninteractive apt-get -y -q $*" \
    >"$out/$name.raw" 2>&1 || status=$?
  tr -d '\r' <"$out/$name.raw" >"$out/$name.txt"
  return "$status"
}
# Same for a dpkg-reconfigure; returns its status.
reconfigure_in_root() { # name package...
  local name=$1 status=0
  shift
  in_root env DEBIAN_FRONTEND=noninteractive dpkg-reconfigure -f noninteractive "$@" \
    >"$out/$name.txt" 2>&1 || status=$?
  return "$status"
}
has_line() { grep -qxF -- "$2" "$out/$1.txt"; }
expect_line() { # name line
  has_line "$1" "$2" || fail "$1: the output lacks the line: $2 (see $out/$1.txt)"
}
expect_no_line() { # name line
  ! has_line "$1" "$2" || fail "$1: the output has the line: $2 (see $out/$1.txt)"
}
expect_stat() { # path "owner:group mode"
  local got
  got=$(in_root stat -c '%U:%G %a' "$1") || fail "$1 is missing"
  [ "$got" = "$2" ] || fail "$1 is $got, expected $2"
}
expect_group_exists() {
  in_root getent group "$1" >/dev/null || fail "the group $1 does not exist"
}
# The command must fail as USER.
refused() { # user what command...
  local user=$1 what=$2
  shift 2
  if in_root --as "$user" "$@" >/dev/null 2>&1; then
    fail "$user could $what"
  fi
}
allowed() { # user what command...
  local user=$1 what=$2
  shift 2
  in_root --as "$user" "$@" >/dev/null 2>&1 || fail "$user could not $what"
}

running_line="prepstall: running Prepstall in /usr/share/prepstall"
not_run_line="prepstall: /opt/Tessaro holds both option files; Prepstall is not run again"
not_made_line="prepstall: /opt/Tessaro and its option files were not made by Prepstall: their owner and modes are left as they are"
prepstall_reports=('Error copying file.: No such file or directory'
  'Error running Kevrin Setup.: No such file or directory')

# What the maintainer scripts make: owner, group and mode of every shared place.
expect_layout() {
  expect_group_exists "$data_group"
  expect_group_exists "$device_group"
  expect_stat /var/lib/Corvellan "root:$data_group 2770"
  expect_stat /var/lib/Corvellan/Logging "root:$data_group 2770"
  expect_stat /var/lib/Tessaro "root:$data_group 2770"
  expect_stat /opt/Tessaro "root:$data_group 2770"
  expect_stat /opt/Tessaro/K300Options.ini "root:$data_group 660"
  expect_stat /opt/Tessaro/GenericOptions.ini "root:$data_group 660"
  # The folders of the groups' named objects, made at once by the configure (and at every boot
  # by the tmpfiles.d entry).
  expect_stat "/dev/shm/cs.$data_group" "root:$data_group 2770"
  expect_stat "/dev/shm/cs.$device_group" "root:$device_group 2770"
}

make_users() {
  in_root useradd -m -u 47101 -G "$data_group,$device_group" e2alice
  in_root useradd -m -u 47102 -G "$data_group" e2bob
  in_root useradd -m -u 47104 -G "$device_group" e2carol
  in_root useradd -m -u 47103 e2eve
}

# A member of one group only gets that group's things: the data group's folders and files, or
# the device group's port objects.
check_groups() {
  local user
  for user in e2alice e2bob; do
    allowed "$user" "list the log folder" ls /var/lib/Corvellan/Logging
    allowed "$user" "write into the option folder" sh -c "touch /opt/Tessaro/.$user && rm /opt/Tessaro/.$user"
    allowed "$user" "read the option file" cat /opt/Tessaro/K300Options.ini
  done
  for user in e2carol e2eve; do
    refused "$user" "list the log folder" ls /var/lib/Corvellan/Logging
    refused "$user" "write into the log folder" touch /var/lib/Corvellan/Logging/"$user"
    refused "$user" "read the option file" cat /opt/Tessaro/K300Options.ini
    refused "$user" "write into the option folder" touch /opt/Tessaro/"$user"
    refused "$user" "list the other data folder" ls /var/lib/Tessaro
  done
  # The transport library's shared state: the device group's, made by e2carol's first load and
  # kept while e2carol's program runs; it goes when the last program using it ends.
  rm -f "$out/dravik-hold"
  mkfifo "$out/dravik-hold"
  in_root --as e2carol dravik_probe hold <"$out/dravik-hold" >"$out/dravik-e2carol.out" \
    2>"$out/dravik-e2carol.err" &
  local holder=$!
  exec 7>"$out/dravik-hold"
  local object="" tries
  for tries in $(seq 50); do
    object=$(in_root find /dev/shm -name '*DRAVIK_OpenMutex*' | head -1)
    [ -z "$object" ] || break
    sleep 0.1
  done
  [ -n "$object" ] || fail "the transport library made no object of its own"
  expect_stat "$object" "e2carol:$device_group 660"
  in_root --as e2alice dravik_probe >"$out/dravik-e2alice.out" 2>"$out/dravik-e2alice.err" ||
    fail "e2alice cannot run a program linked with libdravik"
  [ ! -s "$out/dravik-e2alice.err" ] ||
    fail "e2alice gets no shared state of the port: $(head -1 "$out/dravik-e2alice.err")"
  for user in e2bob e2eve; do
    in_root --as "$user" dravik_probe >/dev/null 2>&1 || true
    refused "$user" "read the port's shared object $object" cat "$object"
    refused "$user" "write the port's shared object $object" sh -c ": >>'$object'"
  done
  expect_stat "$object" "e2carol:$device_group 660"
  exec 7>&-
  wait "$holder" || fail "e2carol cannot run a program linked with libdravik"
  [ ! -s "$out/dravik-e2carol.err" ] ||
    fail "e2carol gets no shared state of the port: $(head -1 "$out/dravik-e2carol.err")"
  object=$(in_root find /dev/shm -name '*DRAVIK*')
  [ -z "$object" ] || fail "left behind after the last program using the library ended: $object"
}

# ---------------------------------------------------------------------------------------------
# The maintainer scripts' cases (--scripts).

scripts_cases() {
  local pkgs="checksuite-common libdravik1 libdravik-dev prepstall"
  in_root /bin/sh -c 'apt-get update -q' >"$out/apt-update.txt" 2>&1 || fail "apt-get update"

  # The previous version, then the upgrade: the step runs once, at the first configure.
  apt_in_root install-previous install ./previous/*.deb ||
    { tail -30 "$out/install-previous.txt" >&2; fail "installing the previous version"; }
  expect_line install-previous "$running_line"
  for line in "${prepstall_reports[@]}"; do
    expect_line install-previous "$line"
  done
  expect_layout
  expect_stat /usr/lib/udev/rules.d/60-dravik.rules "root:root 644"
  stamp "installed the previous version: Prepstall ran, groups, folders and modes as intended"
  make_users
  check_groups
  stamp "the groups: each member gets her groups' things only"

  apt_in_root upgrade install ./current/*.deb ||
    { tail -30 "$out/upgrade.txt" >&2; fail "the upgrade"; }
  for package in $pkgs; do
    [ "$(in_root dpkg-query -W -f '${Version}' "$package")" = "$version" ] ||
      fail "$package was not upgraded to $version"
  done
  expect_line upgrade "$not_run_line"
  expect_no_line upgrade "$running_line"
  expect_layout
  stamp "upgraded to $version: Prepstall not run again, and says so"

  apt_in_root reinstall install --reinstall ./current/*.deb ||
    { tail -30 "$out/reinstall.txt" >&2; fail "the reinstall"; }
  expect_line reinstall "$not_run_line"
  expect_layout
  reconfigure_in_root reconfigure checksuite-common libdravik1 prepstall ||
    { cat "$out/reconfigure.txt" >&2; fail "dpkg-reconfigure"; }
  expect_line reconfigure "$not_run_line"
  expect_layout
  stamp "reinstall and dpkg-reconfigure keep everything as it is"

  # An option file a member saved (written beside it and renamed, as the programs do) is hers:
  # a configure leaves it so.
  as_user e2alice /bin/sh -c 'cd /opt/Tessaro && cat K300Options.ini >.K300.new &&
      echo "[Saved]" >>.K300.new && chmod 0660 .K300.new && mv .K300.new K300Options.ini'
  reconfigure_in_root reconfigure-saved prepstall || fail "dpkg-reconfigure after a save"
  expect_stat /opt/Tessaro/K300Options.ini "e2alice:$data_group 660"
  stamp "a configure leaves an option file a member saved hers"

  # The group deleted: each package's configure makes it again (prepstall's first, alone) and
  # gives it back what is the group's.
  in_root groupdel "$data_group"
  for package in prepstall checksuite-common; do
    reconfigure_in_root "reconfigure-no-group-$package" "$package" ||
      { cat "$out/reconfigure-no-group-$package.txt" >&2; fail "configure of $package with the group deleted"; }
    grep -E 'chown|chgrp|invalid group' "$out/reconfigure-no-group-$package.txt" &&
      fail "configure of $package with the group deleted"
  done
  in_root groupdel "$device_group"
  reconfigure_in_root reconfigure-no-device-group libdravik1 ||
    { cat "$out/reconfigure-no-device-group.txt" >&2; fail "configure of libdravik1 with its group deleted"; }
  expect_group_exists "$device_group"
  # The group's object folder still has the deleted group's id: checksuite-common's configure
  # gives it back.
  reconfigure_in_root reconfigure-no-device-group-common checksuite-common ||
    { cat "$out/reconfigure-no-device-group-common.txt" >&2; fail "configure of checksuite-common after the device group was made again"; }
  in_root usermod -aG "$device_group" e2alice
  in_root usermod -aG "$device_group" e2carol
  expect_group_exists "$data_group"
  in_root usermod -aG "$data_group" e2alice
  in_root usermod -aG "$data_group" e2bob
  expect_stat /var/lib/Corvellan/Logging "root:$data_group 2770"
  expect_stat /opt/Tessaro "root:$data_group 2770"
  expect_stat /opt/Tessaro/GenericOptions.ini "root:$data_group 660"
  stamp "configure with the group deleted makes it again"

  # The installation files missing: configure fails with one line, and a reinstall repairs it.
  in_root rm -rf /usr/share/prepstall /opt/Tessaro/GenericOptions.ini
  if reconfigure_in_root reconfigure-no-files prepstall; then
    fail "configure without the installation files succeeded"
  fi
  [ "$(grep -c '^prepstall: ' "$out/reconfigure-no-files.txt")" -eq 1 ] &&
    grep -qx 'prepstall: cannot run Prepstall: /usr/share/prepstall or the program is missing (apt-get install --reinstall prepstall restores them)' \
      "$out/reconfigure-no-files.txt" ||
    { cat "$out/reconfigure-no-files.txt" >&2; fail "configure without the installation files: not one clear line"; }
  apt_in_root reinstall-files install --reinstall ./current/prepstall_*.deb ||
    { tail -30 "$out/reinstall-files.txt" >&2; fail "the reinstall that repairs"; }
  expect_line reinstall-files "$running_line"
  expect_stat /opt/Tessaro/GenericOptions.ini "root:$data_group 660"
  [ "$(in_root dpkg-query -W -f '${db:Status-Abbrev}' prepstall)" = "ii " ] ||
    fail "prepstall is not configured after the repair"
  stamp "configure without the installation files fails with one line; a reinstall repairs it"

  # Remove, the installation folder deleted, install again: the step runs again.
  apt_in_root remove-prepstall remove prepstall || fail "removing prepstall"
  in_root test -d /opt/Tessaro || fail "remove took the installation folder"
  in_root rm -rf /opt/Tessaro
  apt_in_root install-again install ./current/prepstall_*.deb ||
    { tail -30 "$out/install-again.txt" >&2; fail "installing prepstall again"; }
  expect_line install-again "$running_line"
  expect_layout
  stamp "remove, folder deleted, install again: Prepstall ran again"

  # The layout before the data group had its own: the device group's folders and files, and no
  # record of what the step made. A configure moves all of it to the data group.
  in_root /bin/sh -c "chgrp $device_group /var/lib/Corvellan /var/lib/Corvellan/Logging \
      /var/lib/Tessaro /opt/Tessaro /opt/Tessaro/*.ini && rm -rf /var/lib/prepstall"
  as_user e2alice /bin/sh -c "echo saved >/var/lib/Corvellan/Logging/Zelvar.log &&
      chgrp $device_group /var/lib/Corvellan/Logging/Zelvar.log"
  reconfigure_in_root reconfigure-old-layout checksuite-common prepstall ||
    { cat "$out/reconfigure-old-layout.txt" >&2; fail "configure over the layout before"; }
  expect_layout
  expect_stat /var/lib/Corvellan/Logging/Zelvar.log "e2alice:$data_group 644"
  stamp "the layout before (everything the device group's) moves to the data group"

  # Purge removes what the step made, and the folder once empty.
  apt_in_root purge-prepstall purge prepstall || fail "purging prepstall"
  in_root test ! -e /opt/Tessaro || fail "purge left /opt/Tessaro"
  in_root test ! -e /var/lib/prepstall || fail "purge left /var/lib/prepstall"

  # The scanner maker's files there before: nothing of theirs is taken over or removed.
  in_root /bin/sh -c 'mkdir -m 0755 /opt/Tessaro && cd /opt/Tessaro &&
      echo maker >K300Options.ini && echo maker >GenericOptions.ini && echo maker >Maker.dll &&
      chmod 0644 *'
  apt_in_root install-maker install ./current/prepstall_*.deb ||
    { tail -30 "$out/install-maker.txt" >&2; fail "installing over the maker's files"; }
  expect_line install-maker "$not_run_line"
  expect_line install-maker "$not_made_line"
  for file in K300Options.ini GenericOptions.ini Maker.dll; do
    expect_stat "/opt/Tessaro/$file" "root:root 644"
  done
  expect_stat /opt/Tessaro "root:root 755"
  apt_in_root purge-maker purge prepstall || fail "purging over the maker's files"
  for file in K300Options.ini GenericOptions.ini Maker.dll; do
    [ "$(in_root cat "/opt/Tessaro/$file")" = maker ] || fail "purge took the maker's $file"
  done
  # One option file of the maker's: the step adds the other, and only that one is the group's
  # and goes with the purge.
  in_root rm /opt/Tessaro/GenericOptions.ini
  apt_in_root install-half install ./current/prepstall_*.deb ||
    { tail -30 "$out/install-half.txt" >&2; fail "installing over one maker's file"; }
  expect_line install-half "$running_line"
  expect_stat /opt/Tessaro/GenericOptions.ini "root:$data_group 660"
  expect_stat /opt/Tessaro/K300Options.ini "root:root 644"
  expect_stat /opt/Tessaro "root:root 755"
  apt_in_root purge-half purge prepstall || fail "purging over one maker's file"
  in_root test ! -e /opt/Tessaro/GenericOptions.ini || fail "purge left the step's option file"
  [ "$(in_root cat /opt/Tessaro/K300Options.ini)" = maker ] || fail "purge took the maker's file"
  stamp "the maker's files stay the maker's: not re-owned, not purged"

  check_udev_rule

  # Purge of everything: the shared folders go, the groups stay.
  # (apt finds a local package only while dpkg knows it.)
  local known
  known=$({ in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' $pkgs 2>/dev/null ||
    true; } | awk '$1 != "un" { print $2 }' | tr '\n' ' ')
  apt_in_root purge-all purge $known || fail "purging everything"
  for path in /var/lib/Corvellan /var/lib/Tessaro /usr/lib/udev/rules.d/60-dravik.rules; do
    in_root test ! -e "$path" || fail "$path is still there after purge"
  done
  expect_group_exists "$data_group"
  expect_group_exists "$device_group"
  stamp "purge removed the shared folders; the groups stay"
}

# The udev rule, read by the root's udev as for a device plugged in (made up by umockdev): the
# scanner gets the device group and 0660, another product of the same vendor id nothing.
check_udev_rule() {
  # No service of the root's is started (as in any chroot): udev's own daemon stays off.
  in_root /bin/sh -c 'printf "#!/bin/sh\nexit 101\n" >/usr/sbin/policy-rc.d &&
      chmod 0755 /usr/sbin/policy-rc.d'
  in_root /bin/sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q udev umockdev' \
    >"$out/apt-udev.txt" 2>&1 || { tail -20 "$out/apt-udev.txt" >&2; fail "installing udev"; }
  local product rule=/usr/lib/udev/rules.d/60-dravik.rules
  # The same rule, with a mark of its own, tells whether its matches hold for a device.
  in_root /bin/sh -c "sed 's/, MODE=.*/, ENV{DRAVIK_RULE_MATCHED}=\"1\"/' $rule \
      >/etc/udev/rules.d/61-dravik-check.rules"
  for product in "$product_id" other; do
    local id=$product
    [ "$id" = other ] && id=$(printf '%04x' $(((16#$product_id + 1) % 65536)))
    in_root /bin/sh -c "cat >/tmp/scanner.umockdev <<END
P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
N: bus/usb/001/002
E: DEVNAME=/dev/bus/usb/001/002
E: DEVTYPE=usb_device
E: DRIVER=usb
E: SUBSYSTEM=usb
E: BUSNUM=001
E: DEVNUM=002
A: idVendor=$vendor_id
A: idProduct=$id
A: busnum=1
A: devnum=2
END"
    in_root env SYSTEMD_LOG_LEVEL=debug umockdev-run -d /tmp/scanner.umockdev -- \
      udevadm test --action=add /sys/devices/pci0000:00/0000:00:14.0/usb1/1-1 \
      >"$out/udev-$product.txt" 2>&1 || { tail -20 "$out/udev-$product.txt" >&2; fail "udevadm test"; }
    grep -q "Reading rules file: $rule" "$out/udev-$product.txt" || fail "udev did not read $rule"
    if grep -i "60-dravik.rules.*\(invalid\|error\|unknown\|ignor\)" "$out/udev-$product.txt"; then
      fail "udev finds fault with $rule"
    fi
    if [ "$product" = other ]; then
      ! grep -qx 'DRAVIK_RULE_MATCHED=1' "$out/udev-$product.txt" ||
        fail "the rule matches product $id of vendor $vendor_id too"
    else
      grep -qx 'DRAVIK_RULE_MATCHED=1' "$out/udev-$product.txt" ||
        fail "the rule does not match the scanner $vendor_id:$id"
    fi
  done
  grep -qE "^SUBSYSTEM==\"usb\", ENV\{DEVTYPE\}==\"usb_device\", ATTR\{idVendor\}==\"$vendor_id\", ATTR\{idProduct\}==\"$product_id\", MODE=\"0660\", GROUP=\"$device_group\"\$" \
    <(in_root cat "$rule") || fail "the rule does not give the scanner to $device_group, mode 0660"
  in_root rm -f /etc/udev/rules.d/61-dravik-check.rules /tmp/scanner.umockdev
  stamp "udev reads the rule: the scanner $vendor_id:$product_id only, to $device_group"
}

if [ "$mode" = scripts ]; then
  scripts_cases
  stamp "all checks passed; logs in $out"
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# Installing: apt resolves the dependencies; Prepstall runs and says what it could not do.

stamp "installing the packages with apt"
in_root /bin/sh -c 'apt-get update -q' >"$out/apt-update.txt" 2>&1 || fail "apt-get update"
apt_in_root apt-install install ./current/*.deb ||
  { tail -30 "$out/apt-install.txt" >&2; fail "apt install"; }
grep -E 'prepstall|Prepstall|Error ' "$out/apt-install.txt" || true
expect_line apt-install "$running_line"
for line in "${prepstall_reports[@]}"; do
  expect_line apt-install "$line"
done
stamp "installed; Prepstall's reports are in apt's output"
expect_layout
expect_stat /usr/lib/udev/rules.d/60-dravik.rules "root:root 644"
# (No `grep -q` behind a pipe here: it ends before the writer, which then fails on SIGPIPE.)
in_root ldconfig -p | grep 'libdravik.so.1 ' >/dev/null ||
  fail "libdravik.so.1 is not in the linker's cache"
stamp "groups, folders and modes as intended"

make_users
check_groups
stamp "the groups: each member gets her groups' things only"

# ---------------------------------------------------------------------------------------------
# Per-topic checks: each a file in scripts/lib/ with one function, called here, once the
# packages are installed and the users exist (e2alice in both groups, e2bob in the data group,
# e2carol in the device group, e2eve in neither) and before any program of the suite has run, so
# that a check may come first (an outsider's object planted before a member's program starts).
# They use in_root, as_user, expect_stat, refused, allowed, fail and stamp, and leave the root as
# they found it. To add one: source its file and call its function below.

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
  "$2:$data_group "[0-7][4-7][0-7]) ;;
  *) fail "$1 is $got, expected $2:$data_group and readable by the group" ;;
  esac
}
expect_group_file "$log_file" e2alice
# The run saved the driver options (sorting, the next sequence number) as e2alice: the file is
# now hers, still the group's and still readable and writable by the group only.
expect_stat /opt/Tessaro/K300Options.ini "e2alice:$data_group 660"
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

for user in e2carol e2eve; do
  refused "$user" "read the log file" cat "$log_file"
  refused "$user" "list the log folder" ls /var/lib/Corvellan/Logging
  refused "$user" "write into the log folder" touch "/var/lib/Corvellan/Logging/$user"
  refused "$user" "read the option file" cat /opt/Tessaro/K300Options.ini
  refused "$user" "write into the option folder" touch "/opt/Tessaro/$user"
  refused "$user" "read the live channel" live_channel_probe read ZelvarLog
done
stamp "e2carol and e2eve can neither read nor change the logs, the options or the channel"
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
. "$here/scripts/lib/package-check-objects.sh" && package_check_objects "$root" e2alice e2carol e2eve "$out"

kill "$zelvarflex"
wait_for 30 "ZelvarFlex to end" gone "$zelvarflex"
. scripts/lib/package-check-files.sh && package_check_files "$root" e2bob e2alice "$out" || fail "links planted by a member in the shared folders"
. scripts/lib/package-check-sane.sh && package_check_sane

# ---------------------------------------------------------------------------------------------
# Remove keeps the shared folders and what was written there; purge removes them.

packages="checksuite-common zelvarflex zelvarflex-sane scentra libdravik1 libdravik-dev prepstall"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q $packages >"$out/apt-remove.log" 2>&1 ||
  { tail -20 "$out/apt-remove.log" >&2; fail "apt-get remove"; }
for path in /usr/bin/ZelvarFlex /usr/bin/Scentra /usr/bin/Prepstall \
  /usr/lib/x86_64-linux-gnu/libdravik.so.1 /usr/lib/udev/rules.d/60-dravik.rules; do
  in_root test ! -e "$path" || fail "$path is still there after remove"
done
expect_stat /var/lib/Corvellan/Logging "root:$data_group 2770"
expect_group_file "$log_file" e2alice
expect_stat /var/lib/Tessaro "root:$data_group 2770"
expect_stat /opt/Tessaro/K300Options.ini "e2alice:$data_group 660"
stamp "remove kept the shared folders, the logs and the options"

# Purged are the packages dpkg still knows after the remove: those with a postrm to run (the
# others are gone for good, and apt cannot find a local package any more).
left=$({ in_root dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' $packages 2>/dev/null || true; } |
  awk '$1 == "rc" { print $2 }' | tr '\n' ' ')
echo "package-check: left for the purge: $left"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $left >"$out/apt-purge.log" 2>&1 ||
  { tail -20 "$out/apt-purge.log" >&2; fail "apt-get purge"; }
for path in /var/lib/Corvellan /var/lib/Tessaro /opt/Tessaro /var/lib/prepstall; do
  in_root test ! -e "$path" || fail "$path is still there after purge"
done
expect_group_exists "$data_group"
expect_group_exists "$device_group"
[ -z "$({ in_root dpkg-query -W -f '${db:Status-Abbrev}${Package}\n' $packages 2>/dev/null ||
  true; } | grep -v '^un')" ] || fail "packages are left after purge"
stamp "purge removed the shared folders; the groups stay"

if [ ${#channel_failures[@]} -gt 0 ]; then
  printf 'package-check: FAILED: [shared channel] %s\n' "${channel_failures[@]}" >&2
  exit 1
fi
stamp "all checks passed; screenshots and logs in $out"
