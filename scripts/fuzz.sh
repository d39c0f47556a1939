#!/usr/bin/env bash
# Runs every libFuzzer binary of the fuzz preset for SECONDS over a copy of its seed corpus
# (libFuzzer adds what it finds to the first corpus folder, so the copy must be writable). A
# crash, leak or time-out leaves its reproducer under build/fuzz/artifacts/<run>/<target>/, and
# the script prints its path and the command that replays it.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$PWD/build/fuzz/artifacts/$(date -u +%Y%m%dT%H%M%SZ)"
status=0
for fuzzer in build/fuzz/fuzz/*_fuzzer; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer" _fuzzer)
  mkdir -p "$work/$name" "$work/$name.tmp" "$artifacts/$name"
  cp -r "fuzz/corpus/$name/." "$work/$name/"
  if TMPDIR="$work/$name.tmp" "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
       -artifact_prefix="$artifacts/$name/" "$work/$name" >"$work/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs' "$work/$name.log" || echo ok)"
    rmdir "$artifacts/$name" 2>/dev/null || true
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$work/$name.log"; status=1
    for found in "$artifacts/$name"/*; do
      [ -e "$found" ] || continue
      echo "fuzz $name: reproducer $found (replay: $fuzzer $found)"
    done
  fi
done
rmdir "$artifacts" 2>/dev/null || true
exit $status
