#!/usr/bin/env bash
# Runs the benchmarks of a build (default build/dev; BUILD=folder to choose), one section each.
# Every benchmark prints its figures and its ratio against a reference measured in the same run;
# a benchmark's "summary:" lines (tab-separated: benchmark, work, reference, figures, ratio,
# goal) become the rows of the table printed at the end.
# Usage: scripts/bench.sh [SECTION...]   (no SECTION: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/dev}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/bench.log"
sections=("$@")
want() {
  [ ${#sections[@]} -eq 0 ] && return 0
  local s
  for s in "${sections[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}

# --- xml: dolm -xml over a generated 100 MB report (to /dev/null) against wc -l and cat on the
# same file; medians of 7 interleaved runs; peak memory for 10 MB and 100 MB inputs.
if want xml && [ -x "$build/bench/bench_xml" ]; then
  echo "== xml"
  "$build/bench/bench_xml" "$build/dolm/dolm" "$work" 100 7 | tee -a "$log"
  rm -f "$work"/bench_xml_*
fi

# --- lorvin_open: a generated 1,000,000-line document (about 110 MB) and a 1 GB one opened into
# the viewer's model: time to the first screen, time to the whole index and peak memory, against
# std::getline over the same file; medians of 5 (1 GB: the same runs) interleaved runs.
if want lorvin_open && [ -x "$build/bench/lorvin_open_bench" ]; then
  echo "== lorvin_open"
  "$build/bench/lorvin_open_bench" "$work/lorvin_open.prn" 1000000 5 \
    "$work/lorvin_open_1g.prn" "${LORVIN_MEGABYTES:-1024}" | tee -a "$log"
  rm -f "$work"/lorvin_open*.prn
fi

# --- remote_raw: a 10 MB document printed raw through the remote path on 127.0.0.1 (real client
# side and serving side, a counting sink instead of a spooler), in the 64-byte protocol (read
# ahead) and in the negotiated mode, against the ceiling that one 64-byte chunk per measured
# round trip allows; medians of 3 runs.
if want remote_raw && [ -x "$build/bench/remote_raw_bench" ]; then
  echo "== remote_raw"
  "$build/bench/remote_raw_bench" 10 3 | tee -a "$log"
fi

# --- pdf: a generated report of 27 MiB (over 10,000 pages) printed with "dolm -prn pdf:", one
# page a sheet (with the compression thread dolm chooses, and with none) and four a sheet with a
# background image in every cell, against enscript (PostScript), paps (PostScript) and the CUPS
# texttopdf filter on the same file; medians of 3 interleaved runs, pages/s, peak memory, output
# size, ratios. PDF_MEGABYTES=54 gives the 20,000-page report.
if want pdf && [ -x "$build/bench/bench_pdf" ]; then
  echo "== pdf"
  "$build/bench/bench_pdf" "$build/dolm/dolm" "$build/bench/gen_report" "$work" "${PDF_MEGABYTES:-27}" 3 | tee -a "$log"
  rm -f "$work"/bench_pdf_*
fi

# --- cups_filter: job turnaround (submission to the file the printer receives) through a private
# CUPS scheduler for dolm's filter and texttopdf on the same 2 MiB report, 1-up and 4-up; medians
# of 5 interleaved runs and texttopdf's ratio to dolm. CUPS_MEGABYTES=N for another size.
if want cups_filter && [ -x "$build/bench/cups_filter_bench" ]; then
  echo "== cups_filter"
  "$build/bench/cups_filter_bench" "$build/dolm/dolmtopdf" . "${CUPS_MEGABYTES:-2}" 5 | tee -a "$log"
fi

# --- remote_link: remote raw (1 MiB), graphic (1 MiB report, 1 MiB background not yet cached)
# and info through a delay proxy of 0, 10 and 25 ms each way, against a private CUPS: this dolm
# with itself, an older dolm (OLD_DOLM=path; without it those rows are left out) with this
# server and with its own, and a plain TCP copy of the same bytes; medians of 3 runs.
if want remote_link && [ -x "$build/bench/remote_link_bench" ]; then
  echo "== remote_link"
  "$build/bench/remote_link_bench" "$build/dolm/dolm" "${OLD_DOLM:--}" "$work/remote_link" 3 | tee -a "$log"
fi

# --- The table: one row for each summary line the sections printed.
echo
echo "| benchmark | work | reference (same run) | figures | ratio | goal |"
echo "|---|---|---|---|---|---|"
grep -h "^summary: " "$log" 2>/dev/null | sed -e 's/^summary: /| /' -e 's/\t/ | /g' -e 's/$/ |/' || true
