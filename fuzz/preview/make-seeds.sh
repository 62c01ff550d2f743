#!/usr/bin/env bash
# Makes the seeds of fuzz_preview from the other targets' seed pictures: the
# Today member's length (two bytes, little-endian), the Today member, the
# Start-menu member, and the option byte (bit 0: stored, not MSZIP; bit 1:
# member names in upper case; bit 2: the Start-menu picture laid over; bit 3:
# the preview saved as PNG).
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p seeds
# shellcheck disable=SC2059  # the formats are the bytes, written as escapes
seed() {
  local name=$1 today=../$2 start=../$3 options=$4 size
  size=$(stat -c %s "$today")
  {
    printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))"
    cat "$today" "$start"
    printf "\\x$options"
  } >"seeds/$name"
}
seed gif-png seeds/gif/animation.gif seeds/png/rgba 0c
seed jpeg-bmp platform/seeds/jfif platform/seeds/rle8 05
seed png-gif seeds/png/palette seeds/gif/text.gif 0e
seed progressive-bmp platform/seeds/progressive platform/seeds/topdown24 08
seed interlaced-adam7 seeds/gif/interlaced-local.gif seeds/png/rgb16-adam7 07
