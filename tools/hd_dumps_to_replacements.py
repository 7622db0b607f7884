#!/usr/bin/env python3
"""Turns the texture dumps of a DuckStation-layout pack into replacements for trying a pack out.

Usage: hd_dumps_to_replacements.py PACK

Reads every PNG in PACK/dumps and writes a recoloured copy (red, green and blue inverted, alpha
kept) at twice its size, under the same name, into PACK/replacements; prints how many it made.
Only 8-bit RGB and RGBA PNGs without interlacing are read (the kind the dumper writes); others
are skipped with a line on stderr. Exit status 0, 1 when the pack has no dumps folder.
"""
import os
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """Returns (width, height, rows of RGBA bytes) or raises ValueError."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(SIGNATURE):
        raise ValueError("not a PNG")
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("no IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("unsupported PNG layout")
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        filt, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = prev[i]
            upleft = prev[i - bpp] if i >= bpp else 0
            if filt == 1:
                line[i] = (line[i] + left) & 0xFF
            elif filt == 2:
                line[i] = (line[i] + up) & 0xFF
            elif filt == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif filt == 4:
                line[i] = (line[i] + paeth(left, up, upleft)) & 0xFF
        prev = line
        if bpp == 3:
            rgba = bytearray()
            for i in range(0, stride, 3):
                rgba += line[i:i + 3] + b"\xff"
            line = rgba
        rows.append(bytes(line))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b"")
    temporary = path + ".partial"
    with open(temporary, "wb") as f:
        f.write(png)
    os.replace(temporary, path)


def recoloured_double(rows):
    """Each pixel inverted in red, green and blue and repeated into a 2 x 2 block."""
    out = []
    for row in rows:
        line = bytearray()
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixel = bytes((255 - r, 255 - g, 255 - b, a))
            line += pixel + pixel
        out += [bytes(line), bytes(line)]
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    dumps = os.path.join(argv[1], "dumps")
    replacements = os.path.join(argv[1], "replacements")
    if not os.path.isdir(dumps):
        print(f"{dumps}: no such folder", file=sys.stderr)
        return 1
    os.makedirs(replacements, exist_ok=True)
    made = 0
    for name in sorted(os.listdir(dumps)):
        if not name.lower().endswith(".png"):
            continue
        try:
            width, height, rows = read_png(os.path.join(dumps, name))
        except (OSError, ValueError, zlib.error) as e:
            print(f"{name}: skipped ({e})", file=sys.stderr)
            continue
        write_png(os.path.join(replacements, name), width * 2, height * 2, recoloured_double(rows))
        made += 1
    print(f"{made} replacements made")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
