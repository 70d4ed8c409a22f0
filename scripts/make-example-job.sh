#!/usr/bin/env bash
# Regenerates the example job in examples/job: a three-page scanned-like letter in
# German (a grey scan, a page that already has a text layer, a bilevel scan) and
# its scan protocol. Needs a build (cmake -S . -B build && cmake --build build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --build "$BUILD" --target make-scanned-pdf -j4 >/dev/null
mkdir -p examples/job
"$BUILD/make-scanned-pdf" examples/job/input.pdf gtb 200 a5
cat > examples/job/scan.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<FolivantScanprotokoll Version="1" DocumentID="BEISPIEL-2026-0001" OutputPages="3">
  <Attributes>
    <Attribute IndexName="Folv-Scanner"><Value>Beispielscanner A5</Value></Attribute>
    <Attribute IndexName="Folv-Scanquelle"><Value>Einzug</Value></Attribute>
    <Attribute IndexName="Folv-Scanzeitpunkt"><Value>2026-12-01T09:30:00Z</Value></Attribute>
  </Attributes>
  <OutputPages>
    <Page PDFPage="1" Status="GescannteSeite" ImageID="IMG-0001"/>
    <Page PDFPage="2" Status="KeineScanherkunft"/>
    <Page PDFPage="3" Status="GescannteSeite" ImageID="IMG-0003"/>
  </OutputPages>
  <ScanRuns>
    <ScanRun CapturedPages="3" BlankPagesRemoved="1"/>
  </ScanRuns>
</FolivantScanprotokoll>
XML
echo "examples/job: $(pdfinfo examples/job/input.pdf | awk '/^Pages:/ {print $2}') pages"
