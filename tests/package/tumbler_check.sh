#!/usr/bin/env bash
# XFCE's thumbnail service asked over D-Bus, as its file manager asks it, for
# the thumbnails of the packages named, in the flavors normal and large; each
# must be Ready, and cached as a PNG of the size given with its Thumb::URI.
# Run on a private session bus, with HOME a folder of the test's own:
#   dbus-run-session -- tumbler_check.sh NORMAL_SIZE LARGE_SIZE PACKAGE...
# Sizes as WIDTHxHEIGHT. Tumbler makes the output file itself and reads the
# thumbnail through its own descriptor, unlike a client that reads by name.
set -euo pipefail
normal_size=$1 large_size=$2
shift 2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
service=org.freedesktop.thumbnails.Thumbnailer1
object=/org/freedesktop/thumbnails/Thumbnailer1
log=$(mktemp)
dbus-monitor --session "type='signal',interface='$service'" "type='signal',interface='tsk.test'" >"$log" 2>&1 &
monitor=$!
trap 'kill "$monitor" 2>/dev/null; rm -f "$log"' EXIT
# The monitor is listening once it has seen a signal of ours.
for _ in $(seq 100); do
  dbus-send --session --type=signal / tsk.test.Ping
  grep -q 'member=Ping' "$log" && break
  sleep 0.1
done
grep -q 'member=Ping' "$log" || fail "dbus-monitor does not listen"

supported=$(dbus-send --session --print-reply --reply-timeout=30000 --dest=$service $object $service.GetSupported)
grep -q '"application/x-tsk-theme"' <<<"$supported" || fail "tumbler does not offer application/x-tsk-theme"

uris=() types=()
for package in "$@"; do
  uris+=("file://$(realpath "$package")")
  types+=(application/x-tsk-theme)
done

# What tumbler said about one request, a line per signal ("Finished") and
# per string it carries ("Ready URI", "Error MESSAGE").
signals_of() {
  awk -v h="$1" '
    /^signal/ { match($0, /member=[A-Za-z0-9]+/); member = substr($0, RSTART + 7, RLENGTH - 7); first = 1; mine = 0; next }
    first && $1 == "uint32" { first = 0; mine = ($2 == h); if (mine) print member; next }
    mine && $1 == "string" { v = $0; sub(/^ *string "/, "", v); sub(/"$/, "", v); print member, v }
  ' "$log"
}

# One flavor at a time: tumbler 4.18, asked for both at once for the same
# files, answers Ready to both but caches only one.
for flavor in normal large; do
  size=$normal_size
  [ $flavor = large ] && size=$large_size
  reply=$(dbus-send --session --print-reply --dest=$service $object $service.Queue \
    "array:string:$(IFS=,; echo "${uris[*]}")" "array:string:$(IFS=,; echo "${types[*]}")" \
    string:$flavor string:default uint32:0)
  handle=$(awk '/uint32/ {print $2}' <<<"$reply")
  for _ in $(seq 450); do
    signals_of "$handle" | grep -qx Finished && break
    sleep 0.1
  done
  answer=$(signals_of "$handle")
  grep -qx Finished <<<"$answer" || fail "tumbler did not finish the $flavor request within 45 seconds"
  if grep -q '^Error' <<<"$answer"; then
    fail "tumbler's $flavor request: $(grep '^Error ' <<<"$answer" | tr '\n' ' ')"
  fi
  for uri in "${uris[@]}"; do
    grep -qxF "Ready $uri" <<<"$answer" || fail "no Ready for the $flavor thumbnail of $uri"
    thumbnail=$HOME/.cache/thumbnails/$flavor/$(printf %s "$uri" | md5sum | cut -d' ' -f1).png
    [ -s "$thumbnail" ] || fail "no $flavor thumbnail of $uri in the cache"
    python3 - "$thumbnail" "$size" "$uri" <<'EOF' || fail "the $flavor thumbnail of $uri"
import struct, sys
path, size, uri = sys.argv[1:]
data = open(path, "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit(f"{path}: not a PNG")
at, found, text = 8, None, {}
while at + 8 <= len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if kind == b"IHDR":
        found = "%dx%d" % struct.unpack(">II", body[:8])
    elif kind == b"tEXt":
        key, _, value = body.partition(b"\0")
        text[key.decode("latin-1")] = value.decode("latin-1")
    at += 12 + length
if found != size:
    sys.exit(f"{path}: {found}, not {size}")
if text.get("Thumb::URI") != uri:
    sys.exit(f"{path}: Thumb::URI {text.get('Thumb::URI')!r}, not {uri!r}")
EOF
  done
done
echo "tumbler: ${#uris[@]} packages, normal $normal_size and large $large_size"
