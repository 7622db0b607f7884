/*
 * Loads the whole file, walks its section headers for symbol tables, and follows each table's link
 * to the string table that holds the names. The u16_at and u32_at helpers give 0 for a read past
 * the end, so a cut-off file does not cause a read outside the buffer.
 */
#include "elf_symbols.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace test_support {

std::map<std::string, u32> read_elf_symbols(const std::filesystem::path &path) {
    std::map<std::string, u32> out;
    std::ifstream f(path, std::ios::binary);
    const std::vector<unsigned char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto u16_at = [&](size_t o) { return o + 2 <= d.size() ? static_cast<u32>(d[o] | d[o + 1] << 8) : 0u; };
    const auto u32_at = [&](size_t o) {
        u32 v = 0;
        if (o + 4 <= d.size()) std::memcpy(&v, &d[o], 4);
        return v;
    };
    // 52 bytes is the size of a 32-bit ELF header; the two 1s mark the 32-bit class and
    // little-endian data.
    if (d.size() < 52 || std::memcmp(d.data(), "\x7F" "ELF", 4) != 0 || d[4] != 1 || d[5] != 1) return out;
    const u32 shoff = u32_at(32), shentsize = u16_at(46), shnum = u16_at(48);
    for (u32 i = 0; i < shnum; ++i) {
        const size_t sh = shoff + static_cast<size_t>(i) * shentsize;
        if (u32_at(sh + 4) != 2) continue;  // SHT_SYMTAB
        const u32 off = u32_at(sh + 16), size = u32_at(sh + 20), link = u32_at(sh + 24);
        const size_t strsh = shoff + static_cast<size_t>(link) * shentsize;
        const u32 stroff = u32_at(strsh + 16), strsize = u32_at(strsh + 20);
        for (u32 s = 0; s + 16 <= size; s += 16) {
            const u32 name = u32_at(off + s);
            if (name == 0 || name >= strsize || stroff + name >= d.size()) continue;
            const char *p = reinterpret_cast<const char *>(&d[stroff + name]);
            // strnlen stops at the end of the file if the terminator is missing. A repeated name
            // keeps its last value.
            out[std::string(p, strnlen(p, d.size() - stroff - name))] = u32_at(off + s + 4);
        }
    }
    return out;
}

}  // namespace test_support
