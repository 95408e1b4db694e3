#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`: clang, libFuzzer, ASan + UBSan) and runs each one
# briefly over its committed seed corpus, fuzz/<area>/corpus/<target>/. Any crash, leak, time-out
# or sanitizer report fails the run; the input that caused it is kept under build/fuzz/findings/.
#   FUZZ_SECONDS   time per target (default 15; CI, .ci/run, gives each 60)
#   scripts/fuzz.sh [target ...]   only these targets
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-15}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers -j "$(nproc)"

findings=build/fuzz/findings
mkdir -p "$findings"
failed=()
ran=0
for area_dir in fuzz/*/; do
  area=$(basename "$area_dir")
  [ -f "$area_dir/CMakeLists.txt" ] || continue
  for exe in build/fuzz/fuzz/"$area"/*; do
    [ -f "$exe" ] && [ -x "$exe" ] || continue
    target=$(basename "$exe")
    if [ $# -gt 0 ] && [[ ! " $* " =~ " $target " ]]; then
      continue
    fi
    seeds="$area_dir/corpus/$target"
    work=$(mktemp -d)
    args=("$work")
    [ -d "$seeds" ] && args+=("$seeds")
    echo "fuzz: $area/$target for ${seconds}s"
    if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" "${args[@]}" >"$work.log" 2>&1; then
      grep -E '^stat::number_of_executed_units' "$work.log" | sed "s/^/fuzz: $target /" || true
    else
      echo "fuzz: $target FAILED; last lines of its output:"
      tail -n 40 "$work.log"
      failed+=("$target")
    fi
    ran=$((ran + 1))
    rm -rf "$work" "$work.log"
  done
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} of $ran targets failed: ${failed[*]} (inputs in $findings)"
  exit 1
fi
echo "fuzz: $ran targets ran clean"
