"""Independent check of a texture dump PNG for the texture-pack tests.

Usage: png_stored_check.py <png> <raw rgba> <width> <height>

Checks the file chunk by chunk: the signature, IHDR (8-bit RGBA, no interlace), one IDAT
holding a zlib stream with header 78 01 made only of stored deflate blocks of at most 65,535
bytes (the last one final), the Adler-32 of the rows, IEND, and every CRC; then that the rows
(filter byte 0 each) equal the raw RGBA file. Prints the first problem and exits 1.
"""
import struct
import sys
import zlib


def fail(text):
    print(text)
    sys.exit(1)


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
    if [k for k, _ in chunks] != [b"IHDR", b"IDAT", b"IEND"]:
        fail(f"chunks {[k for k, _ in chunks]}")
    if chunks[0][1] != struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0):
        fail("unexpected IHDR")
    stream = chunks[1][1]
    if stream[:2] != b"\x78\x01":
        fail("unexpected zlib header")
    rows, at = b"", 2
    while True:
        header = stream[at]
        if header & 6:
            fail("a block is not stored")
        length, nlength = struct.unpack("<HH", stream[at + 1:at + 5])
        if length ^ 0xFFFF != nlength:
            fail("LEN and NLEN disagree")
        rows += stream[at + 5:at + 5 + length]
        at += 5 + length
        if header & 1:
            break
    if stream[at:] != struct.pack(">I", zlib.adler32(rows)):
        fail("bad Adler-32 or trailing bytes")
    if zlib.decompress(stream) != rows:
        fail("zlib disagrees")
    stride = width * 4 + 1
    if len(rows) != stride * height:
        fail("wrong row data size")
    for y in range(height):
        row = rows[y * stride:(y + 1) * stride]
        if row[0] != 0:
            fail(f"row {y} has filter {row[0]}")
        if row[1:] != expected[y * width * 4:(y + 1) * width * 4]:
            fail(f"row {y} pixels differ")


if __name__ == "__main__":
    main()
