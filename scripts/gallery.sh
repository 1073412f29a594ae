#!/usr/bin/env bash
# Draws the style tokens, controls and stage components in both appearances, at 1× and 2×, on a
# private X server (Xvfb), and saves one picture each.
#   bash scripts/gallery.sh [folder]    (default: build/release/gallery)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages
build="$TAVIK_ROOT/build/release"
out=$(realpath -m "${1:-$build/gallery}")
mkdir -p "$out"

cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(tavik_jobs)" --target tavik-gallery >/dev/null

xvfb-run -a -s "-screen 0 2560x2048x24" bash -c '
  set -e
  for appearance in light dark; do
    QT_QPA_PLATFORM=xcb "$1/tools/gallery/tavik-gallery" --appearance=$appearance --out="$2/gallery-$appearance.png"
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$1/tools/gallery/tavik-gallery" --appearance=$appearance \
      --out="$2/gallery-$appearance@2x.png"
  done
' _ "$build" "$out"
echo "tavik: gallery saved to $out"
