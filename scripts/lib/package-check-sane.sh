# The SANE control's part of scripts/package-check.sh (sourced there once the packages are
# installed in the bare root and e2alice's capture on the simulated scanner is done; uses its
# helpers: in_root, as_user, descendants, wait_for, window_of, has_window, focus, gone, fail, stamp).
#
# e2alice, an ordinary member of the group, captures on SANE's test backend through the
# zelvarflex-sane package: the administrator chooses the SANE control in
# /etc/checksuite/zelvarflex.conf, e2alice's SANE configuration enables the test backend alone,
# and a run of its feeder's ten pages must end with ten items in the log.

# Whether the control's log in the root has a line with TEXT (in_root is a function of the
# script: a `sh -c` run by wait_for would not know it).
pcs_logged() { in_root grep -q -- "$1" /var/lib/Corvellan/Logging/Zelvar.log; }

package_check_sane() {
  local conf=/etc/checksuite/zelvarflex.conf
  local sane_log=/var/lib/Corvellan/Logging/Zelvar.log
  in_root test -e /usr/lib/x86_64-linux-gnu/checksuite/controls/zelvar-sane.so ||
    fail "the SANE control's plug-in is not installed"
  in_root dpkg-query -W -f '${Depends}\n' zelvarflex-sane | grep libsane1 >/dev/null ||
    fail "zelvarflex-sane does not depend on libsane1"
  in_root dpkg-query -W -f '${Conffiles}\n' zelvarflex | grep "$conf" >/dev/null ||
    fail "$conf is not a conffile of zelvarflex"

  # The administrator's choice; the original is put back afterwards.
  in_root cp "$conf" "$conf.orig"
  in_root sh -c "echo 'Control = {3D8A5C21-7E64-4F0B-9A1D-2C5E8B7F4A63}' >>$conf"
  # e2alice's own SANE configuration: the test backend alone.
  in_root sh -c 'mkdir -p /home/e2alice/sane.d && echo test >/home/e2alice/sane.d/dll.conf &&
      cp /etc/sane.d/test.conf /home/e2alice/sane.d/ && chown -R e2alice /home/e2alice/sane.d'
  # The control's options as the installation seeds them, with a check-sized page and the grid in
  # their [Device] section (a second section of that name would be read by nobody).
  in_root sh -c 'cp /usr/share/checksuite/sane/SaneOptions.ini /usr/share/checksuite/sane/SaneGenericOptions.ini /var/lib/Tessaro/ &&
      sed -i "/^\[Device\]\$/a br-x=180\nbr-y=80\ntest-picture=Grid" /var/lib/Tessaro/SaneOptions.ini &&
      chgrp '"$data_group"' /var/lib/Tessaro/Sane*.ini && chmod 0660 /var/lib/Tessaro/Sane*.ini'
  local before
  before=$(in_root sh -c "grep -c 'status 2 pocket 1' $sane_log" || true)

  # scanimage is only suggested by the package; the administrator lists scanners with it.
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q sane-utils >"$out/apt-sane-utils.log" 2>&1 ||
    fail "apt-get install sane-utils"
  as_user e2alice env SANE_CONFIG_DIR=/home/e2alice/sane.d scanimage -L >"$out/sane-scanimage-L.txt" 2>&1 ||
    fail "scanimage -L fails for e2alice"
  grep "test:0" "$out/sane-scanimage-L.txt" >/dev/null || fail "scanimage -L lists no test:0"

  as_user e2alice env SANE_CONFIG_DIR=/home/e2alice/sane.d ZelvarFlex >"$out/zelvarflex-sane.out" 2>&1 &
  local shell=$! pid sane_zelvarflex=""
  started+=("$shell")
  for _ in $(seq 300); do
    for pid in $(descendants "$shell"); do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = ZelvarFlex ] && sane_zelvarflex=$pid
    done
    [ -n "$sane_zelvarflex" ] && break
    sleep 0.1
  done
  [ -n "$sane_zelvarflex" ] || fail "ZelvarFlex on the SANE control did not start"
  started+=("$sane_zelvarflex")
  wait_for 60 "ZelvarFlex on the SANE control" has_window '^Zelvar Flex Application$'
  wait_for 60 "the test scanner to open" pcs_logged 'Scanner test:0'
  local capture
  capture=$(window_of '^Zelvar Flex Application$')
  for attempt in 1 2 3; do
    sleep 1
    focus "$capture"
    xdotool key alt+f
    sleep 1
    xdotool key Return
    sleep 3
    pcs_logged 'Feeding ended' && break
    echo "package-check: Start Feeding on the SANE control not taken (attempt $attempt)"
  done
  wait_for 120 "the test scanner's feeder to run empty" pcs_logged 'Feeding ended: the feeder ran empty'
  import -window root "$out/4-zelvarflex-sane-e2alice.png"
  local after
  after=$(in_root sh -c "grep -c 'status 2 pocket 1' $sane_log")
  [ $((after - before)) -eq 10 ] || fail "the SANE run gave $((after - before)) items, not 10"
  in_root grep 'reads no MICR line' "$sane_log" >/dev/null || fail "the SANE run did not say the MICR line is empty"
  kill "$sane_zelvarflex"
  wait_for 30 "ZelvarFlex on the SANE control to end" gone "$sane_zelvarflex"
  in_root mv "$conf.orig" "$conf"
  stamp "e2alice captured the test scanner's ten pages through the SANE control"
}
