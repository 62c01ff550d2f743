#!/usr/bin/env python3
"""Runs `tsktool preview` as a file manager would, on packages made to hurt it.

    hostile_preview.py TSKTOOL [--sanitized]

Every package is generated here (bombs, huge claims, many frames, items or
chunks, hostile names and chains). Each preview must end with exit 0 or 1
within a hang guard, write at most 64 MiB to its scratch folder, leave
nothing behind, and (unless the build is sanitized, whose shadow memory
distorts it) peak at 512 MiB of memory. Packages whose two pictures are
sound must preview. Prints a line per package: exit, seconds, peak memory,
peak scratch bytes.
"""
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

TODAY, START = "tdywater.001", "0stwater.002"
MAX_SCRATCH = 64 << 20
MAX_RSS = 512 << 20
HANG_GUARD = 120  # seconds; a hang, not a speed goal


# --- cabinets -------------------------------------------------------------

def mszip_block(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return b"CK" + c.compress(data) + c.flush()


def cabinet(members, blocks, compression=0, next_name=None, index=0, continued=False):
    """One folder of (compressed, uncompressed size) blocks; members are
    (name, offset, size) in the folder, or (name, offset, size, folder)."""
    flags = 2 if next_name else 0
    header_size = 36 + (len(next_name) + 1 + 5 if next_name else 0)
    folder_at = header_size
    files_at = folder_at + 8
    file_entries = b""
    for m in members:
        name, offset, size = m[:3]
        folder = m[3] if len(m) > 3 else 0
        raw = name.encode("latin-1") if isinstance(name, str) else name
        file_entries += struct.pack("<IIHHHH", size, offset, folder, (46 << 9) | 33, 0, 0x20) + raw + b"\0"
    data_at = files_at + len(file_entries)
    data = b"".join(struct.pack("<IHH", 0, len(c), n) + c for c, n in blocks)
    total = data_at + len(data)
    out = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, total, 0, files_at, 0, 3, 1, 1, len(members), flags,
                                0x7A7A, index)
    if next_name:
        out += next_name.encode() + b"\0" + b"disk\0"
    out += struct.pack("<IHH", data_at, len(blocks), compression)
    return out + file_entries + data


def stored(members, next_name=None):
    """members: (name, bytes); one folder of stored blocks."""
    data = b"".join(d for _, d in members)
    entries, offset = [], 0
    for name, d in members:
        entries.append((name, offset, len(d)))
        offset += len(d)
    blocks = [(data[i:i + 32768], len(data[i:i + 32768])) for i in range(0, len(data), 32768)]
    return cabinet(entries, blocks, 0, next_name)


def behind(blocks, picture):
    """The two pictures, one block each, after that many blocks of 32 KiB."""
    at = blocks * 32768
    return [(TODAY, at, len(picture)), (START, at + len(picture), len(picture))]


def zero_blocks(count):
    block = mszip_block(bytes(32768))
    return [(block, 32768)] * count


# --- pictures -------------------------------------------------------------

def bmp(width=8, height=8):
    row = bytes((x * 30) % 256 for x in range(width * 3)).ljust((width * 3 + 3) & ~3, b"\0")
    pixels = row * height
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + info + pixels


def rle_bmp_claim(size=16384):
    palette = bytes(256 * 4)
    data = b"\0\1"  # end of bitmap at once
    info = struct.pack("<IiiHHIIiiII", 40, size, size, 1, 8, 1, len(data), 0, 0, 256, 0)
    return b"BM" + struct.pack("<IHHI", 14 + 40 + 1024 + len(data), 0, 0, 14 + 40 + 1024) + info + palette + data


def gif(width, height, body, table=True):
    flags = 0x80 if table else 0
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, flags, 0, 0)
    if table:
        out += b"\0\0\0\xff\xff\xff"
    return out + body + b";"


def gif_frame(width, height, data=b"\x02\x02\x4c\x01\x00"):
    return b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + data


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, idat, colour=6, depth=8, extra=b""):
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
            + extra + png_chunk(b"IDAT", idat) + png_chunk(b"IEND", b""))


def png_zero_bomb(width, height):
    c = zlib.compressobj(9)
    row = bytes(1 + width * 4)
    body = b"".join(c.compress(row) for _ in range(height)) + c.flush()
    return png(width, height, body)


