#!/usr/bin/env python3
"""Independent checks of the hash-named texture pack, written from the format alone.

  identity DIR   prints the pack identity of the numeric PNGs in DIR
  hdt1 FILE      checks an "HDT1" tracking block; prints "ok UPLOADS FRAGMENTS" or "bad: why"
"""
import os
import re
import struct
import sys

NAME = re.compile(r"^([0-9A-Fa-f]{1,8})-([0-9A-Fa-f]{1,8})\.[pP][nN][gG]$")


def identity(folder):
    keys = set()
    for name in os.listdir(folder):
        m = NAME.match(name)
        if m and os.path.isfile(os.path.join(folder, name)):
            keys.add(int(m.group(1), 16) << 32 | int(m.group(2), 16))
    h = 0x811C9DC5
    for key in sorted(keys):
        for b in key.to_bytes(8, "little"):
            h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h or 1


def check_hdt1(data):
    if not 24 <= len(data) <= 8 << 20:
        return "bad: size %d" % len(data)
    magic, version, next_id, count, reserved = struct.unpack_from("<4sIQII", data, 0)
    if magic != b"HDT1" or version != 1 or next_id == 0 or reserved != 0 or count > 8192:
        return "bad: header"
    pos, total, ids = 24, 0, set()
    for _ in range(count):
        if pos + 20 > len(data):
            return "bad: upload cut short"
        uid, _crc, width, height, nfrag = struct.unpack_from("<QIHHI", data, pos)
        pos += 20
        if uid == 0 or not 1 <= width <= 1024 or not 1 <= height <= 512 or nfrag == 0:
            return "bad: upload %d" % uid
        total += nfrag
        if total > 262144:
            return "bad: too many fragments"
        cells = set()
        for _ in range(nfrag):
            if pos + 12 > len(data):
                return "bad: fragment cut short"
            x, y, w, h, sx, sy = struct.unpack_from("<6H", data, pos)
            pos += 12
            if not (1 <= w <= 1024 - x and 1 <= h <= 512 - y and sx + w <= width and sy + h <= height):
                return "bad: fragment range"
            for yy in range(y, y + h):
                row = set(range(yy * 1024 + x, yy * 1024 + x + w))
                if cells & row:
                    return "bad: fragments overlap"
                cells |= row
        if uid in ids:
            return "bad: duplicate id"
        ids.add(uid)
    if pos != len(data):
        return "bad: trailing bytes"
    if ids and next_id <= max(ids):
        return "bad: next id"
    return "ok %d %d" % (count, total)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "identity":
        print(identity(sys.argv[2]))
    elif len(sys.argv) == 3 and sys.argv[1] == "hdt1":
        with open(sys.argv[2], "rb") as f:
            print(check_hdt1(f.read()))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
