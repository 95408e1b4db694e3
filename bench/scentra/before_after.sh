#!/usr/bin/env bash
# The viewer bench of this tree against another build of it (older code), in turn on the same
# logs, so that both meet the same load from the rest of the machine:
#   bench/scentra/before_after.sh OTHER_BENCH [lines ...]     (default 1,000,000 lines)
# OTHER_BENCH is a scentra_viewer_bench built from other code, e.g. from a worktree of an older
# commit with this tree's bench/scentra/ViewerBench.cpp copied in. Prints the median of RUNS runs
# (default 3) of each figure, this tree's after the other's. Logs come from gen_log.py, under
# build/bench/scentra-data/ (as compare.sh makes them).
set -euo pipefail
cd "$(dirname "$0")/../.."

other=${1:?usage: before_after.sh OTHER_BENCH [lines ...]}
shift
runs=${RUNS:-3}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000)
command -v Xvfb >/dev/null || { echo "before_after: Xvfb is missing (scripts/setup.sh)" >&2; exit 1; }

cmake --preset bench >/dev/null
cmake --build build/bench --target scentra_viewer_bench -j "$(nproc)" >/dev/null
ours=build/bench/bench/scentra/scentra_viewer_bench
data=build/bench/scentra-data
mkdir -p "$data"
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
export XDG_RUNTIME_DIR=$work

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
figures=(fill_ms fill_cpu_ms fill_stall_ms filter_ms filter_stall_ms search_ms search_stall_ms
         refresh_ms refresh_cpu_ms refresh_stall_ms paint_top5_ms down_top5_max_ms base_kb
         fill_peak_kb refresh_before_kb refresh_peak_kb)
for lines in "${sizes[@]}"; do
  file=$data/log-$lines.log
  [ -s "$file" ] || /usr/bin/python3 bench/scentra/gen_log.py "$lines" "$file"
  bytes=$(stat -c %s "$file")
  : >"$work/before"; : >"$work/after"
  for _ in $(seq "$runs"); do
    for side in before after; do
      bench=$ours; [ "$side" = after ] || bench=$other
      cat "$file" >/dev/null
      "$bench" "$file" 2>/dev/null | tail -n1 >>"$work/$side" || true
      truncate -s "$bytes" "$file"
    done
  done
  printf '%-10s %-20s %12s %12s\n' lines figure before after
  for f in "${figures[@]}"; do
    printf '%-10s %-20s %12s %12s\n' "$lines" "$f" "$(field "$f" <"$work/before" | median)" \
      "$(field "$f" <"$work/after" | median)"
  done
done
