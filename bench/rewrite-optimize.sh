#!/usr/bin/env bash
# Rewrite and optimisation benchmark: the processor's PDF rewrite (RewritePdf)
# against qpdf, and its shrinking against Ghostscript's pdfwrite with the same
# resolutions and thresholds and against qpdf --optimize-images, on a scanned
# and a text document. Prints a Markdown table of time, output size and peak
# memory.
#
#   bench/rewrite-optimize.sh [PAGES]      (default 100; BUILD=dir picks the build folder,
#                                           DOCS=dir keeps the generated documents there for reuse)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
pages=${1:-100}

if [ ! -x /usr/bin/time ]; then
  apt-get install -y time >/dev/null
fi
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target fv_bench_rewrite >/dev/null
bin=$build/bench/fv_bench_rewrite

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
docs=${DOCS:-$work}
mkdir -p "$docs"
if [ ! -s "$docs/scan-$pages.pdf" ]; then
  echo "Making the documents ($pages pages each) ..." >&2
  "$bin" text "$docs/text-$pages.pdf" "$pages"
  "$bin" scan "$docs/text-$pages.pdf" "$docs/scan-$pages.pdf"
fi

# The processor's shrinking parameters: grey and colour above 250 dpi to 200 dpi,
# 1-bit above 300 dpi to 300 dpi.
gs_args=(-q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite
  -dDownsampleColorImages=true -dColorImageResolution=200 -dColorImageDownsampleThreshold=1.25
  -dColorImageDownsampleType=/Average
  -dDownsampleGrayImages=true -dGrayImageResolution=200 -dGrayImageDownsampleThreshold=1.25
  -dGrayImageDownsampleType=/Average
  -dDownsampleMonoImages=true -dMonoImageResolution=300 -dMonoImageDownsampleThreshold=1.0)

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# run LABEL OUT COMMAND...: one table row (time, size, peak memory, qpdf --check)
run() {
  local label=$1 out=$2; shift 2
  rm -f "$out"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { echo "| $doc | $label | failed: $(head -c 200 "$work/err") | | | |"; return; }
  read -r secs kb <"$work/time"
  local size check
  size=$(stat -c %s "$out")
  if qpdf --check "$out" >/dev/null 2>&1; then check=ok; else check=FAILS; fi
  echo "| $doc | $label | $secs | $(mb "$size") | $(awk -v k="$kb" 'BEGIN { printf "%.0f", k / 1024 }') | $check |"
}

echo
echo "| document | tool | time (s) | output (MB) | peak memory (MB) | qpdf --check |"
echo "|---|---|---|---|---|---|"
for doc in scan text; do
  in=$docs/$doc-$pages.pdf
  echo "| $doc | input | | $(mb "$(stat -c %s "$in")") | | |"
  run "rewrite: ours (RewritePdf)" "$work/ours-$doc.pdf" "$bin" rewrite "$in" "$work/ours-$doc.pdf"
  run "rewrite: qpdf in out" "$work/qpdf-$doc.pdf" qpdf "$in" "$work/qpdf-$doc.pdf"
  run "optimise: ours (RewritePdf, shrinking)" "$work/oursopt-$doc.pdf" "$bin" optimize "$in" "$work/oursopt-$doc.pdf"
  run "optimise: Ghostscript pdfwrite" "$work/gs-$doc.pdf" gs "${gs_args[@]}" -sOutputFile="$work/gs-$doc.pdf" "$in"
  run "optimise: qpdf --optimize-images" "$work/qpdfopt-$doc.pdf" qpdf --optimize-images "$in" "$work/qpdfopt-$doc.pdf"
done
echo
echo "Images of page 1-3 of the scanned document after our shrinking:" 
pdfimages -list "$work/oursopt-scan.pdf" | sed -n '3,5p'
echo "... and after Ghostscript:"
pdfimages -list "$work/gs-scan.pdf" | sed -n '3,5p'
