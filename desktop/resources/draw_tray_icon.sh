#!/usr/bin/env bash
# Draws the tray icon into tray_icon.png. The icon is drawn here, shape by shape, by the commands below;
# it is not copied from any other picture. It is the silhouette of Quenzo's hand (an open palm with four
# fingers and a thumb), every visible pixel black, the shape in the alpha channel alone, so the shell can tint it
# for the panel. Run by hand when the drawing changes; the PNG is committed, so the build needs no
# ImageMagick. Output: 60 x 54, 8-bit RGBA, not interlaced, no time or text chunks.
set -euo pipefail
out="${1:-$(dirname "$0")/tray_icon.png}"

convert -size 60x54 xc:none -fill black -stroke none \
  -draw 'roundrectangle 16,22 46,50 9,9' \
  -draw 'roundrectangle 17,6 23,30 3,3' \
  -draw 'roundrectangle 25,2 31,28 3,3' \
  -draw 'roundrectangle 33,4 39,28 3,3' \
  -draw 'roundrectangle 41,10 47,32 3,3' \
  -draw 'push graphic-context translate 14,38 rotate -40 roundrectangle -3,-14 4,4 3,3 pop graphic-context' \
  -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt -strip \
  -define png:color-type=6 -define png:bit-depth=8 -interlace none \
  "PNG32:$out"
