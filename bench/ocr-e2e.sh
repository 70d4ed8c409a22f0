#!/usr/bin/env bash
# End-to-end OCR benchmark of the processor's option "ocr".
#
#  1. Two scanned documents of PAGES (default 10) A4 pages, language deu:
#     - grey: 200 dpi grey scans;
#     - mixed: bilevel scans at 300 dpi and colour scans at 200 dpi, alternating,
#       every third page turned by 90 degrees (/Rotate).
#     Each through the processor with "-ocr=1", through "ocrmypdf -j 1
#     --output-type pdfa-1", and through the Tesseract floor: the tesseract
#     command given the page images (rendered like the processor renders them) as
#     one list, in one process, with OMP_THREAD_LIMIT=1. Wall time, processor time
#     (user + system) and peak memory side by side.
#  2. Peak memory of the processor on 20 and on 200 pages (A6, to stay fast).
#  3. Turns: a 1-page job started while a 20-page job is recognising; the 1-page
#     job's wall time against the time of one page.
#
# The processor runs as it is shipped: no OpenMP variable is set for it. Peak
# memory is the largest resident set of any one process of a run (GNU time's %M).
# Targets: at most 0.9 x the time of ocrmypdf, within 5 % of the floor, processor
# time at most 1.2 x wall time, peak memory independent of the page count, and
# the 1-page job done within two pages' time.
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
BIG=${BIG:-200}  # pages of the larger memory run
LONG=${LONG:-20}  # pages of the job beside which a 1-page job starts
OCR_LANG=deu

if ! command -v ocrmypdf >/dev/null || [ ! -x /usr/bin/time ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "Installing ocrmypdf and time ..."
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends ocrmypdf time >/dev/null ||
    echo "ocrmypdf could not be installed: its column stays empty"
fi
cmake -S . -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j4 --target FolivantProcessor make-scanned-pdf fv_program_folder >/dev/null

W=$(mktemp -d /tmp/ocr-e2e-XXXXXX)
trap 'rm -rf "$W"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# measure NAME COMMAND...: runs the command, keeps "wall-s cpu-s peak-KiB" in $W/NAME.time.
measure() {
  local Name=$1; shift
  if ! /usr/bin/time -f "%e %U %S %M" -o "$W/$Name.raw" "$@" >"$W/$Name.log" 2>&1; then
    echo "$Name failed:"; cat "$W/$Name.log"; exit 1
  fi
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$W/$Name.raw" >"$W/$Name.time"
}
field() { [ -f "$W/$1.time" ] && cut -d' ' -f"$2" "$W/$1.time" || echo "-"; }
wall() { field "$1" 1; }
cpu() { field "$1" 2; }
megabytes() { [ -f "$W/$1.time" ] && awk '{printf "%.0f", $3 / 1024}' "$W/$1.time" || echo "-"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == "-" || b == 0) print "-"; else printf "%.2f", a / b}'; }

# run_processor NAME PDF: one OCR job on a fresh job directory.
run_processor() {
  mkdir -p "$W/$1"
  cp "$2" "$W/$1/input.pdf"
  measure "$1" "$BUILD/FolivantProcessor" "-workdir=$W/$1" -ocr=1 "-languages=$OCR_LANG"
  pdftotext "$W/$1/ocr.pdf" "$W/$1.txt"
  grep -q Lieferschein "$W/$1.txt" || { echo "$1: OCR text missing"; exit 1; }
}

# floor_images PDF LIST: renders every page as the processor does (a page whose
# scan is bilevel as a 1-bit TIFF at 300 dpi, every other as JPEG at 200 dpi) and
# lists the files in page order.
floor_images() {
  local Pdf=$1 List=$2 Dir="$W/img-$(basename "$1" .pdf)" N P Image
  mkdir -p "$Dir"
  : >"$List"
  N=$(pdfinfo "$Pdf" | awk '/^Pages:/ {print $2}')
  for P in $(seq "$N"); do
    Image=$(pdfimages -f "$P" -l "$P" -list "$Pdf" | awk 'NR > 2 {print $6 "-" $8; exit}')  # colour-bits
    case "$Image" in
      *-1) pdftoppm -f "$P" -l "$P" -singlefile -r 300 -mono -tiff -tiffcompression ccittfax4 "$Pdf" "$Dir/p$P"
        echo "$Dir/p$P.tif" >>"$List" ;;
      gray-8) pdftoppm -f "$P" -l "$P" -singlefile -r 200 -gray -jpeg -jpegopt quality=85 "$Pdf" "$Dir/p$P"
        echo "$Dir/p$P.jpg" >>"$List" ;;
      *) pdftoppm -f "$P" -l "$P" -singlefile -r 200 -jpeg -jpegopt quality=85 "$Pdf" "$Dir/p$P"
        echo "$Dir/p$P.jpg" >>"$List" ;;
    esac
  done
}

