#!/usr/bin/env python3
"""Writes the GIF fuzzer's seed files into fuzz/seeds/gif/: small pictures
that between them hold every block kind the reader knows.
Usage: fuzz/gif/make_seeds.py"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "seeds", "gif")


def codes(pixels, min_size):
    """A valid code stream of literal codes: a clear code before the table
    would widen the codes, the end code last."""
    clear, bits = 1 << min_size, min_size + 1
    group = max(1, clear - 2)
    out, acc, held = bytearray(), 0, 0
    stream = []
    for i in range(0, len(pixels), group):
        stream.append(clear)
        stream.extend(pixels[i:i + group])
    stream.append(clear + 1)
    for c in stream:
        acc |= c << held
        held += bits
        while held >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            held -= 8
    if held:
        out.append(acc)
    return bytes(out)


def sub_blocks(data, size=255):
    out = bytearray()
    for i in range(0, len(data), size):
        chunk = data[i:i + size]
        out += bytes([len(chunk)]) + chunk
    return bytes(out + b"\0")


def table(n):
    return b"".join(bytes([i * 255 // max(1, n - 1), (i * 7) & 255, 255 - i]) for i in range(n))


def header(w, h, entries):
    size = max(0, entries.bit_length() - 2)
    return b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80 | (size << 4) | size, 0, 0) + table(entries)


def image(left, top, w, h, pixels, min_size=2, local=0, interlaced=False):
    packed = (0x40 if interlaced else 0) | ((0x80 | (local.bit_length() - 2)) if local else 0)
    return (b"\x2C" + struct.pack("<HHHHB", left, top, w, h, packed) + (table(local) if local else b"")
            + bytes([min_size]) + sub_blocks(codes(pixels, min_size)))


def gce(disposal, delay, transparent=None):
    packed = (disposal << 2) | (1 if transparent is not None else 0)
    return b"\x21\xF9\x04" + struct.pack("<BHB", packed, delay, transparent or 0) + b"\0"


def app(ident, blocks):
    return b"\x21\xFF\x0B" + ident + b"".join(bytes([len(b)]) + b for b in blocks) + b"\0"


SEEDS = {
    "plain.gif": header(4, 3, 4) + image(0, 0, 4, 3, [i % 4 for i in range(12)]) + b"\x3B",
    "interlaced-local.gif": header(5, 9, 2) + image(0, 0, 5, 9, [(i // 5) % 8 for i in range(45)], 3, 8, True)
    + b"\x3B",
    "animation.gif": header(6, 4, 8) + app(b"NETSCAPE2.0", [b"\x01\x03\x00"]) + b"\x21\xFE\x05hello\0"
    + gce(2, 10, 3) + image(0, 0, 6, 4, [i % 8 for i in range(24)], 3)
    + gce(3, 20, 0) + image(1, 1, 3, 2, [0, 1, 0, 2, 0, 3], 3)
    + app(b"XMP DataXMP", [b"<x/>"]) + gce(1, 0) + image(4, 2, 2, 2, [5, 6, 7, 5], 3, 4) + b"\x3B",
    "text.gif": header(8, 8, 2) + b"\x21\x01\x0C" + struct.pack("<HHHHBBBB", 0, 0, 8, 8, 4, 4, 1, 0)
    + b"\x02hi\0" + image(0, 0, 8, 8, [i & 1 for i in range(64)]) + b"\x3B",
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
