#!/usr/bin/env python3
"""Checks a save-state container (.pst) as the runtime writes it, with the standard library only.

Checks: the header constants, the section count and order, every section's stored and
inflated size, flags 0 for the records that are never compressed and for payloads under
256 bytes, LZCR stored as the leading-sign count of LZCS, and the integrity section (id 31)
equal to zlib.crc32 of every byte before its header.

The header's numbers (magic, version, tags, the compression threshold) are read from the
runtime's own src/savestate/pst_format.h in the tree that holds this script.

usage: pst_check.py FILE [--bios HEX] [--entry HEX] [--ram-mib 2|8]
Prints "ok: ..." and exits 0, or prints each fault and exits 1.
"""
import os
import re
import struct
import sys
import zlib

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "src", "savestate", "pst_format.h")


def header_numbers(path, names):
    """The values of PST_<name> for each name, as the header states them."""
    try:
        with open(path, encoding="utf-8") as fh:
            text = fh.read()
    except OSError as e:
        sys.exit("pst_check.py: cannot read the container's numbers from %s: %s" % (path, e))
    found = {m.group(1): int(m.group(2), 0)
             for m in re.finditer(r"\bPST_(\w+)\s*=\s*(0[xX][0-9A-Fa-f]+|\d+)u?\s*,", text)}
    missing = [n for n in names if n not in found]
    if missing:
        sys.exit("pst_check.py: %s states no %s" % (path, ", ".join("PST_" + n for n in missing)))
    return [found[n] for n in names]


MAGIC, VERSION, CODEGEN_HASH, ABI_TAG, CODEGEN_VERSION, COMPRESS_MIN = header_numbers(
    HEADER, ["MAGIC", "VERSION", "CODEGEN_HASH", "ABI_TAG", "CODEGEN_VERSION", "COMPRESS_MIN"])
ALWAYS_RAW = {4, 5, 6, 18, 19, 20, 31}
# Order of the sections; 17 and 19 appear only in some states.
ORDER = [1, 2, 3, 17, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20, 19, 31]
OPTIONAL = {17, 19}


def fixed_sizes(ram_bytes):
    return {1: 524, 2: ram_bytes, 3: 1024, 5: 48, 6: 8, 8: 1048576, 10: 524288, 12: 253, 16: 4096,
            18: 4, 19: 12, 20: 48, 31: 4}


def leading_sign_count(v):
    x = (~v & 0xFFFFFFFF) if v & 0x80000000 else v
    return 32 if x == 0 else 32 - x.bit_length()


def check(data, bios=None, entry=None, ram_mib=2):
    faults = []
    if len(data) < 36:
        return ["file shorter than the 36-byte header"], {}
    words = struct.unpack_from("<9I", data, 0)
    magic, version, f_bios, f_entry, ghash, abi, gver, count, _cookie = words
    for name, got, want in (("magic", magic, MAGIC), ("version", version, VERSION),
                            ("codegen hash", ghash, CODEGEN_HASH), ("ABI tag", abi, ABI_TAG),
                            ("codegen version", gver, CODEGEN_VERSION)):
        if got != want:
            faults.append("%s %08X, want %08X" % (name, got, want))
    if bios is not None and f_bios != bios:
        faults.append("BIOS checksum %08X, want %08X" % (f_bios, bios))
    if entry is not None and f_entry != entry:
        faults.append("entry %08X, want %08X" % (f_entry, entry))

    sizes = fixed_sizes(ram_mib * 1024 * 1024)
    at = 36
    ids = []
    inflated = {}
    for i in range(count):
        if at + 16 > len(data):
            faults.append("section %d of %d: header past the end" % (i + 1, count))
            break
        sid, flags, length = struct.unpack_from("<IIQ", data, at)
        header_at = at
        at += 16
        if at + length > len(data):
            faults.append("section %d: payload past the end" % sid)
            break
        payload = data[at:at + length]
        at += length
        ids.append(sid)
        if flags == 1:
            if sid in ALWAYS_RAW:
                faults.append("section %d compressed, must be stored as is" % sid)
            if length < 4:
                faults.append("section %d: compressed payload without its length" % sid)
                continue
            (raw_len,) = struct.unpack_from("<I", payload, 0)
            try:
                raw = zlib.decompress(payload[4:])
            except zlib.error as e:
                faults.append("section %d: inflate failed (%s)" % (sid, e))
                continue
            if len(raw) != raw_len:
                faults.append("section %d: inflated %d bytes, declared %d" % (sid, len(raw), raw_len))
            if raw_len < COMPRESS_MIN:
                faults.append("section %d: %d bytes compressed, under %d" % (sid, raw_len, COMPRESS_MIN))
        elif flags == 0:
            raw = payload
            if length >= COMPRESS_MIN and sid not in ALWAYS_RAW:
                faults.append("section %d: %d bytes stored as is" % (sid, length))
        else:
            faults.append("section %d: flags %d" % (sid, flags))
            continue
        inflated[sid] = raw
        want = sizes.get(sid)
        if want is not None and len(raw) != want:
            faults.append("section %d: %d bytes, want %d" % (sid, len(raw), want))
        if sid == 4 and len(raw) != 12:
            faults.append("section 4: %d bytes, want 12" % len(raw))
        if sid == 31:
            (stored,) = struct.unpack_from("<I", raw, 0)
            want_crc = zlib.crc32(data[:header_at]) & 0xFFFFFFFF
            if stored != want_crc:
                faults.append("integrity %08X, zlib.crc32 %08X" % (stored, want_crc))
    expected = [s for s in ORDER if s not in OPTIONAL or s in ids]
    if ids != expected:
        faults.append("sections %s, want %s" % (ids, expected))
    if 1 in inflated and len(inflated[1]) == 524:
        lzcs, lzcr = struct.unpack_from("<II", inflated[1], 388)
        if lzcr != leading_sign_count(lzcs):
            faults.append("LZCR %d, want %d for LZCS %08X" % (lzcr, leading_sign_count(lzcs), lzcs))
    if 18 in inflated and struct.unpack_from("<I", inflated[18], 0)[0] > 1:
        faults.append("section 18 holds %d" % struct.unpack_from("<I", inflated[18], 0)[0])
    return faults, {"sections": len(ids), "bytes": len(data), "raw_bytes": sum(len(v) for v in inflated.values())}


def main(argv):
    args = argv[1:]
    if not args:
        print(next(line for line in __doc__.splitlines() if line.startswith("usage:")))
        return 2
    opts = {"--bios": None, "--entry": None, "--ram-mib": "2"}
    path = None
    i = 0
    while i < len(args):
        if args[i] in opts and i + 1 < len(args):
            opts[args[i]] = args[i + 1]
            i += 2
        elif path is None:
            path = args[i]
            i += 1
        else:
            print("unexpected argument %s" % args[i])
            return 2
    with open(path, "rb") as f:
        data = f.read()
    faults, facts = check(data, int(opts["--bios"], 16) if opts["--bios"] else None,
                          int(opts["--entry"], 16) if opts["--entry"] else None, int(opts["--ram-mib"]))
    for fault in faults:
        print("fault: " + fault)
    if faults:
        return 1
    print("ok: %(sections)d sections, %(bytes)d bytes stored, %(raw_bytes)d bytes inflated" % facts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
