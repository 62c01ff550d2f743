#!/usr/bin/env bash
# Starts the viewer on a virtual X server under a window manager that frames
# it (openbox) and checks that the framed window, caption and border
# included, is centred on the screen within a pixel or two:
#   xvfb_framed_centring.sh TSKVIEW
set -euo pipefail
viewer="$1"
export viewer
# A random first display number: two runs started together with -a alone
# may both take :99.
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  # openbox keeps its session files under the home folder: a scratch one.
  export HOME=$(mktemp -d)
  trap "rm -rf \"$HOME\"" EXIT
  openbox & wm=$!
  trap "kill $wm 2>/dev/null || true; rm -rf \"$HOME\"" EXIT
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id" || { echo "openbox did not start" >&2; exit 1; }

  QT_QPA_PLATFORM=xcb "$viewer" & pid=$!
  trap "kill $pid $wm 2>/dev/null || true; rm -rf \"$HOME\"" EXIT
  title="Orvanta Theme Viewer v1.0"
  wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --name "^$title\$" 2>/dev/null | head -1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "the viewer did not open its window" >&2; exit 1; }

  # The outer rectangle: the client window and the frame extents the window
  # manager announces (left, right, top, bottom).
  outer() {
    local info extents
    info=$(xwininfo -id "$wid")
    extents=$(xprop -id "$wid" _NET_FRAME_EXTENTS | sed -n "s/.*= *//p" | tr -d " ")
    [ -n "$extents" ] || return 1
    IFS=, read -r left right top bottom <<<"$extents"
    field() { sed -n "s/^ *$1: *//p" <<<"$info"; }
    x=$(( $(field "Absolute upper-left X") - left ))
    y=$(( $(field "Absolute upper-left Y") - top ))
    w=$(( $(field Width) + left + right ))
    h=$(( $(field Height) + top + bottom ))
  }
  near() { [ $(( $1 - $2 )) -le 2 ] && [ $(( $2 - $1 )) -le 2 ]; }
  # Framing and moving take the window manager a moment.
  for _ in $(seq 50); do
    sleep 0.1
    outer || continue
    cx=$(( (1024 - w) / 2 )) cy=$(( (768 - h) / 2 ))
    if [ "$w" -gt 505 ] && [ "$h" -gt 349 ] && near "$x" "$cx" && near "$y" "$cy"; then
      sleep 0.5  # and it stays there
      outer
      if near "$x" "$cx" && near "$y" "$cy"; then
        echo "framed window ${w}x${h} at $x,$y; centred at $cx,$cy"
        exit 0
      fi
    fi
  done
  echo "framed window ${w:-?}x${h:-?} at ${x:-?},${y:-?}; expected ${cx:-?},${cy:-?} within 2 pixels" >&2
  exit 1
'