def jpeg_claim(size=16384):
    """A baseline JPEG header claiming size x size, its data cut short."""
    dqt = b"\xff\xdb" + struct.pack(">H", 67) + b"\0" + bytes([1] * 64)
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, size, size, 1) + b"\x01\x11\x00"
    counts = bytes([0, 1] + [0] * 14)
    dht = b"\xff\xc4" + struct.pack(">H", 2 + 1 + 16 + 1) + b"\x00" + counts + b"\x00"
    dht += b"\xff\xc4" + struct.pack(">H", 2 + 1 + 16 + 1) + b"\x10" + counts + b"\x00"
    sos = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00" + b"\x00\x3f\x00"
    app0 = b"\xff\xe0" + struct.pack(">H", 16) + b"JFIF\0\x01\x01\0\0\1\0\1\0\0"
    return b"\xff\xd8" + app0 + dqt + sof + dht + sos + bytes(512)


# --- the set --------------------------------------------------------------

def hostile_set():
    """name -> (package bytes, None when the preview must succeed, else a
    text its error must hold)."""
    sound = bmp()
    pair = [(TODAY, sound), (START, sound)]
    two = [(mszip_block(sound), len(sound))] * 2
    too_large = "Too large to preview"
    s = {}
    # Bombs and budgets in the cabinet.
    s["overlapping-bomb"] = (cabinet([(f"m{i:03}", 0, 64 * 32768) for i in range(512)], zero_blocks(64), 1),
                             "Cabinet file is corrupt")
    s["member-bomb-today"] = (cabinet([(TODAY, 0, 8192 * 32768)], zero_blocks(8192), 1), "is larger than the")
    many = [(f"x{i:05}", i * 32768 * 1024, 32768 * 1024) for i in range(30)]
    s["pictures-behind-960mib"] = (cabinet(many + behind(30 * 1024, sound), zero_blocks(30 * 1024) + two, 1),
                                   too_large)
    s["pictures-behind-2gib"] = (cabinet(behind(65533, sound), zero_blocks(65533) + two, 1), too_large)
    after = [(name, offset + 2 * len(sound), size) for name, offset, size in many]
    s["pictures-before-960mib"] = (cabinet(behind(0, sound) + after, two + zero_blocks(30 * 1024), 1), None)
    s["65535-one-byte-members"] = (stored([(f"{i}", b"x") for i in range(65533)] + pair), None)
    # Pictures that claim more than they hold.
    empty_frame = gif_frame(4000, 4000, b"\x08\x00")
    s["gif-100-frames-4000"] = (stored([(TODAY, gif(4000, 4000, empty_frame * 100)), (START, sound)]), too_large)
    s["gif-300-frames-4000"] = (stored([(TODAY, gif(4000, 4000, empty_frame * 300)), (START, sound)]), too_large)
    gce = b"!\xf9\x04\x00\x00\x00\x00\x00"
    s["gif-200000-extensions"] = (stored([(TODAY, gif(1, 1, gce * 200000 + gif_frame(1, 1))), (START, sound)]),
                                  "Too many frames and extensions")
    s["gif-screen-65535"] = (stored([(TODAY, gif(65535, 65535, gif_frame(1, 1))), (START, sound)]), None)
    s["jpeg-claims-16384"] = (stored([(TODAY, jpeg_claim()), (START, sound)]), "JPEG error #41")
    s["rle-bmp-claims-16384"] = (stored([(TODAY, rle_bmp_claim()), (START, sound)]), too_large)
    s["png-idat-bomb-8000"] = (stored([(TODAY, png_zero_bomb(8000, 8000)), (START, sound)]), too_large)
    s["png-4096-square"] = (stored([(TODAY, png_zero_bomb(4096, 4096)), (START, sound)]), None)
    text = png_chunk(b"tEXt", b"k\0v") * 100000
    s["png-100000-chunks"] = (stored([(TODAY, png(1, 1, zlib.compress(b"\0\0\0\0\0"), extra=text)), (START, sound)]),
                              "out of resources")
    side = 5792  # the most pixels a preview decodes
    s["png-at-the-preview-limit"] = (stored([(TODAY, png_zero_bomb(side, side)), (START, sound)]), None)
    s["gif-frame-at-the-preview-limit"] = (stored([(TODAY, gif(side, side, gif_frame(side, side, b"\x08\x00"))),
                                                   (START, sound)]), None)
    s["png-zero-width"] = (stored([(TODAY, png(0, 1, zlib.compress(b"\0"))), (START, sound)]), None)
    # Hostile names beside sound pictures.
    s["name-backslash-junk"] = (stored(pair + [(TODAY + "\\junk", b"j")]), None)
    s["name-dot-dot"] = (stored(pair + [("..\\..\\escape", b"j"), ("/abs", b"j")]), None)
    s["name-dot"] = (stored(pair + [(".", b"j")]), None)
    s["name-file-then-folder"] = (stored(pair + [("sub", b"j"), ("sub\\inner", b"j")]), None)
    s["name-escapes"] = (stored(pair + [("a\nb\x1b[31mred\x07", b"j")]), None)
    s["name-long"] = (stored(pair + [("n" * 255, b"j")]), None)
    s["name-case"] = (stored([(TODAY.upper(), sound), (START.upper(), sound)]), None)
    # Chains: successors that are the package itself, outside, or junk.
    continued = [(TODAY, 0, 1 << 20, 0xFFFE)]
    s["chain-to-itself"] = (cabinet(continued, [(b"x" * 10, 10)], 0, "chain-to-itself.tsk"), "FDI aborted")
    s["chain-outside"] = (cabinet(continued, [(b"x" * 10, 10)], 0, "../../../etc/passwd"), "FDI aborted")
    s["chain-junk-successor-beside-sound"] = (stored(pair, "\x1b]0;x\x07/.."), None)
    return s


