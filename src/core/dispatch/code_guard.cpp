// Code guard. The store notes run on every guest store to RAM, so each is an early-out test
// plus at most a page-bit update or a four-byte compare; the 256-byte and whole-range
// comparisons happen only when native code is about to run in a modified or dirty page.
#include "core/dispatch/code_guard.h"

#include <cstring>

#include "core/bus/bus.h"
#include "core/core_test_seams.h"
#include "core/dispatch/kernel_bless.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/overlay_hooks.h"
#include "platform/env.h"
#include "platform/memory_hint.h"

extern "C" {
u32 g_dirty_ram_code_gen = 1;
u32 g_overlay_region_floor = 0x98000u;
u32 g_text_image_lo = 0x10000u;
s32 g_dirty_ram_force_interp = -1;
s32 g_dirty_ram_shellwin_interp = -1;
u64 g_text_native_blocked = 0;
u32 g_text_diverged_pages = 0;
u64 g_text_exact_mismatches = 0;
u32 g_text_exact_last_range_lo = 0;
u32 g_text_exact_last_range_len = 0;
u32 g_text_exact_last_mismatch = 0;
u32 g_text_exact_last_live = 0;
u32 g_text_exact_last_ref = 0;
// The kernel area's sixteen pages are observed from the start.
u8 g_psx_store_watch_pages[PSX_CODE_GUARD_PAGES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
void (*g_dirty_write_hook)(u32 phys) = nullptr;
}

namespace {

constexpr u32 kPageShift = 12;
constexpr u32 kShellWinLo = 0x30000u;
constexpr u32 kShellWinHi = 0x5B000u;
constexpr u32 kNativeCheckBytes = 256;
constexpr u32 kWordsPerPageRow = 32;  // 128 bytes of one-bit-per-word marks per page

u32 s_dirty[PSX_CODE_GUARD_BITMAP_WORDS];
u32 s_text_modified[PSX_CODE_GUARD_BITMAP_WORDS];
u32 s_text_diverged[PSX_CODE_GUARD_BITMAP_WORDS];
u32 s_watch[PSX_CODE_GUARD_BITMAP_WORDS];
u32 s_page_gen[PSX_CODE_GUARD_PAGES];

u8 *s_text_ref = nullptr;  // null = no image registered
u32 s_text_lo = 0;
u32 s_text_hi = 0;
u32 s_store_pinned[PSX_CODE_GUARD_BITMAP_WORDS];

// Raised whenever a text page is marked written or the registration changes. With
// g_dirty_ram_code_gen (raised whenever a page turns dirty) it dates the answer "every page of
// these ranges is untouched", which cannot go stale otherwise: a page only stops being
// untouched when it is marked written or dirty, or when the image bounds move.
u32 s_text_marks_gen = 1;

// The ranges most recently found untouched in every page (see text_page_untouched), by where
// their pairs sit in the game unit's table; compiled game code is dispatched through the same
// few functions again and again.
struct UntouchedRanges {
    const u32 *pairs;
    u32 count;
    u32 code_gen;
    u32 marks_gen;
    u32 floor;
    u32 image_lo;
    s32 shellwin;
};
constexpr u32 kUntouchedSlots = 256;
UntouchedRanges s_untouched[kUntouchedSlots];

inline UntouchedRanges &untouched_slot(const u32 *pairs) {
    return s_untouched[(reinterpret_cast<uintptr_t>(pairs) >> 3) & (kUntouchedSlots - 1)];
}

inline bool untouched_cached(const UntouchedRanges &e, const u32 *pairs, u32 count) {
    return e.pairs == pairs && e.count == count && e.code_gen == g_dirty_ram_code_gen &&
           e.marks_gen == s_text_marks_gen && e.floor == g_overlay_region_floor && e.image_lo == g_text_image_lo &&
           e.shellwin == g_dirty_ram_shellwin_interp;
}

inline bool test_bit(const u32 *bm, u32 page) { return (bm[page >> 5] >> (page & 31u)) & 1u; }
inline void set_bit(u32 *bm, u32 page) { bm[page >> 5] |= 1u << (page & 31u); }
inline void clear_bit(u32 *bm, u32 page) { bm[page >> 5] &= ~(1u << (page & 31u)); }

inline bool force_interp() {
    if (g_dirty_ram_force_interp < 0) g_dirty_ram_force_interp = platform_env_flag_on("PSX_FORCE_INTERP") ? 1 : 0;
    return g_dirty_ram_force_interp > 0;
}

inline bool shellwin_interp() {
    if (g_dirty_ram_shellwin_interp < 0)
        g_dirty_ram_shellwin_interp = platform_env_flag_on("PSX_SHELLWIN_INTERP") ? 1 : 0;
    return g_dirty_ram_shellwin_interp > 0;
}

// The pages of [phys, phys + len): false for an empty range or one starting beyond RAM; the
// last byte is cut at the end of RAM (also when the end wraps around 2^32).
inline bool page_range(u32 phys, u32 len, u32 &first, u32 &last) {
    if (len == 0 || phys >= g_psx_ram_size) return false;
    u32 end = phys + len - 1;
    if (end < phys || end >= g_psx_ram_size) end = g_psx_ram_size - 1;
    first = phys >> kPageShift;
    last = end >> kPageShift;
    return true;
}

inline const u8 *ram() { return memory_get_ram_ptr(); }

// Whether stores into a page must take the noted path (see g_psx_store_watch_pages).
bool store_observed(u32 page) {
    if (page < (PSX_KERNEL_AREA_END >> kPageShift)) return true;
    if (test_bit(s_store_pinned, page) || test_bit(s_watch, page) || test_bit(g_dirty_ram_exec_page_bitmap, page))
        return true;
    // A text page already marked as written needs its stores no more (nothing a later store
    // does to it changes the mark), unless the diagnostics hook wants to see each of them.
    return s_text_ref && s_text_lo < s_text_hi && page >= (s_text_lo >> kPageShift) &&
           page <= ((s_text_hi - 1) >> kPageShift) && (!test_bit(s_text_modified, page) || g_dirty_write_hook);
}

void refresh_store_watch(u32 page) { g_psx_store_watch_pages[page] = store_observed(page) ? 1 : 0; }

void rebuild_store_watch() {
    for (u32 page = 0; page < PSX_CODE_GUARD_PAGES; ++page) refresh_store_watch(page);
}

// Forgets the interpreter's executed and dispatch marks of one page.
void clear_exec_marks(u32 page) {
    const size_t row = static_cast<size_t>(page) * kWordsPerPageRow;
    const size_t bytes = kWordsPerPageRow * sizeof(u32);
    std::memset(&g_dirty_ram_exec_pc_bitmap[row], 0, bytes);
    std::memset(&g_dirty_ram_dispatch_pc_bitmap[row], 0, bytes);
    for (auto &plane : g_dirty_ram_dispatch_seg_bitmap) std::memset(&plane[row], 0, bytes);
    clear_bit(g_dirty_ram_exec_page_bitmap, page);
    refresh_store_watch(page);
}

// Forgets which text pages were written and which were found to differ.
void clear_text_marks() {
    std::memset(s_text_modified, 0, sizeof s_text_modified);
    std::memset(s_text_diverged, 0, sizeof s_text_diverged);
    g_text_diverged_pages = 0;
}

void resync_text_guard() {
    clear_text_marks();
    if (!s_text_ref || s_text_lo >= s_text_hi) return;
    const u32 hi = s_text_hi < g_psx_ram_size ? s_text_hi : g_psx_ram_size;
    for (u32 page = s_text_lo >> kPageShift; page <= (s_text_hi - 1) >> kPageShift; ++page) {
        u32 a = page << kPageShift;
        u32 b = a + (1u << kPageShift);
        if (a < s_text_lo) a = s_text_lo;
        if (b > hi) b = hi;
        if (a < b && std::memcmp(ram() + a, s_text_ref + (a - s_text_lo), b - a) != 0) set_bit(s_text_modified, page);
    }
    ++s_text_marks_gen;
    rebuild_store_watch();
}

}  // namespace

extern "C" {

int dirty_ram_is_dirty(u32 addr) {
    u32 p = addr & PSX_PHYS_MASK;
    if (p < PSX_RAM_HOST_BYTES) p &= g_psx_ram_mask;
    if (p >= g_psx_ram_size) return 0;
    if (p >= PSX_KERNEL_AREA_END && force_interp()) return 1;
    if (p >= kShellWinLo && p < kShellWinHi && shellwin_interp()) return 1;
    if (p >= g_overlay_region_floor) return 1;
    if (p >= PSX_KERNEL_AREA_END && p < g_text_image_lo) return 1;
    return test_bit(s_dirty, p >> kPageShift);
}

int dirty_ram_text_native_ok(u32 phys) {
    const u32 p = phys & PSX_PHYS_MASK;
    if (p >= PSX_KERNEL_AREA_END && force_interp()) return 0;
    if (!s_text_ref || p < s_text_lo || p >= s_text_hi) return 1 - dirty_ram_is_dirty(p);
    const u32 page = p >> kPageShift;
    if (test_bit(s_text_diverged, page)) {
        ++g_text_native_blocked;
        return 0;
    }
    if (!test_bit(s_text_modified, page) && !dirty_ram_is_dirty(p)) return 1;
    const u32 n = s_text_hi - p < kNativeCheckBytes ? s_text_hi - p : kNativeCheckBytes;
    if (std::memcmp(ram() + p, s_text_ref + (p - s_text_lo), n) == 0) return 1;
    set_bit(s_text_diverged, page);
    ++g_text_diverged_pages;
    ++g_text_native_blocked;
    return 0;
}

}  // extern "C"

namespace {

// A page of the registered text (inside RAM) neither written since registration nor dirty:
// dirty_ram_is_dirty's tests for such a page, with the forced interpreter known off.
inline bool text_page_untouched(u32 page) {
    if (test_bit(s_text_modified, page)) return false;
    const u32 p = page << kPageShift;
    if (p >= kShellWinLo && p < kShellWinHi && shellwin_interp()) return false;
    if (p >= g_overlay_region_floor) return false;
    if (p >= PSX_KERNEL_AREA_END && p < g_text_image_lo) return false;
    return !test_bit(s_dirty, page);
}

}  // namespace

extern "C" {

}  // extern "C"

namespace {

// dirty_ram_text_native_ok_ranges_from past its cached answer.
[[gnu::noinline]] int native_ok_ranges_checked(const u32 *pairs, u32 count) {
    if (count == 0 || !pairs || !s_text_ref) return 0;
    if (force_interp()) return 0;
    UntouchedRanges &slot = untouched_slot(pairs);
    if (untouched_cached(slot, pairs, count)) return 1;
    bool untouched = true;
    for (u32 i = 0; i < count; ++i) {
        const u32 p = pairs[2 * i] & PSX_PHYS_MASK;
        const u32 len = pairs[2 * i + 1];
        if (len == 0 || p < s_text_lo || p >= s_text_hi || len > s_text_hi - p) {
            ++g_text_native_blocked;
            return 0;
        }
        const u32 last = (p + len - 1) >> kPageShift;
        for (u32 page = p >> kPageShift; page <= last; ++page) {
            if (text_page_untouched(page)) continue;
            untouched = false;
            const u8 *live = ram() + p;
            const u8 *ref = s_text_ref + (p - s_text_lo);
            if (std::memcmp(live, ref, len) == 0) break;  // the whole pair matches
            u32 k = 0;
            while (live[k] == ref[k]) ++k;
            ++g_text_exact_mismatches;
            g_text_exact_last_range_lo = p;
            g_text_exact_last_range_len = len;
            g_text_exact_last_mismatch = p + k;
            g_text_exact_last_live = live[k];
            g_text_exact_last_ref = ref[k];
            ++g_text_native_blocked;
            return 0;
        }
    }
    if (untouched) {
        // shellwin_interp() has been read by now wherever it could matter (-1 is kept as -1).
        slot = {pairs, count, g_dirty_ram_code_gen, s_text_marks_gen, g_overlay_region_floor, g_text_image_lo,
                g_dirty_ram_shellwin_interp};
    }
    return 1;
}

}  // namespace

extern "C" {

// Compiled game code asks this before every native entry, twice for most: the answer cached for
// the ranges (only ever stored with a text image registered and the forced interpreter off) is
// the whole cost while nothing was written.
int dirty_ram_text_native_ok_ranges_from(const u32 *pairs, u32 count) {
    if (dirty_ram_text_native_ok_ranges_cached(pairs, count)) [[likely]]
        return 1;
    return native_ok_ranges_checked(pairs, count);
}

int dirty_ram_text_native_ok_ranges_cached(const u32 *pairs, u32 count) {
    return count != 0 && g_dirty_ram_force_interp == 0 && untouched_cached(untouched_slot(pairs), pairs, count);
}

int dirty_ram_text_native_ok_ranges(const u32 *pairs, u32 count) {
    return dirty_ram_text_native_ok_ranges_from(pairs, count);
}

void dirty_ram_text_exact_mismatch_stats(u64 *count, u32 *last) {
    if (count) *count = g_text_exact_mismatches;
    if (last) {
        last[0] = g_text_exact_last_range_lo;
        last[1] = g_text_exact_last_range_len;
        last[2] = g_text_exact_last_mismatch;
        last[3] = g_text_exact_last_live;
        last[4] = g_text_exact_last_ref;
    }
}

int dirty_ram_text_image_registered(void) { return s_text_ref != nullptr; }
u64 dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
u32 dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }
u32 dirty_ram_text_modified_bitmap_word(u32 i) { return i < PSX_CODE_GUARD_BITMAP_WORDS ? s_text_modified[i] : 0; }
u32 dirty_ram_text_diverged_bitmap_word(u32 i) { return i < PSX_CODE_GUARD_BITMAP_WORDS ? s_text_diverged[i] : 0; }
u32 dirty_ram_get_bitmap_word(u32 i) { return i < PSX_CODE_GUARD_BITMAP_WORDS ? s_dirty[i] : 0; }
u32 dirty_ram_get_bitmap(void) { return s_dirty[0]; }
u32 dirty_ram_get_bitmap_word_count(void) { return ((g_psx_ram_size >> kPageShift) + 31) >> 5; }

u32 overlay_watch_pagegen_sum(u32 phys, u32 len) {
    u32 first, last, sum = 0;
    if (!page_range(phys, len, first, last)) return 0;
    for (u32 page = first; page <= last; ++page) sum += s_page_gen[page];
    return sum;
}

int dirty_ram_register_text_image(u32 base, u8 *data, u32 size) {
    if (!data || size == 0 || base >= g_psx_ram_size) return 0;
    s_text_ref = data;
    ++s_text_marks_gen;
    s_text_lo = base;
    s_text_hi = base + (size < g_psx_ram_size - base ? size : g_psx_ram_size - base);
    clear_text_marks();
    rebuild_store_watch();
    g_text_native_blocked = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
    return 1;
}

void dirty_ram_text_bless(u32 base, const u8 *src, u32 len) {
    if (len == 0 || !src || !s_text_ref) return;
    const u64 b = base;
    const u64 e = b + len;
    const u64 lo = b > s_text_lo ? b : s_text_lo;
    const u64 hi = e < s_text_hi ? e : s_text_hi;
    if (lo >= hi) return;
    const u32 n = static_cast<u32>(hi - lo);
    u8 *ref = s_text_ref + (lo - s_text_lo);
    const u8 *from = src + (lo - b);  // the source offset follows the clip
    if (std::memcmp(ref, from, n) == 0) return;
    std::memmove(ref, from, n);
    for (u32 page = static_cast<u32>(lo) >> kPageShift; page <= static_cast<u32>(hi - 1) >> kPageShift; ++page)
        clear_bit(s_text_diverged, page);
}

int dirty_ram_clear_image_baseline(void) {
    if (g_overlay_region_floor <= PSX_KERNEL_AREA_END) return 0;
    const u32 end = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
    const u32 start = g_text_image_lo > PSX_KERNEL_AREA_END ? g_text_image_lo : PSX_KERNEL_AREA_END;
    if (start >= end) return 0;
    for (u32 page = start >> kPageShift; page <= (end - 1) >> kPageShift; ++page) clear_bit(s_dirty, page);
    return 1;
}

void dirty_ram_mark_executable_range(u32 phys, u32 len) {
    u32 first, last;
    if (!page_range(phys, len, first, last)) return;
    psx_kernel_bless_note_range(phys, len);
    for (u32 page = first; page <= last; ++page) set_bit(s_dirty, page);
    ++g_dirty_ram_code_gen;
}

void dirty_ram_set_bitmap_words(const u32 *words, u32 n) {
    std::memset(s_dirty, 0, sizeof s_dirty);
    const u32 limit = dirty_ram_get_bitmap_word_count();
    if (words) std::memcpy(s_dirty, words, (n < limit ? n : limit) * sizeof(u32));
    ++g_dirty_ram_code_gen;
}

void overlay_watch_set_range(u32 phys, u32 len) {
    u32 first, last;
    if (!page_range(phys, len, first, last)) return;
    for (u32 page = first; page <= last; ++page) {
        set_bit(s_watch, page);
        g_psx_store_watch_pages[page] = 1;
    }
}

void overlay_watch_clear_range(u32 phys, u32 len) {
    u32 first, last;
    if (!page_range(phys, len, first, last)) return;
    for (u32 page = first; page <= last; ++page) {
        clear_bit(s_watch, page);
        refresh_store_watch(page);
    }
}

void dirty_ram_store_watch_pin(u32 page) {
    if (page >= PSX_CODE_GUARD_PAGES) return;
    set_bit(s_store_pinned, page);
    g_psx_store_watch_pages[page] = 1;
}

void overlay_watch_invalidate_after_ram_restore(void) {
    for (u32 &gen : s_page_gen) ++gen;
    psx_ovl_note_code_write();
    resync_text_guard();
    psx_kernel_bless_resync_after_restore();
    psx_ovl_resync_after_restore();
}

void dirty_ram_text_guard_resync_after_restore(void) { resync_text_guard(); }

void dirty_ram_reset_for_boot(void) {
    std::memset(s_dirty, 0, sizeof s_dirty);
    clear_text_marks();
    std::memset(s_watch, 0, sizeof s_watch);
    std::memset(s_page_gen, 0, sizeof s_page_gen);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    platform_zero_static(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    platform_zero_static(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    platform_zero_static(g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
    rebuild_store_watch();
    ++g_dirty_ram_code_gen;
}

void dirty_ram_mark_kernel_write(u32 phys) {
    if (phys >= PSX_KERNEL_AREA_END) return;
    if (phys < g_psx_ram_size) {
        const u32 page = phys >> kPageShift;
        if (!test_bit(s_dirty, page)) {
            if (g_dirty_write_hook) g_dirty_write_hook(phys);
            set_bit(s_dirty, page);
            ++g_dirty_ram_code_gen;
        }
    }
    psx_kernel_bless_note_write(phys);
}

void text_guard_note_write(u32 phys, u32 value, u32 len) {
    if (!s_text_ref || phys < s_text_lo || phys >= s_text_hi || len > s_text_hi - phys) return;
    // Fixed-width loads per store width: a variable-length copy into a word would cost a
    // store-forwarding stall on every guest store into the text.
    const u8 *ref = s_text_ref + (phys - s_text_lo);
    u32 diff = 0;
    switch (len) {
    case 1:
        diff = (ref[0] ^ value) & 0xFFu;
        break;
    case 2: {
        u16 h;
        std::memcpy(&h, ref, 2);  // little-endian host
        diff = (h ^ value) & 0xFFFFu;
        break;
    }
    case 3:
        for (u32 i = 0; i < 3; ++i) diff |= (ref[i] ^ (value >> (8 * i))) & 0xFFu;
        break;
    case 0:
        break;
    default: {  // the bus stores at most a word
        u32 w;
        std::memcpy(&w, ref, 4);
        diff = w ^ value;
        break;
    }
    }
    if (diff) {
        if (g_dirty_write_hook) g_dirty_write_hook(phys);
        const u32 page = phys >> kPageShift;
        if (!test_bit(s_text_modified, page)) {
            set_bit(s_text_modified, page);
            ++s_text_marks_gen;
            refresh_store_watch(page);
        }
    }
}

void dirty_ram_set_write_hook(void (*hook)(u32 phys)) {
    g_dirty_write_hook = hook;
    rebuild_store_watch();
}

void overlay_watch_note_write(u32 phys, u32 len) {
    const u32 page = phys >> kPageShift;
    if (page >= (g_psx_ram_size >> kPageShift)) return;
    const u32 w = page >> 5;
    const u32 b = 1u << (page & 31u);
    if (g_dirty_ram_exec_page_bitmap[w] & b) {
        if (g_dirty_write_hook) g_dirty_write_hook(phys);
        clear_exec_marks(page);
    }
    if (s_watch[w] & b) {
        ++s_page_gen[page];
        psx_ovl_note_code_write();
        psx_ovl_active_write_check(phys, len);
    }
}

}  // extern "C"
