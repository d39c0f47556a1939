#!/usr/bin/env bash
# The main job on an embedded default: install what is needed, build, and run dolm on the
# sample report in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh dev
out=${OUT:-build/sample.xml}
build/dev/dolm/dolm -xml "$out" -f examples/report.prn
echo "main job: wrote $out ($(wc -c <"$out") bytes) from examples/report.prn"
head -n 12 "$out"
