#!/usr/bin/env bash
# The screen-reader test in a world of its own: a virtual X server, a private
# D-Bus session and the AT-SPI bus on it, so that nothing of the machine's
# desktop is read or disturbed: xvfb_screen_reader.sh TSKVIEW
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export viewer="$1" script="$here/xvfb_screen_reader.py"
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [ -x "$candidate" ] && launcher="$candidate" && break
done
[ -n "$launcher" ] || { echo "at-spi-bus-launcher not found (at-spi2-core)" >&2; exit 1; }
export launcher
# A random first display number: two runs started together with -a alone
# may both take :99.
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24" \
  dbus-run-session -- bash -c '
  set -euo pipefail
  export NO_AT_BRIDGE=0 XDG_RUNTIME_DIR="$(mktemp -d)"
  "$launcher" --launch-immediately & bus=$!
  trap "kill $bus 2>/dev/null || true; rm -rf \"$XDG_RUNTIME_DIR\"" EXIT
  # The AT-SPI bus is up once the session bus can tell its address.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null 2>&1 && break
    sleep 0.1
  done
  timeout 120 /usr/bin/python3 "$script" "$viewer" </dev/null
'
