#!/bin/sh
# Regenerates the BMP fixtures and their reference decodes. Fixtures are made
# by ImageMagick, netpbm and craft.py from a small picture; the references
# (*.pam, RGB) are decoded by netpbm's bmptopnm, an independent decoder, and
# checked against ImageMagick's decode of the same file. For 16-bit files the
# reference is ImageMagick's: it widens 5-bit values to 8 by rounding (16 ->
# 132), netpbm by truncation (16 -> 131). For the RLE files it is
# ImageMagick's too: netpbm refuses an end-of-line code before a row is full
# (rle4.bmp) and runs that go past the right edge, which ImageMagick's own RLE8
# writer makes at odd widths (rle8.bmp).
set -eu
cd "$(dirname "$0")"
python3 - <<'PY'
w, h = 13, 7
with open('base.ppm', 'wb') as f:
    f.write(b'P6\n%d %d\n255\n' % (w, h))
    for y in range(h):
        for x in range(w):
            if y < 3:
                c = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (255, 255, 0)][(x // 4) % 4]
            else:
                c = ((x * 19 + y * 40) % 256, (x * 7 * y) % 256, (255 - x * 17) % 256)
            f.write(bytes(c))
PY
ppmtopgm base.ppm | pgmtopbm -threshold | ppmtobmp -os2 > core1.bmp 2>/dev/null
ppmtobmp -os2 -bpp=24 base.ppm > core24.bmp 2>/dev/null
convert base.ppm -colors 16 -compress None bmp3:info4.bmp
convert base.ppm -type Palette -compress None bmp3:info8.bmp
convert base.ppm -type Palette -compress None -define bmp:format=bmp4 bmp:v4pal8.bmp
convert base.ppm -compress RLE -type Palette bmp3:rle8.bmp
convert base.ppm -define bmp:subtype=RGB555 bmp:rgb555.bmp
convert base.ppm -define bmp:subtype=RGB565 bmp:rgb565.bmp
convert base.ppm bmp3:rgb24.bmp
python3 craft.py base.ppm .
tmp=$(mktemp -d)
for f in *.bmp; do
  [ "$f" = fields32.bmp ] && continue
  convert "$f" -depth 8 ppm:"$tmp/magick.ppm"
  case "$f" in
    rgb16.bmp|rgb555.bmp|rgb565.bmp|rle4.bmp|rle8.bmp) pamtopam < "$tmp/magick.ppm" > "${f%.bmp}.pam"; continue ;;
  esac
  bmptopnm "$f" 2>/dev/null | ppmtoppm > "$tmp/netpbm.ppm"
  cmp -s "$tmp/netpbm.ppm" "$tmp/magick.ppm" || { echo "ImageMagick and netpbm disagree on $f" >&2; exit 1; }
  pamtopam < "$tmp/netpbm.ppm" > "${f%.bmp}.pam"
done
rm -rf "$tmp" base.ppm
