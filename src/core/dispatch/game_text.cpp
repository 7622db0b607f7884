// Compiled game code. RAM may hold something else at the game text's addresses (the game can
// overwrite or relocate its code), so every native entry is preceded by the code guard's
// comparison of the function's code ranges with the reference image.
//
// The row lookup takes the index base and length from the game unit's own tables: an empty
// unit (or one built for another text layout) never indexes past what it carries. The text
// window comes from the same tables (its code ranges), so every path that asks whether an
// address is game text (RAM-code dispatch and its fallback to the interpreter when the guard
// refuses a row, segment misses, the game-start test, the draw-distance clamp) agrees with the
// lookup about where the game's code lies.
#include "core/dispatch/game_text.h"

#include "core/bios/vsync_query_hle.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/code_guard.h"

namespace {

constexpr u32 kPhysMask = 0x1FFFFFFFu;

// Physical [lo, hi) from the lowest code range's start to the highest one's end. A unit without
// code (a build without generated game code) says nothing about where the text lies: the
// resident text's customary window, 0x12000-0x13FFF, stands for it.
struct TextWindow {
    u32 lo = 0x12000u, hi = 0x14000u;
};

TextWindow unit_text_window() {
    TextWindow w;
    bool any = false;
    for (u32 i = 0; i < k_psx_game_code_range_count; ++i) {
        const u32 lo = k_psx_game_code_ranges[i][0] & kPhysMask;
        const u64 end = static_cast<u64>(lo) + k_psx_game_code_ranges[i][1];
        const u32 hi = static_cast<u32>(end <= kPhysMask ? end : u64{kPhysMask} + 1);
        if (lo >= hi) continue;
        w.lo = any && w.lo < lo ? w.lo : lo;
        w.hi = any && w.hi > hi ? w.hi : hi;
        any = true;
    }
    return w;
}

// The unit's tables are constant data, in place before any code runs; the window is worked out
// once, on first use.
inline const TextWindow &text_window() {
    static const TextWindow w = unit_text_window();
    return w;
}

// The row for exactly addr (all 32 bits: the KSEG0 form), or null. Two array reads and a
// comparison; every bound comes from the unit's tables.
inline const PSXGameDispatchEntry *find_row(u32 addr) {
    if (addr & 3u) return nullptr;
    const u32 off = (addr & kPhysMask) - (k_psx_game_dispatch_index_base & kPhysMask);
    const u32 word = off >> 2;
    if (word >= k_psx_game_dispatch_index_count) return nullptr;  // also catches off < 0
    const u32 i = k_psx_game_dispatch_index[word];
    if (i == 0 || i > k_psx_game_dispatch_count) return nullptr;
    const PSXGameDispatchEntry *row = &k_psx_game_dispatch[i - 1];
    return row->pc == addr ? row : nullptr;
}

// The row's code ranges as (address, length) pairs, or null when the row names ranges the
// unit does not carry.
inline const u32 *row_ranges(const PSXGameDispatchEntry *row) {
    const u64 end = static_cast<u64>(row->range_offset) + row->range_count;
    if (row->range_count == 0 || end > k_psx_game_code_range_count) return nullptr;
    return k_psx_game_code_ranges[row->range_offset];
}

inline int ranges_ok(const PSXGameDispatchEntry *row) {
    const u32 *pairs = row_ranges(row);
    return pairs ? dirty_ram_text_native_ok_ranges_from(pairs, row->range_count) : 0;
}

}  // namespace

extern "C" {

int psx_game_address_in_text(u32 addr) {
    const TextWindow &w = text_window();
    const u32 p = addr & kPhysMask;
    return p >= w.lo && p < w.hi;
}

int psx_game_is_function_entry(u32 addr) { return find_row(addr) != nullptr; }

int psx_game_text_native_ok(u32 addr) {
    const PSXGameDispatchEntry *row = find_row(addr);
    return row ? ranges_ok(row) : 0;
}

int psx_game_text_native_ok_full(u32 addr) { return psx_game_text_native_ok(addr); }

const PSXGameDispatchEntry *psx_game_text_native_row_cached(u32 addr) {
    const PSXGameDispatchEntry *row = find_row(addr);
    if (!row) return nullptr;
    const u32 *pairs = row_ranges(row);
    return pairs && dirty_ram_text_native_ok_ranges_cached(pairs, row->range_count) ? row : nullptr;
}

void psx_dispatch_game_row(CPUState *cpu, u32 addr, const PSXGameDispatchEntry *row) {
    // A pending interrupt is taken before the native code runs.
    psx_check_interrupts_dispatch_entry(cpu, addr);
    cpu->pc = row->resume;
    if (psx_vsync_query_hle_try(cpu, addr) == 0) row->function(cpu);
}

int psx_dispatch_game_compiled(CPUState *cpu, u32 addr) {
    const PSXGameDispatchEntry *row = find_row(addr);
    if (!row || !ranges_ok(row)) return 0;
    psx_dispatch_game_row(cpu, addr, row);
    return 1;
}

}  // extern "C"
