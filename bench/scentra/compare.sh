#!/usr/bin/env bash
# The viewer against glogg and lnav, side by side in one run, on generated logs (default
# 1,000,000, 5,000,000 and 20,000,000 lines; gen_log.py), each plain and with one line made 1,000
# characters longer (`LINES-long`):
#   Scentra  scentra_viewer_bench: File > Open Log until the grid is filled and idle, a filter
#            pass (uncheck and check again "Application"), a search for a text only the oldest
#            entry holds, a refresh after the file grew by 1,000 lines (and its peak memory
#            against what the open left resident), a paint of the grid and Down keys with only
#            the top five rows shown, the peak memory (VmHWM) above the process's own before the
#            log (base_kb), and the longest stall of the event loop during each (with how much of
#            it the process ran and how long it waited for a processor); its window on the same
#            Xvfb display as glogg's.
#   glogg    `glogg -m -n -dddd FILE`: indexing time from its own log ("loadFile" to
#            "indexingFinished: 1, found N lines"), its peak memory once indexed, then the same
#            1,000 lines appended: the time of its update from its own log ("New data on disk"
#            to the next "indexingFinished") and its peak memory after it.
#   lnav     headless `lnav -n -q FILE` (load), with `-c '/TEXT'` (search) and with
#            `-c ':filter-in TEXT'` (filter-in), wall time. (Headless, lnav reads a file once: it
#            has no refresh to time.)
#   wc -l    `wc -l FILE`, wall time: reading the file from the page cache and counting its lines.
#   live     `scentra_viewer_bench --live`: a live channel of 5,000 entries, Refresh while the
#            writer holds the channel's semaphore, and with it free (once per run, after the logs).
# Every figure is the median of RUNS runs (default 3), the files in the page cache, and the runs
# of the programs, on the plain log and on the long-line one, interleaved so that load from
# elsewhere on the machine hits all alike. The lines appended for a refresh are cut off again.
# The targets: fill within half of glogg's indexing, filter and search within a quarter of
# lnav's, peak memory within base + 1.1 x the file's size + 16 bytes per entry, a refresh of a
# grown log within 50 ms with no stall above 20 ms and a peak within 1.1 x what the open left, a
# paint with five rows shown under 5 ms, no stall above 50 ms (also in a live snapshot whose
# writer holds the semaphore), and the long-line log within 5 % of the plain one's memory and
# fill time.
#   bench/scentra/compare.sh [lines ...]       (20,000,000 lines take 1.3 GB per file)
#   VIEWER=path/to/scentra_viewer_bench ...    (another build of the bench, e.g. older code)
#   LNAV=0 ...                                 (without lnav, which takes long at 20M lines)
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-3}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 5000000 20000000)
marker=oldest-entry-marker

for tool in glogg lnav Xvfb /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "compare: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

viewer=${VIEWER:-}
if [ -z "$viewer" ]; then
  cmake --preset bench >/dev/null
  cmake --build build/bench --target scentra_viewer_bench -j "$(nproc)" >/dev/null
  viewer=build/bench/bench/scentra/scentra_viewer_bench
fi
use_lnav=${LNAV:-1}
data=build/bench/scentra-data
mkdir -p "$data"
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One X server for both windowed programs.
exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
export XDG_RUNTIME_DIR=$work

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
ms_of() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
# glogg's clock in its debug lines: "- HH:MM:SS.mmm DEBUG ..."; the Nth line that matches.
stamp_ms() {
  awk -v pat="$1" -v nth="${2:-1}" '$0 ~ pat && ++n == nth {
    split($2, t, /[:.]/); print ((t[1]*60 + t[2])*60 + t[3])*1000 + t[4]; exit }'
}

# 1,000 lines in the log's format, appended for the refresh (cut off again after each run).
grow=$work/grow.log
/usr/bin/python3 bench/scentra/gen_log.py 1000 "$grow"

