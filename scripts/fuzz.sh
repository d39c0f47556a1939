#!/usr/bin/env bash
# Runs every libFuzzer binary of the fuzz preset for SECONDS over a copy of its seed corpus
# (libFuzzer adds what it finds to the first corpus folder, so the copy must be writable).
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for fuzzer in build/fuzz/fuzz/*_fuzzer; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer" _fuzzer)
  mkdir -p "$work/$name" "$work/$name.tmp"
  cp -r "fuzz/corpus/$name/." "$work/$name/"
  if TMPDIR="$work/$name.tmp" "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
       -artifact_prefix="$work/" "$work/$name" >"$work/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -o 'Done [0-9]* runs' "$work/$name.log" || echo ok)"
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$work/$name.log"; status=1
  fi
done
exit $status
