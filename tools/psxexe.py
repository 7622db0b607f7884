#!/usr/bin/env python3
"""Writes a PS-X EXE from a linked guest ELF and its flat binary image.

The header takes the entry point from the ELF, the load address from the first loaded
section, and the BSS bounds from the __bss_start/__bss_end symbols. The payload is padded
with zeros to whole 2,048-byte CD sectors.
"""
import argparse
import struct
import sys

SHT_PROGBITS = 1
SHF_ALLOC = 2
SECTOR = 2048


def read_elf(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise SystemExit(f"psxexe: {path}: not a 32-bit little-endian ELF")
    (e_type, e_machine, _ver, e_entry, e_phoff, e_shoff, _flags, _ehsize, e_phentsize, e_phnum,
     e_shentsize, e_shnum, e_shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", data, 16)
    if e_machine != 8:
        raise SystemExit(f"psxexe: {path}: not a MIPS ELF")
    symbols = {}
    sections = [struct.unpack_from("<IIIIIIIIII", data, e_shoff + i * e_shentsize) for i in range(e_shnum)]
    # The flat binary from objcopy starts at the lowest allocated section that has file
    # contents, so that is the load address (segments may be aligned below it).
    load_addrs = [sh[3] for sh in sections if sh[1] == SHT_PROGBITS and sh[2] & SHF_ALLOC and sh[5] > 0]
    for sh in sections:
        if sh[1] != 2:  # SHT_SYMTAB
            continue
        strtab = sections[sh[6]]
        for j in range(sh[5] // 16):
            st_name, st_value, _size, _info, _other, _shndx = struct.unpack_from("<IIIBBH", data, sh[4] + j * 16)
            end = data.index(b"\0", strtab[4] + st_name)
            symbols[data[strtab[4] + st_name:end].decode()] = st_value
    if not load_addrs:
        raise SystemExit(f"psxexe: {path}: no loadable section")
    return e_entry, min(load_addrs), symbols


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--elf", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--stack", type=lambda s: int(s, 0), default=0x801FFF00)
    args = ap.parse_args()

    entry, load, symbols = read_elf(args.elf)
    with open(args.bin, "rb") as f:
        payload = f.read()
    if len(payload) < 4:
        payload += b"\0" * (4 - len(payload))
    payload += b"\0" * ((-len(payload)) % SECTOR)
    bss_start = symbols.get("__bss_start", 0)
    bss_size = symbols.get("__bss_end", bss_start) - bss_start

    header = bytearray(SECTOR)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIII", header, 0x10, entry, 0, load, len(payload))
    struct.pack_into("<IIII", header, 0x28, bss_start, bss_size, args.stack, 0)
    with open(args.out, "wb") as f:
        f.write(bytes(header) + payload)
    return 0


if __name__ == "__main__":
    sys.exit(main())
