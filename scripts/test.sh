#!/usr/bin/env bash
# Installs, builds and runs every test: the full suite (unit, end-to-end against a private CUPS,
# the viewer on the offscreen platform, fuzz corpora), dolm.exe cross-built for Windows and tested
# under Wine, the unit tests again under AddressSanitizer + UBSan, the server's tests under
# ThreadSanitizer, and each fuzz target briefly under libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== floors: every include in dolm/ runs downward"
scripts/check_floors.sh

echo "== function size: no function in dolm/ over 80 lines"
scripts/check_function_size.py

echo "== format: every C++ source as .clang-format has it"
scripts/check_format.sh

echo "== build and test: dev"
scripts/build.sh dev
ctest --test-dir build/dev --output-on-failure -j "$jobs" --timeout 600

echo "== build and test: dolm.exe for Windows, under Wine"
scripts/test-windows.sh

echo "== build and test: asan (address + undefined)"
scripts/build.sh asan
# fontconfig keeps its caches until exit; leaks allocated inside it are not ours.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
LSAN_OPTIONS="suppressions=$PWD/tests/support/fontconfig.supp" \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900

echo "== thread sanitizer: the print server, its bitmap cache, the load, the hostile peers, the PDF compression threads and lorvin's file reading"
# Only these targets: the threads of dolm live in the server and in the PDF writer's compression
# pool (pdf_output_test runs dolm with 0, 1 and 3 of them; drawing_device_test drives the pool
# itself); lorvin's model reads a file document on a worker. Measured: about 8 minutes to build
# and 2.5 minutes to run with 4 of 8 busy cores.
cmake --preset tsan >/dev/null
tsan_tests=(service/service_server_test service/service_load_test e2e/e2e_hostile_peer_test
            remote/remote_bitmap_cache_test remote/remote_conversation_test e2e/e2e_pdf_output_test
            platform/drawing_device_test lorvin/lorvin_model_test)
cmake --build --preset tsan -j "$jobs" --target dolm "${tsan_tests[@]##*/}"
for test in "${tsan_tests[@]}"; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build/tsan/tests/$test" --gtest_brief=1
done

echo "== fuzz: each target briefly over a writable copy of its corpus"
scripts/build.sh fuzz
scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
echo "== all tests passed"
