#!/usr/bin/env bash
# Makes the README's screenshot: the viewer on a virtual X server with the
# sample theme packages listed as a user would list them (folder typed into
# the path box, then Enter) and the first package selected. The samples sit
# in ~/Themes of a scratch home, so the picture shows no path of the machine
# it was taken on. Needs xvfb-run, xdotool and imagemagick.
#   docs/screenshot.sh [OUT.png]    (default OUT: docs/screenshot.png;
#   TSKVIEW=path picks another build of the viewer)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-docs/screenshot.png}")"
viewer="$(realpath -m "${TSKVIEW:-build/release/bin/tskview}")"
[ -x "$viewer" ] || scripts/build release
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir "$home/Themes" "$home/tmp"
cp samples/*.tsk "$home/Themes/"
# The viewer starts in the home folder, where "Themes" names the folder.
cd "$home"
export HOME="$home" TEMP="$home/tmp" out viewer
# A random first display number: two runs started together with -a alone
# may both take :99.
xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24" bash -c '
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
  xdotool type --delay 10 "Themes"
  xdotool key Return
  sleep 0.5
  xdotool mousemove --window "$wid" 40 58 click 1
  sleep 1
  import -window "$wid" "$out"
  echo "$out"
'
