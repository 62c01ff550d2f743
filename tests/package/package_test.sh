#!/usr/bin/env bash
# The Debian package as a user meets it: made by scripts/package, checked by
# lintian, installed with apt-get, its programs, thumbnailer (as GNOME's
# factory and XFCE's tumbler run it) and MIME type used from the system, then
# removed without a trace:
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION HAVE_VIEWER SANITIZED
# Installing changes the machine: the test needs root, and puts the machine
# back as it found it (the package and anything apt-get pulled in removed)
# whether it passes or not. Exit 77: skipped.
set -euo pipefail
source_dir=$1 build=$2 version=$3 viewer=$4 sanitized=$5
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "installing the package needs root"
[ "$viewer" = 1 ] || skip "the package holds the viewer, which this build leaves out (TSK_BUILD_APP=OFF)"
[ "$sanitized" = 0 ] || skip "a sanitizer build is not packaged"
if dpkg-query -W -f='${Status}' tskview 2>/dev/null | grep -q "install ok installed"; then
  skip "tskview is already installed on this machine; the test would replace it"
fi
for tool in cpack lintian apt-get xdg-mime; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs it)"
done

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o Dpkg::Lock::Timeout=120 -o Dpkg::Use-Pty=0)
work=$(mktemp -d /tmp/tskpackageXXXXXX)
cleanup() {
  local status=$?
  # The package, and whatever apt-get newly installed for it.
  local added
  added=$(sed -n 's/^Selecting previously unselected package \(.*\)\.$/\1/p' "$work/install.log" 2>/dev/null |
    sed 's/:.*//' | grep -vx tskview || true)
  if dpkg-query -W -f='${Status}' tskview 2>/dev/null | grep -q "ok installed\|half"; then
    "${apt[@]}" purge tskview >/dev/null || status=1
  fi
  if [ -n "$added" ]; then
    # shellcheck disable=SC2086  # one package name per word
    "${apt[@]}" purge $added >/dev/null || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

deb=$("$source_dir/scripts/package" "$build")
echo "== $(basename "$deb")"
dpkg-deb --info "$deb" | sed -n 's/^ \(Depends\|Version\|Installed-Size\):/\1:/p'
echo "== files"
dpkg-deb --contents "$deb" | awk '{print $1, $6}'

echo "== lintian"
lintian_output=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" || true)
echo "${lintian_output:-(no tags)}"
if grep -q '^E: ' <<<"$lintian_output"; then
  fail "lintian reports errors"
fi

# What the package will place, and which of it the machine has already
# (shared folders such as /usr/share/applications): afterwards, nothing else
# may remain.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||; /^$/d' >"$work/paths"
while read -r path; do [ -e "$path" ] && echo "$path"; done <"$work/paths" >"$work/existing"

echo "== install"
"${apt[@]}" --no-install-recommends install "$deb" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "apt-get install $deb"
}

# The installed programs, with nothing of the build in their environment.
# Each is given a minute, so that a program that hangs fails the test and
# the machine is still cleaned up.
run=(timeout -k 5 60 env -i "PATH=/usr/bin:/bin" "HOME=$work" "QT_QPA_PLATFORM=offscreen")
for program in tskview tsktool; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not installed in /usr/bin"
  out=$("${run[@]}" "$program" --version 2>&1) || fail "$program --version: $out"
  grep -qF "$version" <<<"$out" || fail "$program --version does not name $version: $out"
  echo "$program --version: $out"
done

# The thumbnailer's command line, as a file manager fills it in.
sample=$work/sunset.tsk
cp "$source_dir/samples/sunset.tsk" "$sample"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/thumbnailers/tskview.thumbnailer)
thumbnailer=${exec_line//%i/$sample}
thumbnailer=${thumbnailer//%o/$work/thumbnail.png}
thumbnailer=${thumbnailer//%s/256}
# shellcheck disable=SC2086  # the Exec line is split into words as a desktop would
"${run[@]}" $thumbnailer || fail "thumbnailer command: $thumbnailer"
header=$(od -An -tx1 -N24 "$work/thumbnail.png" | tr -d ' \n')
[ "$header" = "89504e470d0a1a0a0000000d49484452000000c000000100" ] || fail "the thumbnail is not a 192 x 256 PNG: $header"

# XFCE's thumbnail service with the installed thumbnailer, on a bus of its
# own that ends with the check, and a home of its own for its cache.
echo "== tumbler"
for tool in dbus-run-session dbus-send dbus-monitor; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps installs dbus)"
done
tumblerd=$(dpkg-query -L tumbler 2>/dev/null | grep '/tumblerd$' | head -n 1 || true)
[ -x "$tumblerd" ] || fail "tumbler is missing (scripts/deps installs tumbler and tumbler-plugins-extra)"
mkdir -p "$work/tumbler/home"
cp "$source_dir"/samples/*.tsk "$work/tumbler/"
"${run[@]}" "HOME=$work/tumbler/home" dbus-run-session -- \
  bash "$source_dir/tests/package/tumbler_check.sh" 96x128 192x256 "$work"/tumbler/*.tsk ||
  fail "tumbler's thumbnails of the samples"

# The MIME database and the desktop's list of handlers, updated by the
# triggers of shared-mime-info and desktop-file-utils.
type=$("${run[@]}" xdg-mime query filetype "$sample")
[ "$type" = application/x-tsk-theme ] || fail "xdg-mime query filetype gives '$type'"
if [ -f /usr/share/applications/mimeinfo.cache ]; then
  grep -q '^application/x-tsk-theme=.*tskview\.desktop' /usr/share/applications/mimeinfo.cache ||
    fail "the desktop database does not list tskview for application/x-tsk-theme"
fi

echo "== remove"
"${apt[@]}" purge tskview >"$work/remove.log" 2>&1 || {
  cat "$work/remove.log"
  fail "apt-get purge tskview"
}
left=$(grep -vxF -f "$work/existing" "$work/paths" | while read -r path; do [ -e "$path" ] && echo "$path"; done || true)
[ -z "$left" ] || fail "left behind after removal: $left"
type=$("${run[@]}" xdg-mime query filetype "$sample")
[ "$type" != application/x-tsk-theme ] || fail "the MIME type outlives the package"
echo "package OK"
