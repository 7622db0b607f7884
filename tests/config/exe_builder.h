// Hand-built PS-X EXE images for the configuration tests.
#pragma once
#include <cstring>
#include <vector>

#include "util/types.h"

namespace qmtest {

inline void put_word(std::vector<u8> &b, size_t off, u32 v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<u8>(v >> (8 * i));
}

// A 2048-byte header followed by `code_size` zero code bytes.
inline std::vector<u8> make_exe(u32 load, u32 entry, u32 code_size, u32 word_38 = 0) {
    std::vector<u8> b(2048 + code_size, 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put_word(b, 0x10, entry);
    put_word(b, 0x18, load);
    put_word(b, 0x1C, code_size);
    put_word(b, 0x38, word_38);
    return b;
}

}  // namespace qmtest
