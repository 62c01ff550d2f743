#!/usr/bin/env python3
"""Writes the BMP variants no common tool writes: RLE4 (encoded and absolute
runs, a delta, odd width), 16-bit 5-5-5 without masks, 32-bit pixels plain,
with 10-bit bit fields and with a V5 header, and a top-down 24-bit file.
fields32.pam, the reference of the 10-bit file, is written here from the
source pixels (exactly recoverable): ImageMagick rounds 10-bit values down
and netpbm ignores masks after a 40-byte header.
Usage: craft.py BASE.ppm OUTDIR"""
import struct, sys

def read_ppm(path):
    data = open(path, 'rb').read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    px = parts[4]
    return w, h, [[tuple(px[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]

def bmp(info, table, pixels):
    off = 14 + len(info) + len(table)
    return b'BM' + struct.pack('<IHHI', off + len(pixels), 0, 0, off) + info + table + pixels

def info_header(w, h, bits, compression, image_size, colors):
    return struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, compression, image_size, 0, 0, colors, 0)

def rle4(w, h, rows):
    palette = [(0, 0, 0), (255, 0, 0), (0, 128, 0), (0, 0, 255), (255, 255, 0), (255, 255, 255)]
    table = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in palette)
    out = bytearray()
    # Bottom row: an encoded run alternating two indexes, then an absolute run.
    out += bytes([7, 0x12]) + bytes([0, 5, 0x34, 0x51, 0x20, 0]) + bytes([0, 0])
    # Next row: skip 3 pixels and one row with a delta, leaving index 0 there.
    out += bytes([0, 2, 3, 1])
    out += bytes([10, 0x55]) + bytes([0, 0])
    # Remaining rows: one run each, to the right edge.
    for _ in range(h - 3):
        out += bytes([w, 0x43]) + bytes([0, 0])
    out += bytes([0, 1])
    return bmp(info_header(w, h, 4, 2, len(out), len(palette)), table, bytes(out))

def fields32(w, h, rows):
    masks = (0x3FF00000, 0x000FFC00, 0x000003FF)
    px = bytearray()
    for y in reversed(range(h)):
        for r, g, b in rows[y]:
            # 8-bit values widened to 10 bits by bit replication.
            v = ((r << 2 | r >> 6) << 20) | ((g << 2 | g >> 6) << 10) | (b << 2 | b >> 6)
            px += struct.pack('<I', v)
    return bmp(info_header(w, h, 32, 3, len(px), 0), struct.pack('<III', *masks), bytes(px))

def rgb16(w, h, rows):
    stride = (w * 2 + 3) & ~3
    px = bytearray()
    for y in reversed(range(h)):
        row = bytearray()
        for r, g, b in rows[y]:
            row += struct.pack('<H', (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
        px += row + bytes(stride - len(row))
    return bmp(info_header(w, h, 16, 0, len(px), 0), b'', bytes(px))

def bgrx32(w, h, rows):
    return b''.join(bytes([b, g, r, 0]) for y in reversed(range(h)) for r, g, b in rows[y])

def rgb32(w, h, rows):
    px = bgrx32(w, h, rows)
    return bmp(info_header(w, h, 32, 0, len(px), 0), b'', px)

def v5bitfields32(w, h, rows):
    px = b''.join(bytes([b, g, r, 255]) for y in reversed(range(h)) for r, g, b in rows[y])
    v5 = struct.pack('<IiiHHIIiiII', 124, w, h, 1, 32, 3, len(px), 2835, 2835, 0, 0)
    v5 += struct.pack('<IIII', 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    v5 += b'BGRs' + bytes(36) + bytes(12) + struct.pack('<IIII', 4, 0, 0, 0)
    assert len(v5) == 124
    return bmp(v5, b'', px)

def pam(w, h, rows):
    head = b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n' % (w, h)
    return head + b''.join(bytes(c) for row in rows for c in row)

def top_down(w, h, rows):
    stride = (w * 3 + 3) & ~3
    px = bytearray()
    for y in range(h):
        row = bytearray()
        for r, g, b in rows[y]:
            row += bytes([b, g, r])
        px += row + bytes(stride - len(row))
    return bmp(info_header(w, -h, 24, 0, len(px), 0), b'', bytes(px))

w, h, rows = read_ppm(sys.argv[1])
out = sys.argv[2]
open(out + '/rle4.bmp', 'wb').write(rle4(w, h, rows))
open(out + '/fields32.bmp', 'wb').write(fields32(w, h, rows))
open(out + '/fields32.pam', 'wb').write(pam(w, h, rows))
open(out + '/rgb16.bmp', 'wb').write(rgb16(w, h, rows))
open(out + '/rgb32.bmp', 'wb').write(rgb32(w, h, rows))
open(out + '/v5fields32.bmp', 'wb').write(v5bitfields32(w, h, rows))
open(out + '/topdown24.bmp', 'wb').write(top_down(w, h, rows))
