#!/usr/bin/env bash
# PDF/A-1b conversion benchmark: the processor's conversion (ConvertToPdfA)
# against Ghostscript's PDF/A-1b output of the same OCR-like document: pages
# written by Tesseract from the page images the OCR run renders (1-bit CCITT G4
# at 300 dpi for black-and-white pages, JPEG at 200 dpi for the others) with
# invisible text in its glyph-less font, each page its own copy as in an OCR
# run's assembly.
# Prints a Markdown table of time, output size and peak memory.
#
#   bench/pdfa-bench.sh [PAGES]      (default 100; BUILD=dir picks the build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
pages=${1:-100}

if [ ! -x /usr/bin/time ]; then
  apt-get install -y time >/dev/null
fi
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j4 --target fv_bench_pdfa fv_icc_profiles >/dev/null
bin=$build/fv_bench_pdfa

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Making the OCR document ($pages pages) ..." >&2
page_text() {  # page number -> PostScript that draws a page of text
  echo "/Times-Roman findfont 11 scalefont setfont
    0 1 45 { /i exch def 72 760 i 15 mul sub moveto
      (Seite $1, Zeile ) show i 3 string cvs show
      ( - Der schnelle braune Fuchs springt ueber den faulen Hund 0123456789.) show } for showpage"
}
for n in 1 2; do
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -r300 -sPAPERSIZE=a4 -o "$work/page$n.tif" -c "$(page_text $n)"
  tesseract "$work/page$n.tif" "$work/ocr$n" -l deu pdf >/dev/null 2>&1
done
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=jpeggray -dJPEGQ=75 -r200 -sPAPERSIZE=a4 -o "$work/page3.jpg" -c "$(page_text 3)"
tesseract "$work/page3.jpg" "$work/ocr3" -l deu pdf >/dev/null 2>&1
files=()
for ((p = 1; p <= pages; p++)); do
  ln -s "$work/ocr$(( (p - 1) % 3 + 1 )).pdf" "$work/p$p.pdf"
  files+=("$work/p$p.pdf")
done
qpdf --empty --pages "${files[@]}" -- "$work/ocr.pdf"

measure() {  # label, output file, command...
  local label=$1 out=$2
  shift 2
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  read -r secs kb <"$work/time"
  printf '| %s | %.2f | %d | %d |\n' "$label" "$secs" "$(stat -c %s "$out")" "$((kb / 1024))"
  echo "$secs" >"$work/$label.secs"
}

echo
echo "Input: $pages pages, $(stat -c %s "$work/ocr.pdf") bytes"
echo
echo "| conversion | seconds | output bytes | peak MiB |"
echo "|---|---|---|---|"
measure processor "$work/out-fv.pdf" "$bin" "$work/ocr.pdf" "$work/out-fv.pdf"
measure ghostscript "$work/out-gs.pdf" gs -q -dSAFER -dNOPAUSE -dBATCH -dPDFA=1 -dPDFACompatibilityPolicy=1 \
  -sDEVICE=pdfwrite -sColorConversionStrategy=RGB -sOutputFile="$work/out-gs.pdf" "$work/ocr.pdf"
echo
awk -v a="$(cat "$work/processor.secs")" -v b="$(cat "$work/ghostscript.secs")" \
  'BEGIN { printf "Processor is %.1f times as fast as Ghostscript.\n", (a > 0 ? b / a : 0) }'
echo "Pages kept: $(qpdf --show-npages "$work/out-fv.pdf") of $pages;" \
  "text kept: $(pdftotext "$work/out-fv.pdf" - | grep -c Zeile) of $(pdftotext "$work/ocr.pdf" - | grep -c Zeile) lines"
