#include "exe_text.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/dispatch/code_guard.h"
#include "core/dispatch/game_text.h"
#include "util/hash.h"

extern "C" {
// What a generated game unit was made from: the CRC-32 of its code ranges' bytes in table
// order. The empty default unit has none.
extern const u32 k_psx_game_code_crc32 __attribute__((weak));
}

namespace {

constexpr u32 kPhys = 0x1FFFFFFFu;

// The registered reference: the code guard reads (and blesses into) it for the rest of the run.
std::unique_ptr<u8[]> s_reference;

}  // namespace

bool exe_text_arm(const PSXHeadlessExe &exe, const char *name) {
    const u32 n = k_psx_game_code_range_count;
    if (n == 0 || &k_psx_game_code_crc32 == nullptr || exe.bytes == 0) return false;
    const u64 lo = exe.load & kPhys, hi = lo + exe.bytes;
    u32 crc = 0xFFFFFFFFu;
    bool inside = true, overlaps = false;
    for (u32 i = 0; i < n; ++i) {
        const u64 start = k_psx_game_code_ranges[i][0] & kPhys, end = start + k_psx_game_code_ranges[i][1];
        overlaps = overlaps || (start < hi && lo < end);
        if (start < lo || end > hi) {
            inside = false;
            continue;
        }
        if (inside) crc = crc32_update(crc, exe.payload + (start - lo), static_cast<size_t>(end - start));
    }
    if (!inside || ~crc != k_psx_game_code_crc32) {
        if (overlaps) std::printf("psx-headless-run: %s does not hold the linked game unit's code: it runs interpreted\n", name);
        return false;
    }
    s_reference = std::make_unique<u8[]>(exe.bytes);
    std::memcpy(s_reference.get(), exe.payload, exe.bytes);
    dirty_ram_register_text_image(static_cast<u32>(lo), s_reference.get(), exe.bytes);
    std::printf("psx-headless-run: text image guard armed (0x%08X..0x%08X): the linked game unit runs natively\n",
                exe.load, exe.load + exe.bytes);
    return true;
}
