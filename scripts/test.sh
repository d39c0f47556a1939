#!/usr/bin/env bash
# Installs, builds and runs every test: the full suite (unit, end-to-end against a private CUPS,
# the viewer on the offscreen platform, fuzz corpora), the unit tests again under
# AddressSanitizer + UBSan, and each fuzz target briefly under libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== floors: every include in dolm/ runs downward"
scripts/check_floors.sh

echo "== build and test: dev"
scripts/build.sh dev
ctest --test-dir build/dev --output-on-failure -j "$jobs" --timeout 600

echo "== build and test: asan (address + undefined)"
scripts/build.sh asan
# fontconfig keeps its caches until exit; leaks allocated inside it are not ours.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
LSAN_OPTIONS="suppressions=$PWD/tests/local/fontconfig.supp" \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900

echo "== fuzz: each target briefly over a writable copy of its corpus"
scripts/build.sh fuzz
scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
echo "== all tests passed"
