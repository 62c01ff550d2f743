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
# The second cabinet of the set whose first cabinet the target builds (option
# 16): the rest of the split block ("b" ends in it), then "c" in a block of
# its own.
python3 - "$here/set-second" <<'PY'
import struct, sys
names = b"p1.cab\0\0"
files = [(b"b", 96, 64, 0xFFFD), (b"c", 40, 160, 0)]
blocks = [(b"b" * 64, 160), (b"c" * 40, 40)]
folder_at = 36 + len(names)
files_at = folder_at + 8
data_at = files_at + sum(16 + len(n) + 1 for n, *_ in files)
total = data_at + sum(8 + len(d) for d, _ in blocks)
out = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, total, 0, files_at, 0, 3, 1, 1, len(files), 1, 0x5453, 1)
out += names + struct.pack("<IHH", data_at, len(blocks), 0)
for name, size, offset, folder in files:
    out += struct.pack("<IIHHHH", size, offset, folder, 0x30CF, 0x6DAF, 0x20) + name + b"\0"
for data, usize in blocks:
    out += struct.pack("<IHH", 0, len(data), usize) + data
open(sys.argv[1], "wb").write(out + b"\x10")
PY
