#!/usr/bin/env bash
# Starts the viewer on a virtual X server, checks that its window has the
# client size 505 x 349 and is centred on the screen, and keeps a screenshot
# of the screen: xvfb_screenshot.sh TSKVIEW SCREENSHOT.png
set -euo pipefail
viewer="$1"
shot="$2"
mkdir -p "$(dirname "$shot")"
export viewer shot
# A random first display number: two runs started together with -a alone
# may both take :99.
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  title="Orvanta Theme Viewer v1.0"
  # The test runner may have chosen the offscreen platform for the others.
  QT_QPA_PLATFORM=xcb "$viewer" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  for _ in $(seq 100); do
    xwininfo -name "$title" >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 1  # let the first paint land
  info=$(xwininfo -name "$title")
  field() { sed -n "s/^ *$1: *//p" <<<"$info"; }
  size="$(field Width)x$(field Height)"
  at="$(field "Absolute upper-left X"),$(field "Absolute upper-left Y")"
  import -window root "$shot"
  echo "window $size at $at; screenshot $shot"
  # No window manager draws a frame here, so the outer size is the client
  # size and centring on 1024 x 768 puts it at (259, 209).
  [ "$size" = "505x349" ] || { echo "client size $size, expected 505x349" >&2; exit 1; }
  [ "$at" = "259,209" ] || { echo "placed at $at, expected 259,209" >&2; exit 1; }
'