# compare NAME PDF: processor, ocrmypdf and floor on one document.
compare() {
  run_processor "$1-processor" "$2"
  if command -v ocrmypdf >/dev/null; then
    measure "$1-ocrmypdf" ocrmypdf -j 1 --output-type pdfa-1 -l "$OCR_LANG" "$2" "$W/$1-ocrmypdf.pdf"
  fi
  floor_images "$2" "$W/$1-images.txt"
  measure "$1-floor" env OMP_THREAD_LIMIT=1 tesseract "$W/$1-images.txt" "$W/$1-floor" -l "$OCR_LANG" pdf
}

kinds() { # kinds PATTERN COUNT: PATTERN repeated to COUNT letters
  local S=""
  while [ ${#S} -lt "$2" ]; do S="$S$1"; done
  echo "${S:0:$2}"
}

"$BUILD/make-scanned-pdf" "$W/grey.pdf" "$(kinds g "$PAGES")" 200 a4
# Mixed: bilevel pages at 300 dpi and colour pages at 200 dpi, interleaved, every
# third page turned.
"$BUILD/make-scanned-pdf" "$W/bilevel.pdf" "$(kinds b $(((PAGES + 1) / 2)))" 300 a4
"$BUILD/make-scanned-pdf" "$W/colour.pdf" "$(kinds c $((PAGES / 2)))" 200 a4
qpdf --empty --collate --pages "$W/bilevel.pdf" "$W/colour.pdf" -- "$W/collated.pdf"
qpdf "$W/collated.pdf" --rotate=+90:$(seq -s, 3 3 "$PAGES") -- "$W/mixed.pdf"

compare grey "$W/grey.pdf"
compare mixed "$W/mixed.pdf"

"$BUILD/make-scanned-pdf" "$W/small20.pdf" "$(kinds g 20)" 200 a6
"$BUILD/make-scanned-pdf" "$W/small$BIG.pdf" "$(kinds g "$BIG")" 200 a6
run_processor pages20 "$W/small20.pdf"
run_processor "pages$BIG" "$W/small$BIG.pdf"

# Turns: the long job gets a head start of three pages' time, then the 1-page job starts.
"$BUILD/make-scanned-pdf" "$W/long.pdf" "$(kinds g "$LONG")" 200 a4
"$BUILD/make-scanned-pdf" "$W/one.pdf" g 200 a4
PAGE_S=$(awk -v t="$(wall grey-floor)" -v n="$PAGES" 'BEGIN {printf "%.2f", t / n}')
mkdir -p "$W/long" "$W/one"
cp "$W/long.pdf" "$W/long/input.pdf"
cp "$W/one.pdf" "$W/one/input.pdf"
"$BUILD/FolivantProcessor" "-workdir=$W/long" -ocr=1 "-languages=$OCR_LANG" >/dev/null 2>&1 &
LONG_PID=$!
sleep "$(awk -v p="$PAGE_S" 'BEGIN {print 3 * p}')"
measure one "$BUILD/FolivantProcessor" "-workdir=$W/one" -ocr=1 "-languages=$OCR_LANG"
LONG_RUNNING=$(kill -0 "$LONG_PID" 2>/dev/null && echo yes || echo no)
wait "$LONG_PID"

row() { # row LABEL NAME FLOOR
  printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "$(wall "$2")" "$(cpu "$2")" "$(ratio "$(cpu "$2")" "$(wall "$2")")" \
    "$(megabytes "$2")" "$(ratio "$(wall "$2")" "$(wall "$3")")"
}
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for Doc in grey mixed; do
  echo
  echo "Document $Doc: $PAGES pages A4, language $OCR_LANG"
  echo
  echo "| tool | wall (s) | CPU (s) | CPU / wall | peak memory (MB) | wall / floor |"
  echo "|---|---|---|---|---|---|"
  row "FolivantProcessor -ocr=1" "$Doc-processor" "$Doc-floor"
  row "ocrmypdf -j 1 --output-type pdfa-1" "$Doc-ocrmypdf" "$Doc-floor"
  row "tesseract floor (one list, one process)" "$Doc-floor" "$Doc-floor"
  echo
  echo "processor / ocrmypdf: $(ratio "$(wall "$Doc-processor")" "$(wall "$Doc-ocrmypdf")") (target <= 0.90)"
done
echo
echo "Peak memory of the processor, A6 pages: 20 pages $(megabytes pages20) MB ($(wall pages20) s)," \
  "$BIG pages $(megabytes "pages$BIG") MB ($(wall "pages$BIG") s)"
echo "1-page job beside a $LONG-page job: $(wall one) s; one page of the floor: $PAGE_S s;" \
  "ratio $(ratio "$(wall one)" "$PAGE_S") (target <= 2); the 20-page job was still running at its end: $LONG_RUNNING"
