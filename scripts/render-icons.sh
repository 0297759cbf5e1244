#!/usr/bin/env bash
# Renders the PNG icons under resources/icons/ from resources/quilltool.svg. The PNGs are
# committed, so building needs no SVG renderer; run this after changing the SVG
# (needs rsvg-convert, Debian librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 16 22 24 32 48 64 128 256; do
  out=resources/icons/hicolor/${size}x${size}/apps/quilltool.png
  mkdir -p "$(dirname "$out")"
  rsvg-convert --width "$size" --height "$size" --output "$out" resources/quilltool.svg
done
