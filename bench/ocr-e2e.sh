#!/usr/bin/env bash
# End-to-end OCR benchmark of the processor's option "ocr".
#
#  1. A scanned document of PAGES (default 10) A4 pages, 200 dpi grey scans of
#     German text: the processor with "-ocr=1" against "ocrmypdf -j 1
#     --output-type pdfa-1" with the same language on the same file, and against
#     the Tesseract floor (the tesseract command given the same page images as one
#     list, in one process). Wall time and peak memory side by side.
#  2. Peak memory of the processor on 20 and on 200 pages (A6, to stay fast).
#
# Every run has one OCR thread (OMP_THREAD_LIMIT=1). Peak memory is the largest
# resident set of any one process of a run (GNU time's %M).
# Targets: at most 0.9 x the time of ocrmypdf, within 5 % of the Tesseract floor,
# peak memory independent of the page count.
set -euo pipefail
cd "$(dirname "$0")/.."

# The OCR mutex is shared by every process of the user: a private /dev/shm keeps
# OCR work of other processes on this machine from making the runs wait.
if [ -z "${FV_BENCH_PRIVATE_SHM:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  export FV_BENCH_PRIVATE_SHM=1
  exec unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /dev/shm && exec "$0" "$@"' "$0" "$@"
fi
BUILD=${BUILD:-build}
PAGES=${PAGES:-10}
OCR_LANG=deu

if ! command -v ocrmypdf >/dev/null || [ ! -x /usr/bin/time ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "Installing ocrmypdf and time ..."
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends ocrmypdf time >/dev/null
fi
cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j4 --target FolivantProcessor make-scanned-pdf fv_program_folder >/dev/null

W=$(mktemp -d /tmp/ocr-e2e-XXXXXX)
trap 'rm -rf "$W"' EXIT
export OMP_THREAD_LIMIT=1

# measure NAME COMMAND...: runs the command, keeps "seconds peak-KiB" in $W/NAME.
measure() {
  local Name=$1; shift
  if ! /usr/bin/time -f "%e %M" -o "$W/$Name.time" "$@" >"$W/$Name.log" 2>&1; then
    echo "$Name failed:"; cat "$W/$Name.log"; exit 1
  fi
}
seconds() { cut -d' ' -f1 "$W/$1.time"; }
megabytes() { awk '{printf "%.0f", $2 / 1024}' "$W/$1.time"; }

# run_processor NAME PDF: one OCR job on a fresh job directory.
run_processor() {
  mkdir -p "$W/$1"
  cp "$2" "$W/$1/input.pdf"
  measure "$1" "$BUILD/FolivantProcessor" "-workdir=$W/$1" -ocr=1 "-languages=$OCR_LANG"
  pdftotext "$W/$1/ocr.pdf" "$W/$1.txt"
  grep -q Lieferschein "$W/$1.txt" || { echo "$1: OCR text missing"; exit 1; }
}

PAGE_KINDS() { printf 'g%.0s' $(seq "$1"); }
"$BUILD/make-scanned-pdf" "$W/doc.pdf" "$(PAGE_KINDS "$PAGES")" 200 a4

run_processor processor "$W/doc.pdf"
measure ocrmypdf ocrmypdf -j 1 --output-type pdfa-1 -l "$OCR_LANG" "$W/doc.pdf" "$W/ocrmypdf.pdf"
mkdir -p "$W/img"
pdftoppm -r 200 -gray -png "$W/doc.pdf" "$W/img/page"
ls "$W"/img/page*.png >"$W/images.txt"
measure floor tesseract "$W/images.txt" "$W/floor" -l "$OCR_LANG" pdf

"$BUILD/make-scanned-pdf" "$W/small20.pdf" "$(PAGE_KINDS 20)" 200 a6
"$BUILD/make-scanned-pdf" "$W/small200.pdf" "$(PAGE_KINDS 200)" 200 a6
run_processor pages20 "$W/small20.pdf"
run_processor pages200 "$W/small200.pdf"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo
echo "Document: $PAGES pages A4, grey scans at 200 dpi, language $OCR_LANG, OMP_THREAD_LIMIT=1"
printf '%-44s %10s %14s\n' "" "time [s]" "peak mem [MB]"
printf '%-44s %10s %14s\n' "FolivantProcessor -ocr=1" "$(seconds processor)" "$(megabytes processor)"
printf '%-44s %10s %14s\n' "ocrmypdf -j 1 --output-type pdfa-1" "$(seconds ocrmypdf)" "$(megabytes ocrmypdf)"
printf '%-44s %10s %14s\n' "tesseract floor (one list, one process)" "$(seconds floor)" "$(megabytes floor)"
echo "time processor / ocrmypdf: $(ratio "$(seconds processor)" "$(seconds ocrmypdf)") (target <= 0.90)"
echo "time processor / floor:    $(ratio "$(seconds processor)" "$(seconds floor)") (target <= 1.05)"
echo
echo "Peak memory of the processor, A6 pages: 20 pages $(megabytes pages20) MB ($(seconds pages20) s)," \
  "200 pages $(megabytes pages200) MB ($(seconds pages200) s); ratio $(ratio "$(megabytes pages200)" "$(megabytes pages20)")"
