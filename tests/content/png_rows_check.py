"""Independent check of a texture dump PNG for the texture-pack tests.

Usage: png_rows_check.py <png> <raw rgba> <width> <height>

Checks the file chunk by chunk: the signature, IHDR (8-bit RGBA, no interlace), IDAT chunks
holding one zlib stream, IEND last, and every CRC; then inflates the stream, undoes each row's
filter and compares the pixels with the raw RGBA file. Prints the first problem and exits 1.
"""
import struct
import sys
import zlib


def fail(text):
    print(text)
    sys.exit(1)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(kind, row, prior, bpp):
    out = bytearray(row)
    for i in range(len(out)):
        left = out[i - bpp] if i >= bpp else 0
        up = prior[i]
        corner = prior[i - bpp] if i >= bpp else 0
        if kind == 1:
            out[i] = (out[i] + left) & 255
        elif kind == 2:
            out[i] = (out[i] + up) & 255
        elif kind == 3:
            out[i] = (out[i] + (left + up) // 2) & 255
        elif kind == 4:
            out[i] = (out[i] + paeth(left, up, corner)) & 255
        elif kind != 0:
            fail(f"unknown filter {kind}")
    return bytes(out)


def main():
    png_path, raw_path, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    data = open(png_path, "rb").read()
    expected = open(raw_path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("bad signature")
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            fail(f"bad CRC in {kind!r}")
        chunks.append((kind, body))
        at += 12 + length
    kinds = [k for k, _ in chunks]
    if kinds[0] != b"IHDR" or kinds[-1] != b"IEND" or b"IDAT" not in kinds:
        fail(f"chunks {kinds}")
    if chunks[0][1] != struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0):
        fail("unexpected IHDR")
    rows = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = width * 4 + 1
    if len(rows) != stride * height:
        fail("wrong row data size")
    prior = bytes(width * 4)
    for y in range(height):
        row = unfilter(rows[y * stride], rows[y * stride + 1:(y + 1) * stride], prior, 4)
        if row != expected[y * width * 4:(y + 1) * width * 4]:
            fail(f"row {y} pixels differ")
        prior = row


if __name__ == "__main__":
    main()
