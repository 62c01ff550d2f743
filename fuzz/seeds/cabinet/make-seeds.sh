#!/usr/bin/env bash
# Makes the seed cabinets of fuzz_cabinet with gcab: small stored and MSZIP
# packages with a sub-folder member. The last byte of each seed is the
# target's option byte (0: follow the chain, overwrite, checksums kept).
# Run from this folder: ./make-seeds.sh
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$PWD
cd "$work"
mkdir sub
printf 'GIF89a today picture %.0s' $(seq 1 40) > tdywater.001
printf 'start menu picture\n' > 0stwater.002
printf 'member in a folder\n' > sub/readme.txt
touch -d '2004-06-15 13:45:30' tdywater.001 0stwater.002 sub/readme.txt
gcab -c "$work/stored.cab" tdywater.001 0stwater.002 sub/readme.txt
gcab -cz "$work/mszip.cab" tdywater.001 0stwater.002 sub/readme.txt
for seed in stored mszip; do
  cp "$work/$seed.cab" "$here/$seed"
  printf '\000' >> "$here/$seed"
done
