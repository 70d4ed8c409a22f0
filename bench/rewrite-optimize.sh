#!/usr/bin/env bash
# Rewrite and shrinking benchmark.
#
# 1. The processor's PDF rewrite (RewritePdf) against qpdf, on a text document
#    and a mixed scan.
# 2. The processor's shrinking against Ghostscript's pdfwrite at the processor's
#    targets (grey and colour above 250 dpi to 200 dpi, 1-bit above 300 dpi to
#    300 dpi, JPEG quality 65), with average and with bicubic downsampling, on
#    400 dpi colour, grey and 1-bit scans of each page count: time, output size,
#    peak memory and the render difference to the input side by side.
#    pdfwrite ignores -dJPEGQ (it is given anyway); its quality comes from the
#    image dictionaries' /QFactor, and 0.7 gives the quantisation tables of JPEG
#    quality 65 (scaled to 70 %), the same as the processor's, at the same 2x2
#    chroma subsampling.
#
#   bench/rewrite-optimize.sh [PAGES ...]   (default: 10 100; BUILD=dir picks the build folder,
#                                            DOCS=dir keeps the generated documents there for reuse,
#                                            DPI=n the scans' resolution, default 400)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
counts=("${@:-10 100}")
read -r -a counts <<<"${counts[*]}"
dpi=${DPI:-400}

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
for pages in "${counts[@]}"; do
  for kind in mixed colour grey bilevel; do
    if [ ! -s "$docs/$kind-$dpi-$pages.pdf" ]; then
      echo "Making the $kind scan ($pages pages at $dpi dpi) ..." >&2
      [ -s "$docs/text-$pages.pdf" ] || "$bin" text "$docs/text-$pages.pdf" "$pages"
      "$bin" scan "$docs/text-$pages.pdf" "$docs/$kind-$dpi-$pages.pdf" "$kind" "$dpi"
    fi
  done
done

gs_common=(-q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dJPEGQ=65
  -dAutoFilterColorImages=false -dColorImageFilter=/DCTEncode
  -dAutoFilterGrayImages=false -dGrayImageFilter=/DCTEncode
  -dDownsampleColorImages=true -dColorImageResolution=200 -dColorImageDownsampleThreshold=1.25
  -dDownsampleGrayImages=true -dGrayImageResolution=200 -dGrayImageDownsampleThreshold=1.25
  -dDownsampleMonoImages=true -dMonoImageResolution=300 -dMonoImageDownsampleThreshold=1.0)
gs_quality='<< /ColorImageDict << /QFactor 0.7 /Blend 1 /HSamples [2 1 1 2] /VSamples [2 1 1 2] >>
  /GrayImageDict << /QFactor 0.7 /Blend 1 /HSamples [2 1 1 2] /VSamples [2 1 1 2] >> >> setdistillerparams'
# gs_args FILTER OUT IN: sets the array gs_cmd
gs_args() {
  gs_cmd=(gs "${gs_common[@]}" -dColorImageDownsampleType=/"$1" -dGrayImageDownsampleType=/"$1"
    -dMonoImageDownsampleType=/"$1" -sOutputFile="$2" -c "$gs_quality" -f "$3")
}

mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }

# Grey renderings of the first ten pages at the shrunk images' resolution ($res), listed in $2.
render() {
  local pdf=$1 list=$2 prefix
  prefix=$work/r$RANDOM
  pdftoppm -r "$res" -gray -l 10 "$pdf" "$prefix"
  ls "$prefix"-*.pgm >"$list"
}

# row LABEL OUT COMMAND...: time, size, peak memory, render difference to the input, qpdf --check
row() {
  local label=$1 out=$2; shift 2
  rm -f "$out"
  if ! /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
    echo "| $doc | $label | failed: $(head -c 200 "$work/err" | tr '\n' ' ') | | | | | |"
    return
  fi
  read -r secs user sys kb <"$work/time"
  local size check diff=""
  size=$(stat -c %s "$out")
  if qpdf --check "$out" >/dev/null 2>&1; then check=ok; else check=FAILS; fi
  if [ -n "${input_list:-}" ]; then
    render "$out" "$work/out.list"
    diff=$("$bin" diff "$input_list" "$work/out.list")
    rm -f $(cat "$work/out.list")
  fi
  echo "| $doc | $label | $secs | $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') | $(mb "$size") |" \
    "$(awk -v k="$kb" 'BEGIN { printf "%.0f", k / 1024 }') | $diff | $check |"
}

echo
echo "Load average before: $(uptime | sed 's/.*load average: //')"
echo
echo "| document | tool | time (s) | CPU (s) | output (MB) | peak memory (MB) | render difference | qpdf --check |"
echo "|---|---|---|---|---|---|---|---|"
pages=${counts[-1]}
input_list=""
for doc in "text-$pages" "mixed-$dpi-$pages"; do
  in=$docs/$doc.pdf
  echo "| $doc | input | | | $(mb "$(stat -c %s "$in")") | | | |"
  row "rewrite: ours (RewritePdf)" "$work/ours.pdf" "$bin" rewrite "$in" "$work/ours.pdf"
  row "rewrite: qpdf in out" "$work/qpdf.pdf" qpdf "$in" "$work/qpdf.pdf"
done
for pages in "${counts[@]}"; do
  for kind in colour grey bilevel; do
    doc=$kind-$dpi-$pages
    in=$docs/$doc.pdf
    if [ "$kind" = bilevel ]; then res=300; else res=200; fi
    input_list=$work/in.list
    render "$in" "$input_list"
    echo "| $doc | input | | | $(mb "$(stat -c %s "$in")") | | | |"
    row "shrink: ours (RewritePdf)" "$work/ours.pdf" "$bin" optimize "$in" "$work/ours.pdf"
    row "shrink: ours, one thread" "$work/ours1.pdf" "$bin" optimize "$in" "$work/ours1.pdf" 1
    gs_args Average "$work/gs.pdf" "$in"
    row "shrink: Ghostscript, average" "$work/gs.pdf" "${gs_cmd[@]}"
    gs_args Bicubic "$work/gs.pdf" "$in"
    row "shrink: Ghostscript, bicubic" "$work/gs.pdf" "${gs_cmd[@]}"
    rm -f $(cat "$input_list")
  done
done
echo
echo "Load average after: $(uptime | sed 's/.*load average: //')"
echo "Render difference: mean absolute difference (0..255) to the input of grey renderings of the first ten"
echo "pages at the shrunk images' resolution (200 dpi for colour and grey, 300 dpi for 1-bit)."
