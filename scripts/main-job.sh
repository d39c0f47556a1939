#!/usr/bin/env bash
# The main job on an embedded default: install what is needed, build, and print the sample
# report in examples/ 2-up with a background image into a PDF file (no spooler needed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh dev
out=${OUT:-build/sample.pdf}
# Two report pages to each landscape sheet, a letterhead in every cell, the text fitted to
# 104 columns and 60 lines per cell, below the letterhead (cells 8419 twips wide on A4).
# examples/letterhead.bmp was drawn with ImageMagick (8-bit palette, RLE, 150 dpi):
#   convert -size 120x1200 gradient:'#d6e3f3'-'#ffffff' -rotate -90 band.png
#   convert band.png -fill '#5b7fb0' -draw 'roundrectangle 22,16 110,104 14,14' \
#     -fill white -font LiberationSans-Bold.ttf -pointsize 70 -annotate +40+86 D \
#     -fill '#9fb9da' -draw 'rectangle 128,98 1180,100' -fill '#7d9cc6' \
#     -font LiberationSans-Regular.ttf -pointsize 20 -annotate +1010+88 'stampato con dolm' \
#     -colors 64 -type Palette -compress RLE -density 150 -units PixelsPerInch BMP3:letterhead.bmp
build/dev/dolm/dolm -prn "pdf:$out" -ls -c 2:1:lt -cm 900:360:360:360 -fit 104:60 \
  -bg examples/letterhead.bmp -360:-900:8419:0 -f examples/report.prn
echo "main job: wrote $out ($(wc -c <"$out") bytes) from examples/report.prn"
pdfinfo "$out" | grep -E '^(Pages|Page size):'
