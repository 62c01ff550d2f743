#!/usr/bin/env bash
# Remakes the sample theme packages in this folder from pictures drawn here:
#   samples/make-samples.sh [TSKTOOL]   (default: build/release/bin/tsktool)
# ImageMagick draws the sources as BMP and GIF; tsktool's own encoders turn
# them into the JPEG, PNG and GIF members (Save As), and tsktool pack makes
# the packages. Every source gets one fixed time, because cabinet members
# carry their file's time: the packages come out byte for byte the same.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tsktool=$(realpath "${1:-$here/../build/release/bin/tsktool}")
[ -x "$tsktool" ] || { echo "no tsktool at $tsktool (build it: scripts/build)" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick's convert is needed" >&2; exit 1; }
export TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

im() { convert "$@"; }

# Sunset: a JPEG sky with a sun and a dark sea (Today); a PNG menu panel
# (Start menu).
im -size 240x320 gradient:'#1b2a6b'-'#f08a3c' \
  -fill '#ffd76a' -draw 'circle 120,210 120,172' \
  -fill '#0e1530' -draw 'rectangle 0,226 239,319' \
  -fill '#f0a050' -draw 'rectangle 80,236 160,239' -draw 'rectangle 96,250 144,252' \
  -draw 'rectangle 108,264 132,265' BMP3:sunset.bmp
im -size 152x287 xc:'#20283a' \
  -fill '#2f3b55' -draw 'rectangle 0,0 151,24' -fill '#e8ecf4' -draw 'rectangle 8,8 16,16' \
  -fill '#3a4868' -draw 'rectangle 6,34 145,58' -draw 'rectangle 6,64 145,88' \
  -draw 'rectangle 6,94 145,118' -draw 'rectangle 6,124 145,148' \
  BMP3:menu.bmp
"$tsktool" convert sunset.bmp sunset.jpg
"$tsktool" convert menu.bmp menu.png

# Pulse: an animated GIF, a ring growing and fading over a dark field, eight
# frames; its Start-menu picture is a still GIF.
frames=()
for i in 0 1 2 3 4 5 6 7; do
  r=$((20 + i * 12)); shade=$((255 - i * 26))
  im -size 240x320 xc:'#101820' -fill none -stroke "rgb($shade,$((shade / 2 + 60)),255)" -strokewidth 6 \
    -draw "circle 120,160 $((120 + r)),160" "frame$i.gif"
  frames+=("frame$i.gif")
done
im -delay 12 -loop 0 "${frames[@]}" -layers Optimize pulse.gif
im -size 152x287 xc:'#101820' -fill '#3070d0' -draw 'roundrectangle 8,8 143,278 10,10' \
  -fill '#101820' -draw 'roundrectangle 14,14 137,272 8,8' BMP3:pulse-menu.bmp
"$tsktool" convert pulse-menu.bmp pulse-menu.gif

# Tiles: an 8-bit run-length BMP of coloured tiles (Today), a 24-bit BMP
# stripe (Start menu).
im -size 60x80 pattern:checkerboard -scale 400% +level-colors '#2a6f4e','#c8e0a8' \
  -fill '#e07b39' -draw 'rectangle 40,40 199,279' -fill '#2a6f4e' -draw 'rectangle 72,72 167,247' \
  -colors 8 -type Palette -compress RLE BMP3:tiles.bmp
im -size 152x287 gradient:'#c8e0a8'-'#2a6f4e' -type TrueColor BMP3:tiles-menu.bmp

# Grid: a PNG blueprint (Today), a JPEG Start menu, and a text member beside
# them, which the viewer unpacks and ignores.
im -size 240x320 xc:'#0b3d91' -stroke '#3f6fc1' -strokewidth 1 \
  -draw 'path "M 0,20 L 240,20 M 0,60 L 240,60 M 0,100 L 240,100 M 0,140 L 240,140 M 0,180 L 240,180 M 0,220 L 240,220 M 0,260 L 240,260 M 0,300 L 240,300"' \
  -draw 'path "M 20,0 L 20,320 M 60,0 L 60,320 M 100,0 L 100,320 M 140,0 L 140,320 M 180,0 L 180,320 M 220,0 L 220,320"' \
  -stroke '#ffffff' -strokewidth 2 -fill none -draw 'rectangle 60,100 180,220' -draw 'line 60,100 180,220' \
  -draw 'line 180,100 60,220' BMP3:grid.bmp
im -size 152x287 gradient:'#ffffff'-'#0b3d91' BMP3:grid-menu.bmp
"$tsktool" convert grid.bmp grid.png
"$tsktool" convert grid-menu.bmp grid-menu.jpg
printf 'Grid: a blueprint theme made by samples/make-samples.sh.\n' >readme.txt

touch -d '2026-01-01 12:00:00' ./*
"$tsktool" pack "$here/sunset.tsk" --today sunset.jpg --start menu.png
"$tsktool" pack "$here/pulse.tsk" --today pulse.gif --start pulse-menu.gif
"$tsktool" pack "$here/tiles.tsk" --today tiles.bmp --start tiles-menu.bmp
"$tsktool" pack "$here/grid.tsk" --today grid.png --start grid-menu.jpg readme.txt
ls -l "$here"/*.tsk
