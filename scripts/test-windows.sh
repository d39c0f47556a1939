#!/usr/bin/env bash
# Builds dolm.exe (scripts/build-windows.sh) and tests it under Wine: the unit tests of the
# portable code through CTest, with Wine as the emulator, then dolm.exe end to end from Linux
# (build/dev/tests/windows/wine_dolm_test) against a private CUPS, the Linux dolm and Wine's
# service manager. Needs the dev build (scripts/build.sh dev) for the Linux side.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

scripts/build-windows.sh

# A Wine prefix of our own in a temporary folder. The unit tests print nothing: CUPS_SERVER names
# a socket that does not exist, so Wine never meets the machine's own scheduler. Wine's debugger
# is off, so a crashing test fails instead of exiting 0.
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d;mscoree=d;mshtml=d"
export CUPS_SERVER="$work/no-scheduler.sock"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1

echo "== unit tests of dolm.exe under Wine"
ctest --test-dir build/mingw --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 300

echo "== dolm.exe end to end under Wine"
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
unset WINEPREFIX CUPS_SERVER
DOLM_WINDOWS_BINARY="$PWD/build/mingw/dolm/dolm.exe" build/dev/tests/windows/wine_dolm_test

echo "== Windows part: $((SECONDS - start)) s"
