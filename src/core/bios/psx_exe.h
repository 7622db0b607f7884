// PS-X EXE reader and validator: a 2048-byte header followed by the program bytes that
// are loaded into main RAM. Errors come back as text, never as exceptions.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/types.h"

namespace Quillmere {

// The header exactly as stored (little-endian words on a little-endian host).
struct PS1ExeHeader {
    char magic[8];            // 0x000 "PS-X EXE"
    u8 reserved_008[8];       // 0x008
    u32 initial_pc;           // 0x010
    u32 initial_gp;           // 0x014
    u32 load_address;         // 0x018
    u32 text_size;            // 0x01C payload bytes after the header
    u32 data_address;         // 0x020
    u32 data_size;            // 0x024
    u32 bss_address;          // 0x028
    u32 bss_size;             // 0x02C
    u32 stack_base;           // 0x030
    u32 stack_offset;         // 0x034
    u8 reserved_038[0x7A8];   // 0x038
    char guard_tag[8];        // 0x7E0 "QLMRGRD1" when an analysis guard is present
    u32 guard_bytes;          // 0x7E8
    u8 reserved_7ec[0x14];    // 0x7EC

    // The little-endian word at byte offset `offset` (0..0x7FC) of the header.
    u32 word_at(size_t offset) const;
};
static_assert(sizeof(PS1ExeHeader) == 2048, "PS-X EXE header is 2048 bytes");

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<u8> payload;
    u32 guard_bytes = 0;  // 0 = no analysis guard

    bool validate(std::string &err) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path &path, std::string &err);
    static std::optional<PS1Executable> parse_buffer(const std::vector<u8> &bytes, std::string &err);
    // A true result may still leave a warning in err.
    static bool validate_header(const PS1ExeHeader &h, std::string &err);
};

u32 decode_analysis_guard_bytes(const PS1ExeHeader &h, u32 text_size);
// Narrows exe to text_size bytes of text for static analysis.
bool apply_static_analysis_bound(PS1Executable &exe, u32 text_size, std::string &err);

}  // namespace Quillmere
