#!/usr/bin/env bash
# Installs the build into a staging folder and checks the tree:
#   install_test.sh CMAKE BUILD_DIR LIBDIR HAVE_VIEWER SANITIZED TEST_DATA_DIR APP_ID
# The installed tsktool runs with nothing but PATH and HOME, so that its
# RUNPATH is what finds libtskcabinet. Sanitizer runtimes replace dlopen and
# ignore RUNPATH: there the staged library folder is named in
# LD_LIBRARY_PATH, and the RUNPATH is checked in the executable's dynamic
# section only.
set -euo pipefail
cmake=$1 build=$2 libdir=$3 viewer=$4 sanitized=$5 data=$6 app_id=$7
stage=$(mktemp -d /tmp/tskinstallXXXXXX)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$stage/usr" >/dev/null

expected=(bin/tsktool "$libdir/libtskcabinet.so" share/man/man1/tsktool.1 share/mime/packages/tskview.xml
          share/thumbnailers/tskview.thumbnailer share/bash-completion/completions/tsktool)
if [ "$viewer" = 1 ]; then
  expected+=(bin/tskview share/applications/tskview.desktop share/icons/hicolor/scalable/apps/tskview.svg
             "share/metainfo/$app_id.metainfo.xml" share/man/man1/tskview.1)
fi
want=$(printf '%s\n' "${expected[@]}" | sort)
got=$(cd "$stage/usr" && find . \( -type f -o -type l \) -printf '%P\n' | sort)
[ "$got" = "$want" ] || fail "installed files differ from the expected list:
$(diff <(echo "$want") <(echo "$got") || true)"

for exe in bin/tsktool $([ "$viewer" = 1 ] && echo bin/tskview); do
  runpath=$(readelf -d "$stage/usr/$exe" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = "\$ORIGIN/../$libdir" ] || fail "$exe has RUNPATH '$runpath', not \$ORIGIN/../$libdir"
done

# The man page covers every command this tsktool has.
commands=$("$stage/usr/bin/tsktool" --help | sed -n 's/^  tsktool \([a-z]*\).*/\1/p')
[ -n "$commands" ] || fail "tsktool --help lists no commands"
for name in $commands; do
  grep -q "^\.B tsktool $name\$" "$stage/usr/share/man/man1/tsktool.1" || fail "the man page lacks tsktool $name"
done

# What the thumbnailer runs: its Exec line with the input and output filled in.
thumbnailer=$stage/usr/share/thumbnailers/tskview.thumbnailer
mime=$(sed -n 's/^MimeType=\(.*\);$/\1/p' "$thumbnailer")
[ "$(sed -n '1p' "$thumbnailer")" = "[Thumbnailer Entry]" ] || fail "thumbnailer group"
[ "$(sed -n 's/^TryExec=//p' "$thumbnailer")" = tsktool ] || fail "thumbnailer TryExec"
exec_line=$(sed -n 's/^Exec=//p' "$thumbnailer")
[ "$exec_line" = "tsktool preview %i -o %o --size %s" ] || fail "thumbnailer Exec '$exec_line'"
grep -q "<mime-type type=\"$mime\">" "$stage/usr/share/mime/packages/tskview.xml" ||
  fail "thumbnailer MIME type '$mime' is not the one the MIME package defines"

env=(env -i "PATH=$stage/usr/bin:/usr/bin:/bin" "HOME=$stage")
if [ "$sanitized" = 1 ]; then
  env+=("LD_LIBRARY_PATH=$stage/usr/$libdir" "LSAN_OPTIONS=${LSAN_OPTIONS:-}")
fi
"${env[@]}" tsktool pack "$stage/theme.tsk" --today "$data/platform/bmp/rle8.bmp" \
  --start "$data/platform/bmp/info8.bmp" || fail "installed tsktool pack"
# The sizes of the freedesktop thumbnail rules: the 240 x 320 preview fits
# 128 x 128 as 96 x 128 and 256 x 256 as 192 x 256, and is never enlarged.
for size_and_header in 128:0000006000000080 256:000000c000000100 512:000000f000000140; do
  size=${size_and_header%%:*}
  command=${exec_line//%i/$stage/theme.tsk}
  command=${command//%o/$stage/thumbnail.png}
  command=${command//%s/$size}
  # shellcheck disable=SC2086  # the Exec line is split into words as a desktop would
  "${env[@]}" $command || fail "thumbnailer command: $command"
  # PNG signature, then IHDR: width and height, big-endian.
  header=$(od -An -tx1 -N24 "$stage/thumbnail.png" | tr -d ' \n')
  [ "$header" = "89504e470d0a1a0a0000000d49484452${size_and_header#*:}" ] ||
    fail "thumbnail for $size is not the expected PNG: $header"
done

if command -v xmllint >/dev/null; then
  xmllint --noout "$stage/usr/share/mime/packages/tskview.xml" || fail "MIME package is not well-formed"
  [ "$viewer" = 1 ] && { xmllint --noout "$stage/usr/share/icons/hicolor/scalable/apps/tskview.svg" || fail "icon"; }
else
  echo "skipped: xmllint (libxml2-utils) is not installed, MIME package not checked"
fi
if [ "$viewer" = 1 ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$stage/usr/share/applications/tskview.desktop" || fail "desktop entry"
  else
    echo "skipped: desktop-file-validate (desktop-file-utils) is not installed, desktop entry not checked"
  fi
fi
if command -v update-mime-database >/dev/null; then
  # The MIME database built from our package alone knows .tsk files by name
  # and by signature (the tool reports errors but exits 0).
  errors=$(XDG_DATA_DIRS="$stage/usr/share" update-mime-database "$stage/usr/share/mime" 2>&1 >/dev/null)
  [ -z "$errors" ] || fail "update-mime-database: $errors"
  grep -q "^$mime:\*\.tsk$" "$stage/usr/share/mime/globs" || fail "no *.tsk glob in the built database"
  grep -aq "MSCF" "$stage/usr/share/mime/magic" || fail "no MSCF signature in the built database"
else
  echo "skipped: update-mime-database (shared-mime-info) is not installed"
fi
echo "install tree OK"
