#!/usr/bin/env bash
# Installs what the build needs, then builds and runs the tests in named stages, each of which can
# run alone, so a failing stage can be run again by itself:
#   dev   the checks (floors, function size, format), then the full suite: unit, end-to-end
#         against a private CUPS, the viewer on the offscreen platform, fuzz corpora, packaging
#   systemd  the packaged print service under a real systemd, in a Debian 12 container
#   wine  dolm.exe cross-built for Windows and tested under Wine (needs the dev build)
#   asan  the unit tests under AddressSanitizer + UBSan, built with the Makefile generator (the
#         first thing a packager types), so that build cannot break unseen
#   tsan  the server's and the threads' tests under ThreadSanitizer
#   fuzz  each fuzz target briefly under libFuzzer; crash files are kept under build/fuzz/
# Usage: scripts/test.sh [STAGE...]; no stage means all of them, in the order above.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(dev systemd wine asan tsan fuzz)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  if [[ ! " ${all_stages[*]} " =~ " $stage " ]]; then
    echo "unknown stage: $stage (stages: ${all_stages[*]})" >&2
    exit 2
  fi
done

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

stage_dev() {
  echo "== floors: every include in dolm/ runs downward"
  scripts/check_floors.sh
  echo "== function size: no function in dolm/ over 80 lines"
  scripts/check_function_size.py
  echo "== format: every C++ source as .clang-format has it"
  scripts/check_format.sh
  echo "== build and test: dev"
  scripts/build.sh dev
  ctest --test-dir build/dev --output-on-failure -j "$jobs" --timeout 600 -LE systemd
}

stage_systemd() {
  echo "== systemd: the packaged print service under a real systemd, in a Debian 12 container"
  scripts/build.sh dev
  # The container's root is built once (about 100 s, from Debian's mirror) and kept under
  # build/container; then about 10 s. Verbose, so a machine that cannot run a container says so.
  ctest --test-dir build/dev -L systemd --verbose --timeout 900
}

stage_wine() {
  echo "== build and test: dolm.exe for Windows, under Wine"
  # The end-to-end part drives dolm.exe from the Linux test program of the dev build.
  [ -x build/dev/tests/windows/wine_dolm_test ] || scripts/build.sh dev
  scripts/test-windows.sh
}

stage_asan() {
  echo "== build and test: asan (address + undefined), with the Makefile generator"
  scripts/build.sh asan-make
  # fontconfig keeps its caches until exit; leaks allocated inside it are not ours.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$PWD/tests/support/fontconfig.supp" \
    ctest --test-dir build/asan-make --output-on-failure -j "$jobs" --timeout 900
}

stage_tsan() {
  echo "== thread sanitizer: the print server, its bitmap cache, the load, the hostile peers, the PDF compression threads and lorvin's file reading"
  # Only these targets: the threads of dolm live in the server and in the PDF writer's
  # compression pool (pdf_output_test runs dolm with 0, 1 and 3 of them; drawing_device_test
  # drives the pool itself); lorvin's model reads a file document on a worker. Measured: about
  # 8 minutes to build and 2.5 minutes to run with 4 of 8 busy cores. No PAPERSIZE comes from
  # CTest here: the tests set their own.
  cmake --preset tsan >/dev/null
  local tsan_tests=(service/service_server_test service/service_load_test e2e/e2e_hostile_peer_test
                    remote/remote_bitmap_cache_test remote/remote_conversation_test
                    e2e/e2e_pdf_output_test platform/drawing_device_test lorvin/lorvin_model_test)
  cmake --build --preset tsan -j "$jobs" --target dolm "${tsan_tests[@]##*/}"
  local test
  for test in "${tsan_tests[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build/tsan/tests/$test" --gtest_brief=1
  done
}

stage_fuzz() {
  echo "== fuzz: each target briefly over a writable copy of its corpus"
  scripts/build.sh fuzz
  scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
}

scripts/setup.sh
for stage in "${stages[@]}"; do
  "stage_$stage"
done
echo "== passed: ${stages[*]}"
