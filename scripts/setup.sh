#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: apt-get runs only when a package
# is missing. Run as root (or with sudo available).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format python3
  # libraries
  libboost-dev libboost-serialization-dev libgtest-dev libgmock-dev
  libcups2-dev libgdk-pixbuf-2.0-dev libsystemd-dev qt6-base-dev libpaper-dev
  libharfbuzz-dev libdeflate-dev
  fonts-liberation fonts-dejavu-core fonts-droid-fallback fontconfig
  # real parts the tests run: a private CUPS, PDF checks, a display for screenshots
  cups cups-client cups-bsd cups-filters poppler-utils qpdf xvfb xauth
  # the confined unit: its score (systemd-analyze) and the system calls the server makes; a
  # Debian root (mmdebstrap) booted with systemd-nspawn, where the packaged service runs for real
  systemd strace mmdebstrap systemd-container
  # the Windows build and its tests under Wine: the cross compiler, Wine, Ghostscript for
  # the PostScript that Wine's printer driver writes
  g++-mingw-w64-x86-64-posix wine wine64 ghostscript
  # the tools the benchmarks compare against
  enscript paps
  # the installed layout and the packages: man pages, desktop entry, MIME type, .deb checks
  groff-base man-db bsdextrautils desktop-file-utils shared-mime-info libxml2-utils
  dpkg-dev file lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
# Installing cups must not leave the machine's own spooler running for our tests to meet:
# policy-rc.d keeps package scripts from starting services.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee /usr/sbin/policy-rc.d >/dev/null
  "${sudo_cmd[@]}" chmod +x /usr/sbin/policy-rc.d
  trap '"${sudo_cmd[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
fi
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
