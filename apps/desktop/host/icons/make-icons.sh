#!/usr/bin/env bash
# Redraws the application mark and derives every icon from it (ImageMagick).
# The outputs are committed; run this only when the artwork changes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
web_brand="$here/../../web/public/brand"
mkdir -p "$web_brand"
master="$web_brand/vrel-office-mark.png"

# A rounded dark-teal tile with a white page and a folded corner, and a
# "V" stroke across it.
convert -size 1024x1024 xc:none \
  -fill '#1F5F5B' -draw 'roundrectangle 64,64 960,960 180,180' \
  -fill '#FFFFFF' -draw 'polygon 300,220 620,220 740,340 740,804 300,804' \
  -fill '#CFE3E1' -draw 'polygon 620,220 740,340 620,340' \
  -stroke '#1F5F5B' -strokewidth 56 -fill none -draw 'polyline 392,420 520,700 648,420' \
  -define png:color-type=6 "PNG32:$master"

for size in 32 128 256; do
  convert "$master" -resize ${size}x${size} "PNG32:$here/tmp-$size.png"
done
mv "$here/tmp-32.png" "$here/32x32.png"
mv "$here/tmp-128.png" "$here/128x128.png"
mv "$here/tmp-256.png" "$here/128x128@2x.png"
convert "$master" -define icon:auto-resize=256,64,48,32,24,16 "$here/icon.ico"
convert "$master" -resize 512x512 "$here/icon.icns" 2>/dev/null || cp "$here/128x128@2x.png" "$here/icon.icns"
# The window icon: 32 x 32 straight RGBA pixels, 8 bits a channel, row by row.
convert "$here/32x32.png" -depth 8 "rgba:$here/32x32.rgba"
