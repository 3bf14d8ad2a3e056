#!/usr/bin/env bash
# Draws holmvik.ico (16 to 256 pixels) from the shapes of holmvik.svg with
# ImageMagick's own drawing (its SVG reading needs a delegate that Debian's
# imagemagick lacks).  The .ico is committed; run this after changing the
# SVG:  packaging/windows/make_icon.sh
set -euo pipefail
cd "$(dirname "$0")"
holes=""
for x in 44 196; do
  for y in 62 120 178; do holes+=" roundrectangle $x,$y $((x + 16)),$((y + 16)) 3,3"; done
done
convert -size 256x256 xc:none \
  -fill '#1f4e79' -draw "roundrectangle 8,8 248,248 40,40" \
  -fill '#f2f2f2' -draw "roundrectangle 32,52 224,204 12,12" \
  -fill '#1f4e79' -draw "$holes" \
  -fill '#e8912d' -draw "polygon 104,84 164,128 104,172" \
  -define icon:auto-resize=256,48,32,16 holmvik.ico
