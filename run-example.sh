#!/usr/bin/env bash
# Installs what the processor needs, builds it and runs it once on the sample job
# in examples/job (OCR, shrinking and the scan protocol), in a fresh temporary
# job directory. Prints "result.txt" and where the outputs are, and ends with the
# processor's exit code.
set -euo pipefail
cd "$(dirname "$0")"
SOURCE=$PWD

./scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j4

if [ ! -f examples/job/input.pdf ]; then
  echo "run-example.sh: examples/job/input.pdf is missing" >&2
  exit 2
fi

JOB=$(mktemp -d "${TMPDIR:-/tmp}/folivant-job.XXXXXX")
cp -R examples/job/. "$JOB/"
echo "Job directory: $JOB"

status=0
"$SOURCE/build/FolivantProcessor" "-workdir=$JOB" -ocr=1 -compress=1 -resi=1 || status=$?

echo
echo "Exit code: $status"
echo "--- $JOB/result.txt"
if [ -f "$JOB/result.txt" ]; then
  sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' "$JOB/result.txt"
else
  echo "(none)"
fi
echo "--- outputs"
for f in ocr.pdf output.pdf output_klein.pdf; do
  if [ -f "$JOB/$f" ]; then
    printf '%-18s %10d bytes  %s\n' "$f" "$(stat -c %s "$JOB/$f")" "$JOB/$f"
  fi
done
exit "$status"