# --- running --------------------------------------------------------------

def folder_bytes(path):
    total = 0
    for root, dirs, files in os.walk(path):
        for name in files + dirs:
            try:
                total += os.lstat(os.path.join(root, name)).st_blocks * 512
            except OSError:
                pass
    return total


def preview(tsktool, package, work):
    scratch = os.path.join(work, "scratch")
    out = os.path.join(work, "package", "out.png")
    env = dict(os.environ, TMPDIR=scratch, TEMP=scratch)
    start = time.monotonic()
    proc = subprocess.Popen([tsktool, "preview", package, "-o", out], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    peak = [0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], folder_bytes(scratch))
            time.sleep(0.002)

    watcher = threading.Thread(target=watch)
    watcher.start()
    timer = threading.Timer(HANG_GUARD, proc.kill)
    timer.start()
    stderr = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    timer.cancel()
    done.set()
    watcher.join()
    seconds = time.monotonic() - start
    left = os.listdir(scratch)
    return proc.returncode, seconds, usage.ru_maxrss * 1024, peak[0], left, stderr.decode(errors="replace")


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    tsktool = os.path.abspath(sys.argv[1])
    sanitized = "--sanitized" in sys.argv
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for name, (data, refusal) in hostile_set().items():
            work = os.path.join(root, name)
            folder = os.path.join(work, "package")
            os.makedirs(folder)
            os.mkdir(os.path.join(work, "scratch"))
            package = os.path.join(folder, name + ".tsk")
            with open(package, "wb") as f:
                f.write(data)
            code, seconds, rss, scratch, left, stderr = preview(tsktool, package, work)
            print(f"{name:36} {len(data):>9} B  exit {code}  {seconds:6.2f} s  {rss >> 20:4} MiB  "
                  f"scratch {scratch >> 20:3} MiB  {stderr.strip().replace(package, name)}")
            problems = []
            if code not in (0, 1):
                problems.append(f"exit {code}")
            if refusal is None and code != 0:
                problems.append("sound pictures did not preview")
            if refusal is not None and (code != 1 or refusal not in stderr):
                problems.append(f"not refused with \"{refusal}\"")
            if scratch > MAX_SCRATCH:
                problems.append(f"{scratch} bytes in the scratch folder")
            if left:
                problems.append(f"left behind: {left}")
            if not sanitized and rss > MAX_RSS:
                problems.append(f"peak memory {rss >> 20} MiB")
            if sorted(os.listdir(folder)) not in ([name + ".tsk"], sorted([name + ".tsk", "out.png"])):
                problems.append(f"wrote beside the package: {os.listdir(folder)}")
            failures += [f"{name}: {p}" for p in problems]
    for f in failures:
        print("FAIL", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
