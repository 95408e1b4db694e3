#!/usr/bin/env bash
# Scentra core against its peers, side by side in one run:
#  1. LoadLogFile plus the field split of every entry, against `grep -c` of a common word (the
#     scan floor; its output goes to a pipe, since GNU grep stops at the first match when its
#     output is /dev/null), `wc -l` (the reading floor) and lnav's headless load, on generated logs of 10,000, 1,000,000 and
#     5,000,000 lines in the control's format; with the loader's peak memory, what the packed
#     ring holds, and N x L plus the file's size (what a ring of slots of the longest line took).
#  2. One message with a 20 MB attachment to aiosmtpd (size limit raised) and to a raw sink that
#     only reads and discards, against curl's upload of the same text to the same servers.
# Every figure is the median of RUNS runs (default 5) with the files in the page cache.
#   bench/logviewer/compare.sh [lines ...]     (default: 10000 1000000 5000000)
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-5}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 1000000 5000000)

cmake --preset bench >/dev/null
cmake --build build/bench --target scentra_load_bench scentra_smtp_bench -j "$(nproc)" >/dev/null
load_bench=build/bench/bench/logviewer/scentra_load_bench
smtp_bench=build/bench/bench/logviewer/scentra_smtp_bench
data=build/bench/logviewer-data
mkdir -p "$data"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Wall time of a command in milliseconds.
ms_of() {
  local start end
  start=$(date +%s%N)
  if ! "$@" >/dev/null 2>&1; then
    echo "compare: failed: $*" >&2
    return 1
  fi
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
count_word() { grep -c Scanner "$1" | cat; }
count_lines() { wc -l "$1" >/dev/null; }
lnav_load() { lnav -n "$1" >/dev/null; }

echo "== LoadLogFile + field split (median of $runs runs, ms; memory in MB)"
printf '%10s %9s %9s %9s %9s %10s %8s %10s %10s %12s %10s\n' lines scentra 'grep -c' 'wc -l' \
  lnav 'x grep' 'x wc' 'peak MB' 'held MB' 'NxL+file MB' 'x NxL+file'
for n in "${sizes[@]}"; do
  file="$data/control-$n.log"
  [ -f "$file" ] || /usr/bin/python3 bench/logviewer/gen_log.py "$n" "$file"
  cat "$file" >/dev/null
  ours=() rss=0 ring=0 held=0 bytes=0
  for _ in $(seq "$runs"); do
    line=$("$load_bench" "$file")
    ours+=("$(sed -E 's/.*ms=([0-9.]+).*/\1/' <<<"$line")")
    rss=$(sed -E 's/.*maxrss_kb=([0-9]+).*/\1/' <<<"$line")
    ring=$(sed -E 's/.*ring_bytes=([0-9]+).*/\1/' <<<"$line")
    held=$(sed -E 's/.*storage_bytes=([0-9]+).*/\1/' <<<"$line")
    bytes=$(sed -E 's/.*file_bytes=([0-9]+).*/\1/' <<<"$line")
  done
  ours_ms=$(printf '%s\n' "${ours[@]}" | median)
  grep_ms=$(for _ in $(seq "$runs"); do ms_of count_word "$file"; done | median)
  wc_ms=$(for _ in $(seq "$runs"); do ms_of count_lines "$file"; done | median)
  lnav_ms=$(for _ in $(seq "$runs"); do ms_of lnav_load "$file"; done | median)
  awk -v n="$n" -v o="$ours_ms" -v g="$grep_ms" -v w="$wc_ms" -v l="$lnav_ms" -v r="$rss" \
      -v ring="$ring" -v h="$held" -v b="$bytes" 'BEGIN {
        limit = (ring + b) / 1048576
        printf "%10d %9.0f %9.0f %9.0f %9.0f %10.2f %8.2f %10.1f %10.1f %12.1f %10.2f\n", n, o, g,
               w, l, (g > 0 ? o / g : 0), (w > 0 ? o / w : 0), r / 1024, h / 1048576, limit,
               (r / 1024) / limit }'
done

echo
echo "== One message with a 20 MB attachment (median of $runs runs, ms)"
attachment="$data/attachment-20MB.log"
if [ ! -f "$attachment" ]; then
  [ -f "$data/control-1000000.log" ] || /usr/bin/python3 bench/logviewer/gen_log.py 1000000 "$data/control-1000000.log"
  head -c 20000000 "$data/control-1000000.log" >"$attachment"
fi
servers=logviewer/tests/smtp_servers.py
printf '%18s %9s %9s %10s\n' server scentra curl 'x curl'
for mode in aiosmtpd-discard sink; do
  coproc SERVER { exec /usr/bin/python3 "$servers" "$mode"; }
  read -r _ port <&"${SERVER[0]}"
  curl_upload() {
    curl -s "smtp://127.0.0.1:$port" --mail-from me@bank.com --mail-rcpt support@maker.com \
         --upload-file "$attachment"
  }
  ours_ms=$(for _ in $(seq "$runs"); do ms_of "$smtp_bench" 127.0.0.1 "$port" "$attachment"; done | median)
  curl_ms=$(for _ in $(seq "$runs"); do ms_of curl_upload; done | median)
  echo stop >&"${SERVER[1]}"
  wait "$SERVER_PID" 2>/dev/null || true
  awk -v m="$mode" -v o="$ours_ms" -v c="$curl_ms" \
      'BEGIN { printf "%18s %9.0f %9.0f %10.2f\n", m, o, c, (c > 0 ? o / c : 0) }'
done
