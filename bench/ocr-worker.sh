#!/usr/bin/env bash
# OCR time per page: the processor's OCR worker (a one-page searchable PDF from a
# rendered page image; the language data is loaded once per process and reused)
# against the tesseract command on the same page image files
# (`tesseract <image> <out> -l deu pdf`, which loads the language data every time).
# Worker and command run by turns on each page, so both meet the same machine load.
#
#   bench/ocr-worker.sh [pages] [rounds]
#     pages:  A4 pages of German text, alternately bilevel 300 dpi TIFF and
#             colour 200 dpi JPEG (default 4)
#     rounds: how often every page is timed (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
PAGES=${1:-4}
ROUNDS=${2:-3}
cmake -S . -B build >/dev/null
cmake --build build -j4 --target fv_bench_ocr_worker >/dev/null
WORK=$(mktemp -d /tmp/fv-bench-ocr.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)   OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-unset}"
build/bench/fv_bench_ocr_worker "$WORK" "$PAGES" "$ROUNDS" >"$WORK/times.txt"

# Medians per page kind; the very first worker page (language data loaded) apart.
awk '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
    return n % 2 ? a[(n+1)/2] : (a[n/2] + a[n/2+1]) / 2
  }
  NR == 1 { first_w = $3; first_c = $4; next }
  { nw[$2]++; w[$2, nw[$2]] = $3; c[$2, nw[$2]] = $4; all_w += $3; all_c += $4; n++ }
  END {
    printf "first page (cold):   worker %6.3fs   tesseract %6.3fs\n", first_w, first_c
    for (k in nw) {
      delete a; delete b
      for (i = 1; i <= nw[k]; i++) { a[i] = w[k, i]; b[i] = c[k, i] }
      printf "%-7s median:      worker %6.3fs   tesseract %6.3fs   (%d runs)\n", k, median(a, nw[k]), median(b, nw[k]), nw[k]
    }
    printf "mean of later pages: worker %6.3fs   tesseract %6.3fs\n", all_w / n, all_c / n
  }' "$WORK/times.txt"
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
