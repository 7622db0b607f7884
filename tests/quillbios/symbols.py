"""Writes a C header with the addresses of the named symbols of a guest ELF file:
    symbols.py x.elf out.h name...  ->  #define QB_SYM_<NAME> 0x<address>u"""
import sys

from recomp.elf import Elf


def main(elf_path, out_path, *names):
    elf = Elf(elf_path)
    lines = ["// Generated from " + elf_path.rsplit("/", 1)[-1] + "; do not edit.", "#pragma once"]
    for name in names:
        a = elf.symbol(name)
        if a is None:
            sys.exit(f"symbols.py: no symbol {name!r} in {elf_path}")
        lines.append(f"#define QB_SYM_{name.upper()} 0x{a & 0xFFFFFFFF:08X}u")
    with open(out_path, "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
