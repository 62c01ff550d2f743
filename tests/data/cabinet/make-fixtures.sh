#!/usr/bin/env bash
# Makes the cabinet fixtures of this folder with gcab (GNOME's cabinet tool):
# a theme-like package, MSZIP-compressed and stored, from generated files with
# a fixed modification time. Run from this folder: ./make-fixtures.sh
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$PWD
cd "$work"
mkdir sub
seq 1 6000 | sed 's/^/today picture line /' | head -c 40000 > tdywater.001
seq 1 600 | sed 's/^/start menu /' | head -c 3000 > 0stwater.002
printf 'A sub-folder member.\n' > sub/readme.txt
touch -d '2004-06-15 13:45:30' tdywater.001 0stwater.002 sub/readme.txt
gcab -c -z "$here/theme-mszip.cab" tdywater.001 0stwater.002 sub/readme.txt
gcab -c "$here/theme-stored.cab" tdywater.001 0stwater.002 sub/readme.txt