glogg_run() {  # prints "<indexing ms> <peak kB> <update ms> <peak kB after the update>"
  local log=$work/glogg.log bytes
  bytes=$(stat -c %s "$1")
  : >"$log"
  HOME=$work glogg -m -n -dddd "$1" >"$log" 2>&1 &
  local pid=$! peak= grown=
  for _ in $(seq 600); do
    grep -q "indexingFinished: 1" "$log" && break
    sleep 0.05
  done
  sleep 0.2
  peak=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
  cat "$grow" >>"$1"
  for _ in $(seq 200); do
    [ "$(grep -c "indexingFinished: 1" "$log")" -ge 2 ] && break
    sleep 0.05
  done
  sleep 0.2
  grown=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  truncate -s "$bytes" "$1"
  local from to changed updated
  from=$(stamp_ms "DEBUG.*loadFile \\(" <"$log")
  to=$(stamp_ms "indexingFinished: 1" <"$log")
  changed=$(stamp_ms "New data on disk" <"$log")
  updated=$(stamp_ms "indexingFinished: 1" 2 <"$log")
  echo "$(( to - from )) $peak $(( ${updated:-0} - ${changed:-0} )) $grown"
}

printf '%-14s %-34s %10s %10s %s\n' log measure Scentra peer target
for lines in "${sizes[@]}"; do
  # The plain log and the long-line one take turns within every run, so that the comparison of
  # the two meets the same load from the rest of the machine.
  for variant in plain long; do
    name=$lines; flags=()
    if [ "$variant" = long ]; then name=$lines-long; flags=(--long-line); fi
    file=$data/log-$name.log
    [ -s "$file" ] || /usr/bin/python3 bench/scentra/gen_log.py "$lines" "$file" "${flags[@]}"
    : >"$work/ours-$variant"; : >"$work/glogg-$variant"; : >"$work/lnav-$variant"
    : >"$work/wc-$variant"
  done
  for _ in $(seq "$runs"); do
    for variant in plain long; do
      name=$lines; [ "$variant" = plain ] || name=$lines-long
      file=$data/log-$name.log
      bytes=$(stat -c %s "$file")
      cat "$file" >/dev/null  # into the page cache
      echo "$(ms_of wc -l "$file")" >>"$work/wc-$variant"
      "$viewer" "$file" 2>/dev/null | tail -n1 >>"$work/ours-$variant" || true
      truncate -s "$bytes" "$file"  # should the bench have left its lines
      glogg_run "$file" >>"$work/glogg-$variant"
      if [ "$use_lnav" = 1 ]; then
        echo "$(ms_of lnav -n -q "$file") $(ms_of lnav -n -q -c "/$marker" "$file")" \
             "$(ms_of lnav -n -q -c ":filter-in $marker" "$file")" >>"$work/lnav-$variant"
      else
        echo "0 0 0" >>"$work/lnav-$variant"
      fi
    done
  done
  for variant in plain long; do
  name=$lines; [ "$variant" = plain ] || name=$lines-long
  file=$data/log-$name.log
  bytes=$(stat -c %s "$file")
  ours() { field "$1" <"$work/ours-$variant" | median; }
  fill=$(ours fill_ms); filter=$(ours filter_ms); search=$(ours search_ms)
  peak=$(ours peak_kb); base=$(ours base_kb); rows=$(ours rows)
  g_index=$(awk '{ print $1 }' "$work/glogg-$variant" | median)
  g_peak=$(awk '{ print $2 }' "$work/glogg-$variant" | median)
  g_update=$(awk '{ print $3 }' "$work/glogg-$variant" | median)
  g_grown=$(awk '{ print $4 }' "$work/glogg-$variant" | median)
  wc_ms=$(median <"$work/wc-$variant")
  l_load=$(awk '{ print $1 }' "$work/lnav-$variant" | median)
  l_search=$(awk '{ print $2 }' "$work/lnav-$variant" | median)
  l_filter=$(awk '{ print $3 }' "$work/lnav-$variant" | median)
  verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
  row() { printf '%-14s %-34s %10s %10s %s\n' "$name" "$@"; }
  # Memory above the process's own, in MB, and what the target allows for this file.
  above=$(( (peak - base) / 1024 ))
  allowed=$(awk "BEGIN { printf \"%d\", (1.1 * $bytes + 16 * $rows) / 1048576 }")
  ratio() { awk "BEGIN { if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"-\" }"; }
  row "rows shown" "$rows" "" ""
  row "open to filled, ms (glogg index)" "$fill" "$g_index" \
    "<= 0.5x: $(verdict "$fill <= 0.5 * $g_index") ($(ratio "$fill" "$g_index")x)"
  row "open to filled, ms (wc -l)" "$fill" "$wc_ms" "ratio $(ratio "$fill" "$wc_ms")"
  row "processor time of the open, ms" "$(ours fill_cpu_ms)" "" ""
  if [ "$use_lnav" = 1 ]; then
    row "filter pass off+on, ms (lnav)" "$filter" "$l_filter" \
      "<= 1/4: $(verdict "$filter * 4 <= $l_filter")"
    row "search oldest entry, ms (lnav)" "$search" "$l_search" \
      "<= 1/4: $(verdict "$search * 4 <= $l_search")"
    row "lnav load only, ms" "" "$l_load" ""
  else
    row "filter pass off+on, ms" "$filter" "" ""
    row "search oldest entry, ms" "$search" "" ""
  fi
  row "peak memory above base, MB" "$above" "" \
    "<= 1.1 x file + 16 B/entry ($allowed): $(verdict "$above <= $allowed")"
  row "peak memory, MB (glogg)" "$(( peak / 1024 ))" "$(( g_peak / 1024 ))" ""
  refresh=$(ours refresh_ms); refresh_stall=$(ours refresh_stall_ms)
  row "refresh, +1,000 lines, ms (glogg)" "$refresh" "$g_update" \
    "<= 50: $(verdict "$refresh <= 50")"
  row "longest stall in refresh, ms" "$refresh_stall" "" "<= 20: $(verdict "$refresh_stall <= 20")"
  row "  of it ran / waited, ms" "$(ours refresh_stall_ran_ms)" "$(ours refresh_stall_waited_ms)" ""
  # Memory above base after the open (resident before the refresh) and at the refresh's peak.
  after_open=$(( ($(ours refresh_before_kb) - base) / 1024 ))
  during=$(( ($(ours refresh_peak_kb) - base) / 1024 ))
  row "peak in refresh / after open, MB" "$during" "$after_open" \
    "<= 1.1x: $(verdict "$during <= 1.1 * $after_open")"
  row "peak after update, MB (glogg)" "" "$(( g_grown / 1024 ))" ""
  paint=$(ours paint_top5_ms)
  row "paint, top 5 rows shown, ms" "$paint" "" "< 5: $(verdict "$paint < 5")"
  row "Down key, top 5 rows shown, ms" "$(ours down_top5_max_ms)" "" ""
  for what in fill filter search; do
    stall=$(ours "${what}_stall_ms")
    row "longest stall in $what, ms" "$stall" "" "<= 50: $(verdict "$stall <= 50")"
    row "  of it ran / waited, ms" "$(ours "${what}_stall_ran_ms")" \
      "$(ours "${what}_stall_waited_ms")" ""
  done
  if [ "$variant" = plain ]; then
    plain_fill=$fill; plain_above=$above
  else
    row "memory vs plain" "$above" "$plain_above" \
      "<= 1.05x: $(verdict "$above <= 1.05 * $plain_above")"
    row "fill vs plain, ms" "$fill" "$plain_fill" \
      "<= 1.05x: $(verdict "$fill <= 1.05 * $plain_fill")"
  fi
  done
done

# A live snapshot while the writer holds the channel's semaphore, and with it free.
: >"$work/live"
for _ in $(seq "$runs"); do
  "$viewer" --live 2>/dev/null | tail -n1 >>"$work/live" || true
done
live() { field "$1" <"$work/live" | median; }
lrow() { printf '%-14s %-34s %10s %10s %s\n' live "$@"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo MISSED; fi; }
lrow "rows shown" "$(live live_rows)" "" ""
lrow "refresh, semaphore held, ms" "$(live live_held_ms)" "" ""
held_stall=$(live live_held_stall_ms)
lrow "longest stall, semaphore held, ms" "$held_stall" "" "<= 50: $(verdict "$held_stall <= 50")"
lrow "refresh, semaphore free, ms" "$(live live_ms)" "" ""
lrow "longest stall, semaphore free, ms" "$(live live_stall_ms)" "" ""
