#!/usr/bin/env bash
# Draws the app's logo into ui/icon.png: a green rounded square with a smiling face. Run once by hand when
# the drawing changes; the PNG is committed, so the build does not need ImageMagick.
# Output: 256 x 256, 8-bit RGBA, not interlaced, no time or text chunks (so it is the same on every run).
set -euo pipefail
out="${1:-$(dirname "$0")/../../../ui/icon.png}"

convert -size 256x256 xc:none \
  -fill '#2fae62' -stroke none -draw 'roundrectangle 6,6 249,249 54,54' \
  -fill none -stroke '#0e3b22' -strokewidth 10 -draw 'stroke-linecap round path "M 58,86 Q 86,56 114,80"' \
  -draw 'stroke-linecap round path "M 142,80 Q 170,56 198,86"' \
  -stroke none -fill '#ffffff' -draw 'circle 88,118 88,146' -draw 'circle 168,118 168,146' \
  -fill '#0e1a14' -draw 'circle 93,122 93,135' -draw 'circle 163,122 163,135' \
  -fill '#ffffff' -draw 'circle 97,117 97,121' -draw 'circle 167,117 167,121' \
  -fill '#3b0d1e' -draw 'path "M 80,166 L 176,166 Q 176,226 128,226 Q 80,226 80,166 Z"' \
  -fill '#9b4fd8' -draw 'path "M 100,210 Q 128,188 156,210 Q 146,224 128,225 Q 110,224 100,210 Z"' \
  -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt -strip \
  -define png:color-type=6 -define png:bit-depth=8 -interlace none \
  "PNG32:$out"
