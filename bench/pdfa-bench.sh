#!/usr/bin/env bash
# PDF/A-1b conversion benchmark: the processor's conversion (ConvertToPdfA)
# against Ghostscript's PDF/A-1b output of the same documents:
# - an OCR result: pages written by Tesseract from the page images the OCR run
#   renders (1-bit CCITT G4 at 300 dpi for black-and-white pages, JPEG at 200 dpi
#   for the others) with invisible text in its glyph-less font, each page its own
#   copy as in an OCR run's assembly; PAGES pages, and a tenth of them to show
#   how peak memory grows with the page count;
# - a text document of 20 pages in Helvetica, not embedded (fonts to embed).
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
cmake --build "$build" -j4 --target fv_bench_pdfa fv_bench_rewrite fv_icc_profiles >/dev/null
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
  OMP_THREAD_LIMIT=1 tesseract "$work/page$n.tif" "$work/ocr$n" -l deu pdf >/dev/null 2>&1
done
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=jpeggray -dJPEGQ=75 -r200 -sPAPERSIZE=a4 -o "$work/page3.jpg" -c "$(page_text 3)"
OMP_THREAD_LIMIT=1 tesseract "$work/page3.jpg" "$work/ocr3" -l deu pdf >/dev/null 2>&1
assemble() {  # pages, output
  local files=()
  for ((p = 1; p <= $1; p++)); do
    ln -sf "$work/ocr$(( (p - 1) % 3 + 1 )).pdf" "$work/p$p.pdf"
    files+=("$work/p$p.pdf")
  done
  qpdf --empty --pages "${files[@]}" -- "$2"
}
small=$(( pages / 10 > 0 ? pages / 10 : 1 ))
assemble "$pages" "$work/ocr.pdf"
assemble "$small" "$work/ocr-small.pdf"
"$build/bench/fv_bench_rewrite" text "$work/text.pdf" 20

measure() {  # label, output file, command...
  local label=$1 out=$2
  shift 2
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  read -r secs user sys kb <"$work/time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  printf '| %s | %.2f | %s | %d | %d |\n' "$label" "$secs" "$cpu" "$(stat -c %s "$out")" "$((kb / 1024))"
  echo "$secs" >"$work/$label.secs"
  echo "$cpu" >"$work/$label.cpu"
}
gs_pdfa=(gs -q -dSAFER -dNOPAUSE -dBATCH -dPDFA=1 -dPDFACompatibilityPolicy=1 -sDEVICE=pdfwrite
  -sColorConversionStrategy=RGB)
ratio() {  # figure (secs or cpu), ours, theirs
  awk -v a="$(cat "$work/$2.$1")" -v b="$(cat "$work/$3.$1")" 'BEGIN { printf "%.1f", (a > 0 ? b / a : 0) }'
}

echo
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| conversion | seconds | CPU seconds | output bytes | peak MiB |"
echo "|---|---|---|---|---|"
for doc in ocr ocr-small text; do
  n=$(qpdf --show-npages "$work/$doc.pdf")
  printf '| %s, %d pages: input | | | %d | |\n' "$doc" "$n" "$(stat -c %s "$work/$doc.pdf")"
  measure "$doc: processor" "$work/$doc-fv.pdf" "$bin" "$work/$doc.pdf" "$work/$doc-fv.pdf"
  measure "$doc: ghostscript" "$work/$doc-gs.pdf" "${gs_pdfa[@]}" -sOutputFile="$work/$doc-gs.pdf" "$work/$doc.pdf"
done
echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for figure in secs cpu; do
  echo "Processor against Ghostscript ($figure): OCR result $(ratio $figure "ocr: processor" "ocr: ghostscript")x," \
    "text document $(ratio $figure "text: processor" "text: ghostscript")x as fast."
done
for doc in ocr text; do
  echo "$doc: pages kept $(qpdf --show-npages "$work/$doc-fv.pdf") of $(qpdf --show-npages "$work/$doc.pdf");" \
    "words kept $(pdftotext "$work/$doc-fv.pdf" - | wc -w) of $(pdftotext "$work/$doc.pdf" - | wc -w);" \
    "fonts not embedded: $(pdffonts "$work/$doc-fv.pdf" | awk 'NR > 2 && $(NF - 4) != "yes"' | wc -l)"
done
