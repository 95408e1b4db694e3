#!/usr/bin/env bash
# Sets up, builds and starts the capture application on the simulated scanner.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
run: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).
     Start it from a desktop session, over ssh -X, or on a virtual display:
         xvfb-run -a -s "-screen 0 1600x1000x24" scripts/run.sh
MSG
  exit 2
fi

scripts/setup.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"

# The programs keep their shared data (logs, preferences, option files) in the all-users data
# folder, /var/lib. Where that is not writable, use a folder of our own instead.
if [ -z "${CHECKSUITE_APPDATA:-}" ] && [ ! -w /var/lib ]; then
  export CHECKSUITE_APPDATA="${XDG_DATA_HOME:-$HOME/.local/share}/checksuite"
  mkdir -p "$CHECKSUITE_APPDATA"
  echo "run: /var/lib is not writable; using $CHECKSUITE_APPDATA as the all-users data folder"
fi

bin=build/default
if [ -x "$bin/capture/ZelvarFlex" ]; then
  echo "run: starting ZelvarFlex on the simulated scanner"
  exec "$bin/capture/ZelvarFlex"
elif [ -x "$bin/logviewer/Scentra" ]; then
  echo "run: the capture application is not built yet; starting the log viewer Scentra instead"
  exec "$bin/logviewer/Scentra"
else
  echo "run: neither ZelvarFlex nor Scentra is built yet; only the platform layer and its tests"
  echo "     exist so far (scripts/test.sh runs them)."
fi
