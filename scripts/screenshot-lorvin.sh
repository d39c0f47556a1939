#!/usr/bin/env bash
# Shows examples/viewer.prn (or the document given) in lorvin on a virtual X display (Xvfb)
# and saves a PNG of the window, so a person can see what the viewer looks like without a
# desktop.
#
#   scripts/screenshot-lorvin.sh [output.png] [document]
#   scripts/screenshot-lorvin.sh --pieces DIR   # a picture of each piece (find, selection, menus,
#                                               # dolm's codes, a wide report, export, errors)
#
# LORVIN may name the program; otherwise the dev build's is used. Not part of the test suite.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1:-}" = "--pieces" ]; then
  shots="$(mkdir -p "${2:?--pieces needs a folder}" && cd "$2" && pwd)"
  tests="${LORVIN_WINDOW_TEST:-$root/build/dev/tests/lorvin/lorvin_window_test}"
  runtime="$(mktemp -d)"
  trap 'rm -rf "$runtime"' EXIT
  chmod 700 "$runtime"
  XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime/config" LORVIN_SHOTS="$shots" \
    QT_QPA_PLATFORM=xcb timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" "$tests" \
    --gtest_also_run_disabled_tests --gtest_filter='Screenshots.*'
  ls "$shots"/*.png
  exit 0
fi
out="${1:-$root/lorvin-screenshot.png}"
doc="${2:-$root/examples/viewer.prn}"
lorvin="${LORVIN:-$root/build/dev/lorvin/lorvin}"

if [ ! -x "$lorvin" ]; then
  echo "screenshot-lorvin: $lorvin not built (cmake --preset dev && cmake --build --preset dev)" >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "screenshot-lorvin: xvfb-run missing (apt-get install xvfb)" >&2; exit 1; }

# A private runtime folder: this start must not hand its document to a viewer already running.
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"

rm -f "$out"
# The viewer grabs its own window shortly after it appears (LORVIN_SCREENSHOT) and ends. Its
# settings folder is private too, so the picture shows the first size and the default zoom.
XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime/config" LORVIN_SCREENSHOT="$out" \
  timeout 60 xvfb-run -a -s "-screen 0 1024x768x24" "$lorvin" -f "$doc"

if [ ! -s "$out" ]; then
  echo "screenshot-lorvin: no picture was saved" >&2
  exit 1
fi
echo "screenshot-lorvin: $out"
