#!/usr/bin/env bash
# Builds dolm.exe for 64-bit Windows with MinGW-w64 (preset mingw: build/mingw/dolm/dolm.exe),
# with its unit tests. Installs the cross compiler, Wine (which runs the tests) and the
# GoogleTest sources first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-mingw-w64-x86-64-posix wine wine64 libgtest-dev ghostscript poppler-utils cmake ninja-build libboost-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build-windows: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 \
    "${missing[@]}"
fi

cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "${JOBS:-$(nproc)}"
echo "build-windows: $(pwd)/build/mingw/dolm/dolm.exe"
