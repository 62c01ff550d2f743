#!/usr/bin/env bash
# Makes the README's screenshot: the viewer on a virtual X server with the
# theme packages of FOLDER listed, as a user would list them (path typed into
# the path box, then Enter) and the first package selected. Needs xvfb-run, xdotool and imagemagick.
#   docs/screenshot.sh FOLDER [OUT.png]    (default OUT: docs/screenshot.png;
#   TSKVIEW=path picks another build of the viewer)
set -euo pipefail
cd "$(dirname "$0")/.."
folder="$(cd "$1" && pwd)"
out="$(realpath -m "${2:-docs/screenshot.png}")"
viewer="${TSKVIEW:-$PWD/build/release/bin/tskview}"
[ -x "$viewer" ] || scripts/build release
export folder out viewer
# A random first display number: two runs started together with -a alone
# may both take :99.
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  title="Orvanta Theme Viewer v1.0"
  QT_QPA_PLATFORM=xcb "$viewer" & pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --name "^$title\$" 2>/dev/null | head -1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "the viewer did not open its window" >&2; exit 1; }
  sleep 0.5
  xdotool mousemove --window "$wid" 100 18 click 1
  xdotool type --delay 10 "$folder"
  xdotool key Return
  sleep 0.5
  xdotool mousemove --window "$wid" 40 58 click 1
  sleep 1
  import -window "$wid" "$out"
  echo "$out"
'
