# Sourced by scripts/package-check.sh: one member of the workstation's group turns the shared
# folders against another. In each shared folder the planter puts, under the names of the files
# the other member's programs use, a symbolic link to one of the victim's own files and a hard
# link (a second name) of another; then the victim's ZelvarFlex and Scentra run. Each program
# must refuse every planted name with a report that names the file, whose it is and why, write
# nothing through it and leave it where it is.
#
#   package_check_files ROOT PLANTER VICTIM OUT
#     ROOT     the installed Debian root, its /proc, /dev and /dev/shm mounted, the packages in
#     PLANTER  a member of the group that owns the data folders
#     VICTIM   another member; ZelvarFlex and Scentra run as this user
#     OUT      a folder for the programs' output (files-*.txt)
#
# Needs root. Puts every file and folder back as it found it. Returns 1 after saying what failed.

pcf_root=""
pcf_out=""
pcf_failures=0

pcf_say() { echo "package-check-files: $1"; }
pcf_fail() {
  echo "package-check-files: FAILED: $1" >&2
  pcf_failures=$((pcf_failures + 1))
}

# Runs COMMAND in the root as USER with a clean environment, windows offscreen.
pcf_as() { # user command...
  local user=$1
  shift
  chroot "$pcf_root" /usr/bin/setpriv --reuid="$user" --regid="$user" --init-groups \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME="/home/$user" \
    USER="$user" QT_QPA_PLATFORM=offscreen "$@"
}

# Owner, inode and checksum: what must not change.
pcf_state() { # path-in-root
  local path=$pcf_root$1
  if [ -L "$path" ]; then
    stat -c '%U %i link' "$path"
  elif [ -f "$path" ]; then
    echo "$(stat -c '%U %i' "$path") $(sha256sum <"$path" | cut -d' ' -f1)"
  else
    echo "missing"
  fi
}

pcf_descendants() { # pid: the process and everything below it
  local child
  echo "$1"
  for child in $(pgrep -P "$1" || true); do
    pcf_descendants "$child"
  done
}

