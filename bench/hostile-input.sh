#!/usr/bin/env bash
# Peak memory and time of the processor (release build) on the crafted PDFs of
# the hostile-input test table: content, predictor, soft-mask and image bombs,
# references to the page tree, dangling references, hostile font numbers and
# truncated files, in each mode (plain rewrite, shrinking, OCR).
#
#   bench/hostile-input.sh            (BUILD=dir picks the build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}

if [ ! -x /usr/bin/time ]; then
  apt-get install -y time >/dev/null
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target FolivantProcessor tests_e2e >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/inputs"
FV_HOSTILE_FIXTURES="$work/inputs" "$build/tests/tests_e2e" --gtest_filter="Table/HostileInput.*" >/dev/null 2>&1

echo "load average: $(uptime | sed 's/.*load average: //')"
echo
echo "| input | size (KB) | mode | exit | time (s) | peak memory (MB) | result |"
echo "|---|---|---|---|---|---|---|"
for pdf in "$work"/inputs/*.pdf; do
  name=$(basename "$pdf" .pdf)
  for mode in plain -compress=1 -ocr=1; do
    job="$work/job-$name$mode"
    mkdir -p "$job"
    cp "$pdf" "$job/input.pdf"
    args=("-workdir=$job")
    [ "$mode" = plain ] || args+=("$mode")
    set +e
    /usr/bin/time -f "%e %M" -o "$work/time" "$build/FolivantProcessor" "${args[@]}" >/dev/null 2>&1
    code=$?
    set -e
    read -r seconds kb < <(tail -n 1 "$work/time")
    message=$(tr -d '\r' <"$job/result.txt" | sed -n 's/^Message=//p' | cut -c1-70)
    echo "| $name | $(($(stat -c %s "$pdf") / 1024)) | $mode | $code | $seconds | $((kb / 1024)) | $message |"
    rm -rf "$job"
  done
done
