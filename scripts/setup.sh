#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and run.
# Idempotent and non-interactive: packages already present are skipped, and apt runs only
# when something is missing. Works as root, or as a normal user through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git clang clang-format libclang-rt-dev
  # Qt 6: widgets, tests, WebEngine (options form), image plugins (TIFF), offscreen/X11 runs
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  qt6-webchannel-dev qt6-image-formats-plugins qt6-qpa-plugins libgl-dev
  # images
  libtiff-dev libjpeg-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libgumbo-dev
  # scanners through SANE: the library, its headers and scanimage (the test backend is in libsane1)
  libsane-dev libsane1 sane-utils
  # USB
  libusb-1.0-0-dev umockdev libumockdev-dev
  # real peers for tests
  python3 python3-aiosmtpd
  # display for window tests and the demo
  xvfb xauth x11-apps imagemagick fonts-dejavu-core
  # measuring
  time util-linux
  # Debian packages: making, checking, and installing them into a bare root for the check
  dpkg-dev file lintian debootstrap xdotool
  # peers of the log viewer's benchmarks (bench/logviewer/compare.sh)
  lnav curl
  # peer of the log viewer program's benchmark (bench/scentra/compare.sh), with lnav
  glogg
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages already installed"
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=(sudo)
  else
    echo "setup: these packages are missing and neither root nor sudo is available:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
  fi
fi

echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
