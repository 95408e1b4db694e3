#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. Ends with CTest's summary.
# Extra arguments go to ctest (for example: scripts/test.sh -L unit, or -R ProfileRead).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)
cmake --preset default
cmake --build --preset default -j "$jobs"

# Window tests run offscreen; the few that need a real X server get a private one.
runner=()
if [ -z "${DISPLAY:-}" ]; then
  runner=(xvfb-run -a -s "-screen 0 1600x1000x24")
fi
"${runner[@]}" ctest --preset default -j "$jobs" "$@"
