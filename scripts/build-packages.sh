#!/usr/bin/env bash
# Builds the Debian packages dolm_<version>_<arch>.deb and lorvin_<version>_<arch>.deb into
# build/packages (or OUT=folder), with Debian's hardening flags, and checks them with lintian.
#
#   scripts/build-packages.sh
#   sudo apt-get install ./build/packages/dolm_*.deb ./build/packages/lorvin_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
out=${OUT:-build/packages}
build=build/package

# The compiler and linker flags Debian's own packages are built with (fortified functions,
# stack protector, read-only relocations bound at start).
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# Given on the command line, not through the environment: CMake reads CFLAGS, CXXFLAGS and
# LDFLAGS only when it first configures a folder, and never reads CPPFLAGS.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DDOLM_BUILD_TESTS=OFF -DDOLM_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS"
cmake --build "$build" -j"${JOBS:-4}"
mkdir -p "$out"
rm -f "$out"/dolm_*.deb "$out"/lorvin_*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack"
cp "$build"/cpack/*.deb "$out"/
rm -rf "$build/cpack/_CPack_Packages"

echo "packages in $out:"
ls -l "$out"/*.deb
# lintian: errors fail the build; warnings and notes are printed.
if command -v lintian >/dev/null; then
  lintian --fail-on error --info "$out"/*.deb
fi
