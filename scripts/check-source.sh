#!/usr/bin/env bash
# Checks the sources as CI does: every C++ file laid out by .clang-format, and
# no folder including a header of a folder above it.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"

# Layers from the bottom; a folder may include headers of its own layer or below.
layers=(platform "protocol pdfa" ocr app)
layer_of() {
  local i
  for i in "${!layers[@]}"; do
    for d in ${layers[$i]}; do [[ $1 == $d/* ]] && { echo "$i"; return; }; done
  done
  echo -1
}
declare -A home
for f in "${sources[@]}"; do [[ $f == *.h ]] && home[$(basename "$f")]=$f; done
status=0
for f in "${sources[@]}"; do
  own=$(layer_of "$f")
  ((own >= 0)) || continue
  while read -r header; do
    target=${home[$header]:-}
    [[ -n $target ]] || continue
    if (($(layer_of "$target") > own)); then
      echo "$f includes $target, a header of a higher layer" >&2
      status=1
    fi
  done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$f")
done
exit $status
