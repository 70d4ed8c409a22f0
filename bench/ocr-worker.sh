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

# Medians per page kind, elapsed and processor time; the very first worker page
# (language data loaded) apart.
awk '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
    return n % 2 ? a[(n+1)/2] : (a[n/2] + a[n/2+1]) / 2
  }
  NR == 1 { printf "first page (cold):  elapsed worker %6.3fs tesseract %6.3fs | CPU worker %6.3fs tesseract %6.3fs\n", $3, $4, $5, $6; next }
  { k = $2; n[k]++; for (f = 3; f <= 6; f++) v[k, f, n[k]] = $f }
  END {
    for (k in n) {
      printf "%-7s median:     ", k
      for (f = 3; f <= 6; f++) {
        delete a
        for (i = 1; i <= n[k]; i++) a[i] = v[k, f, i]
        m[f] = median(a, n[k])
      }
      printf " elapsed worker %6.3fs tesseract %6.3fs | CPU worker %6.3fs tesseract %6.3fs  (%d runs)\n", m[3], m[4], m[5], m[6], n[k]
    }
  }' "$WORK/times.txt"
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
