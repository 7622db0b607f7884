"""A small reader for 32-bit little-endian MIPS ELF files: sections with their load addresses,
symbols and the entry point. binutils prints MIPS addresses sign-extended, so nothing here
goes through it."""
import struct
from dataclasses import dataclass

SHT_PROGBITS, SHT_SYMTAB, SHT_NOBITS = 1, 2, 8
SHF_ALLOC, SHF_EXECINSTR = 2, 4
PT_LOAD = 1
STT_FUNC = 2


class ElfError(Exception):
    pass


@dataclass(frozen=True)
class Section:
    name: str
    vma: int
    lma: int
    size: int
    offset: int
    type: int
    flags: int

    @property
    def loaded(self): return self.type == SHT_PROGBITS and self.flags & SHF_ALLOC and self.size > 0
    @property
    def code(self): return self.loaded and bool(self.flags & SHF_EXECINSTR)


@dataclass(frozen=True)
class Symbol:
    name: str
    value: int
    size: int
    type: int


class Elf:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        if data[:4] != b"\x7fELF" or len(data) < 52 or data[4] != 1 or data[5] != 1:
            raise ElfError(f"{path}: not a 32-bit little-endian ELF")
        (_type, machine, _ver, self.entry, phoff, shoff, _flags, _eh, phentsize, phnum, shentsize, shnum,
         shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", data, 16)
        if machine != 8:
            raise ElfError(f"{path}: not a MIPS ELF")
        segs = [struct.unpack_from("<IIIIIIII", data, phoff + i * phentsize) for i in range(phnum)]
        raw = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
        strtab = raw[shstrndx][4] if shnum else 0

        def name_at(base, off):
            end = data.index(b"\0", base + off)
            return data[base + off:end].decode("ascii", "replace")

        self.sections = []
        for sh in raw:
            name, typ, flags, addr, off, size = sh[0], sh[1], sh[2], sh[3], sh[4], sh[5]
            lma = addr
            for p in segs:
                ptype, p_off, p_vaddr, p_paddr, p_filesz = p[0], p[1], p[2], p[3], p[4]
                if ptype == PT_LOAD and typ == SHT_PROGBITS and p_off <= off < p_off + max(p_filesz, 1):
                    lma = (p_paddr + (off - p_off)) & 0xFFFFFFFF
                    break
            self.sections.append(Section(name_at(strtab, name), addr, lma, size, off, typ, flags))
        self.symbols = []
        for sh in raw:
            if sh[1] != SHT_SYMTAB:
                continue
            names = raw[sh[6]][4]
            for j in range(sh[5] // 16):
                st_name, value, size, info, _other, _shndx = struct.unpack_from("<IIIBBH", data, sh[4] + j * 16)
                if st_name:
                    self.symbols.append(Symbol(name_at(names, st_name), value, size, info & 15))

    def functions(self):
        """FUNC symbols (any binding) as (address, size, name), sorted, one per address."""
        seen = {}
        for s in sorted(self.symbols, key=lambda s: (s.value, s.name)):
            if s.type == STT_FUNC and s.value not in seen:
                seen[s.value] = (s.value, s.size, s.name)
        return [seen[a] for a in sorted(seen)]

    def symbol(self, name):
        for s in self.symbols:
            if s.name == name:
                return s.value
        return None

    def section_bytes(self, s):
        return self.data[s.offset:s.offset + s.size]
