#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail
PACKAGES=(
  build-essential cmake pkg-config googletest libgtest-dev libgmock-dev
  libqpdf-dev qpdf libpoppler-cpp-dev poppler-utils libleptonica-dev
  libtesseract-dev tesseract-ocr tesseract-ocr-deu tesseract-ocr-eng tesseract-ocr-osd
  qt6-base-dev libgl-dev libpugixml-dev libfontconfig-dev libharfbuzz-dev fontconfig fonts-liberation2 fonts-urw-base35
  poppler-data liblcms2-dev libopenjp2-7-dev libtiff-dev libpng-dev libjpeg-dev icc-profiles-free ghostscript
  clang-format
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
