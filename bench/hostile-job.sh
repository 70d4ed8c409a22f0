#!/bin/sh
# Time and peak memory of the processor on hostile job files: a scan protocol with
# 100,000 attributes, one with an 8 MB status text, files above the size limits,
# an encoding other than UTF-8, links out of the job directory and a window
# platform that cannot be opened. Each run must end at once with exit 0 and its
# output, or exit 1 and a short Error in "result.txt".
#
#   bench/hostile-job.sh [BUILD_DIR]      # default: build (a release build)
set -eu

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
PROCESSOR="$BUILD/FolivantProcessor"
PDF="$SRC/tests/pdfa/data/tesseract-page.pdf"  # one page
[ -x /usr/bin/time ] || { apt-get install -y time >/dev/null 2>&1 || true; }
[ -x "$PROCESSOR" ] || { echo "no processor at $PROCESSOR" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# job NAME: a job directory with the one-page input
job() {
  mkdir -p "$WORK/$1"
  cp "$PDF" "$WORK/$1/input.pdf"
  echo "$WORK/$1"
}

protocol() {  # protocol HEAD ATTRIBUTES STATUS
  printf '%s<FolivantScanprotokoll Version="1" DocumentID="D" OutputPages="1"><Attributes>%s</Attributes>' "$1" "$2"
  printf '<OutputPages><Page PDFPage="1" Status="%s"/></OutputPages></FolivantScanprotokoll>\n' "$3"
}

J=$(job attributes)
protocol '<?xml version="1.0"?>' \
  "$(awk 'BEGIN { for (i = 0; i < 100000; i++) printf "<Attribute IndexName=\"k%d\"><Value>v%d</Value></Attribute>", i, i }')" \
  KeineScanherkunft >"$J/scan.xml"

J=$(job status)
protocol '<?xml version="1.0"?>' "" "$(head -c 8388608 /dev/zero | tr '\0' x)" >"$J/scan.xml"

J=$(job big-protocol)
protocol '<?xml version="1.0"?>' "$(head -c 17000000 /dev/zero | tr '\0' ' ')" KeineScanherkunft >"$J/scan.xml"

J=$(job windows-1252)
protocol '<?xml version="1.0" encoding="windows-1252"?>' \
  "$(printf '<Attribute IndexName="Kunde"><Value>M\374ller \200</Value></Attribute>')" KeineScanherkunft >"$J/scan.xml"

J=$(job protocol-link)
ln -s /etc/passwd "$J/scan.xml"

J=$(job big-page-dpi)
awk 'BEGIN { for (i = 0; i < 5000000; i++) print 300 }' >"$J/page-dpi.txt"

J=$(job platform)

run() {  # run NAME ARGS...
  name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" -workdir="$WORK/$name" >/dev/null 2>&1 && code=0 || code=$?
  set -- $(cat "$WORK/time" | tail -1)
  message=$(sed -n 's/^Message=//p' "$WORK/$name/result.txt" | tr -d '\r' | cut -c1-60)
  printf '| %s | %s | %s | %d | %s | %d |\n' "$name" "$1" "$(($2 / 1024))" "$code" "$message" \
    "$(wc -c <"$WORK/$name/result.txt")"
}

echo "load average: $(uptime | sed 's/.*load average: //')"
echo "| case | time (s) | peak memory (MB) | exit | message (first 60 characters) | result.txt (bytes) |"
echo "|---|---|---|---|---|---|"
run attributes "$PROCESSOR" -resi=1
run status "$PROCESSOR" -resi=1
run big-protocol "$PROCESSOR" -resi=1
run windows-1252 "$PROCESSOR" -resi=1
run protocol-link "$PROCESSOR" -resi=1
run big-page-dpi "$PROCESSOR" -ocr=1
QT_QPA_PLATFORM=kein-solches-platform run platform "$PROCESSOR"