# Runs PROGRAM as USER until its output holds every expected line (each given as a prefix and a
# part that must follow on the same line) or 90 s have passed, then ends it.
pcf_run_until() { # user program output prefix part [prefix part ...]
  local user=$1 program=$2 output=$3
  shift 3
  pcf_as "$user" "$program" >"$output" 2>&1 &
  local pid=$! missing end i
  end=$(($(date +%s) + 90))
  while :; do
    missing=""
    for ((i = 1; i < $#; i += 2)); do
      # (No grep -q behind a pipe: under pipefail the writer's SIGPIPE would fail the test.)
      if ! grep -F -- "${!i}" "$output" 2>/dev/null | grep -F -- "${@:i+1:1}" >/dev/null; then
        missing="${!i} ... ${*:i+1:1}"
        break
      fi
    done
    if [ -z "$missing" ] || [ "$(date +%s)" -ge "$end" ] || ! kill -0 "$pid" 2>/dev/null; then
      break
    fi
    sleep 0.5
  done
  local -a pids
  mapfile -t pids < <(pcf_descendants "$pid")
  kill "${pids[@]}" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -z "$missing" ] || pcf_fail "$program as $user never said: $missing (see $output)"
}

# Planted names and what each was when planted; the report lines the next run must give.
declare -A pcf_planted=()
pcf_expected=()
pcf_planter=""
pcf_victim=""
pcf_private=""
pcf_notes=""

# The planter puts a symbolic link to the victim's private file (link) or a second name of the
# victim's notes (hardlink) at AT; the program must then say PREFIX AT: refused, whose, and why.
pcf_plant() { # kind at prefix
  local kind=$1 at=$2 prefix=$3 owner=$pcf_planter reason="it is a symbolic link"
  local -a how=(ln -s "$pcf_private" "$at")
  if [ "$kind" = hardlink ]; then
    # (Its count of names grows with each name given to it at the same time.)
    owner=$pcf_victim reason="names (hard links)"
    how=(ln "$pcf_notes" "$at")
  fi
  pcf_as "$pcf_planter" "${how[@]}" || {
    pcf_fail "$pcf_planter could not plant a $kind at $at"
    return 0
  }
  pcf_planted[$at]=$(pcf_state "$at")
  pcf_expected+=("$prefix $at: refused, owner $owner (uid " "$reason")
}

# Each planted name is as it was planted (never replaced, never written through); then it goes.
pcf_take_back() { # at...
  local at
  for at in "$@"; do
    [ -n "${pcf_planted[$at]+set}" ] || continue
    [ "$(pcf_state "$at")" = "${pcf_planted[$at]}" ] || pcf_fail "$at was replaced or changed"
    rm -f "$pcf_root$at"
    unset "pcf_planted[$at]"
  done
}

package_check_files() {
  pcf_root=$1
  pcf_out=$4
  pcf_failures=0
  local planter=$2 victim=$3
  pcf_planter=$planter
  pcf_victim=$victim
  local logging=/var/lib/Corvellan/Logging opt=/opt/Tessaro data=/var/lib/Tessaro
  local corvellan=/var/lib/Corvellan
  local group
  group=$(chroot "$pcf_root" stat -c %G "$logging")
  pcf_say "$planter plants links for $victim in the folders of $group"

  # The victim's own files: a private one in her home, and one of hers that every member may
  # write (so the kernel lets the planter give it a second name).
  local private=/home/$victim/.profile notes=$corvellan/notes-of-$victim
  pcf_private=$private
  pcf_notes=$notes
  pcf_as "$victim" sh -c "umask 077 && echo 'private to $victim' >>'$private'" ||
    { pcf_fail "$victim cannot write $private"; return 1; }
  pcf_as "$victim" sh -c "echo 'notes of $victim' >'$notes' && chmod 0660 '$notes'" ||
    { pcf_fail "$victim cannot make $notes"; return 1; }
  local private_before notes_before
  private_before=$(pcf_state "$private")
  notes_before=$(pcf_state "$notes")

  # The files as the installation and the capture left them, moved aside meanwhile.
  local saved=$pcf_root/.package-check-files
  mkdir -p "$saved"
  local name
  for name in $logging/Zelvar.log $logging/IQA.log $logging/ScentraPreferences.ini \
    $opt/K300Options.ini $opt/GenericOptions.ini $data/K300Options.ini $data/GenericOptions.ini; do
    if [ -e "$pcf_root$name" ] || [ -L "$pcf_root$name" ]; then
      mkdir -p "$saved$(dirname "$name")"
      mv "$pcf_root$name" "$saved$name"
    fi
  done

  local round kind other
  for round in 1 2; do
    # Each name gets a link in one round and a second name in the other.
    if [ $round = 1 ]; then kind=link other=hardlink; else kind=hardlink other=link; fi
    # The log folder: the control's two logs; the option files in the installation folder.
    pcf_expected=()
    pcf_plant $kind $logging/Zelvar.log "Cannot open the log file"
    pcf_plant $other $logging/IQA.log "Cannot open the log file"
    pcf_plant $kind $opt/K300Options.ini "Cannot read the option file"
    pcf_plant $other $opt/GenericOptions.ini "Cannot read the option file"
    pcf_run_until "$victim" ZelvarFlex "$pcf_out/files-zelvarflex-$round.txt" "${pcf_expected[@]}"
    pcf_take_back $opt/K300Options.ini $opt/GenericOptions.ini

    # The viewer's preferences, beside the logs.
    pcf_expected=()
    pcf_plant $kind $logging/ScentraPreferences.ini "Cannot read the preferences file"
    pcf_run_until "$victim" Scentra "$pcf_out/files-scentra-$round.txt" "${pcf_expected[@]}"

    # The option files' data folder, which ZelvarFlex seeds when the installation folder lacks
    # them (as now).
    pcf_expected=()
    pcf_plant $kind $data/K300Options.ini "Cannot create the option file"
    pcf_plant $other $data/GenericOptions.ini "Cannot create the option file"
    pcf_run_until "$victim" ZelvarFlex "$pcf_out/files-zelvarflex-seed-$round.txt" \
      "${pcf_expected[@]}"
    pcf_take_back "${!pcf_planted[@]}"
  done

  # The data folder itself: the planter swaps the log folder for one of his own (the parent is
  # the group's and has no sticky bit), with a link in it under the log's name.
  local aside=$corvellan/.Logging-aside
  mv "$pcf_root$logging" "$pcf_root$aside"
  if pcf_as "$planter" mkdir "$logging"; then
    pcf_expected=()
    pcf_plant link $logging/Zelvar.log "Cannot open the log file"
    pcf_run_until "$victim" ZelvarFlex "$pcf_out/files-zelvarflex-folder.txt" \
      "${pcf_expected[@]}"
    pcf_take_back $logging/Zelvar.log
  else
    pcf_fail "$planter could not swap the log folder"
  fi
  rm -rf "$pcf_root$logging"
  mv "$pcf_root$aside" "$pcf_root$logging"

  # Nothing of the victim's was written through, and everything is back.
  [ "$(pcf_state "$private")" = "$private_before" ] || pcf_fail "$private was written through"
  [ "$(pcf_state "$notes")" = "$notes_before" ] || pcf_fail "$notes was written through"
  rm -f "$pcf_root$notes"
  # What the programs made meanwhile (a log in the swapped folder's place) goes; the files as
  # they were come back.
  rm -f "$pcf_root$logging/Zelvar.log" "$pcf_root$logging/IQA.log" \
    "$pcf_root$logging/ScentraPreferences.ini"
  for name in $(cd "$saved" && find . -type f -o -type l | sed 's/^\.//'); do
    mv "$saved$name" "$pcf_root$name"
  done
  rm -rf "$saved"

  if [ "$pcf_failures" -gt 0 ]; then
    return 1
  fi
  pcf_say "links and second names planted by $planter in $corvellan, $logging, $opt and $data were refused by $victim's ZelvarFlex and Scentra and left alone; nothing was written through"
}
