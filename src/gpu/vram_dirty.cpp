// One bit per VRAM row. While the mask is not complete (everything was declared dirty and
// nobody has cleared since) every row counts as dirty whatever the bits say.
#include "gpu/vram_dirty.h"

#include "platform/env.h"

#include <bit>
#include <cstring>

namespace {
constexpr unsigned kRows = 512;
u64 s_mask[kRows / 64] = {};
// True while the bits are exact, false while every row must count as dirty.
bool s_all = false;
// Negative until the environment flag has been read.
int s_verify = -1;

void set_all_bits() { std::memset(s_mask, 0xFF, sizeof s_mask); }
}  // namespace

extern "C" {

int g_psx_vram_dirty_tracking = 0;

int gpu_vram_dirty_set_tracking(int on) {
    g_psx_vram_dirty_tracking = on ? 1 : 0;
    // Writes made while tracking was off left no marks, so tracking starts with all rows dirty.
    if (g_psx_vram_dirty_tracking) set_all_bits();
    else std::memset(s_mask, 0, sizeof s_mask);
    s_all = !g_psx_vram_dirty_tracking;
    return g_psx_vram_dirty_tracking;
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking; }

// Does not test the tracking flag itself. Row 70 sets bit 6 of word 1.
void gpu_vram_dirty_mark_row_impl(unsigned row) {
    row %= kRows;
    s_mask[row / 64] |= u64{1} << (row % 64);
}

void gpu_vram_dirty_mark_rows(unsigned first, unsigned count) {
    if (count == 0 || !g_psx_vram_dirty_tracking) return;
    if (count >= kRows) {
        set_all_bits();
        s_all = false;
        return;
    }
    // Runs past the last row wrap: first 510, count 4 marks 510, 511, 0 and 1.
    for (unsigned i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first + i);
}

// Bits cover whole rows, so x is ignored and w only rules out empty rectangles.
void gpu_vram_dirty_mark_rect(int, unsigned y, int w, int h) {
    if (w <= 0 || h <= 0 || !g_psx_vram_dirty_tracking) return;
    gpu_vram_dirty_mark_rows(y, static_cast<unsigned>(h));
}

void gpu_vram_dirty_mark_all(void) {
    if (!g_psx_vram_dirty_tracking) return;
    set_all_bits();
    s_all = false;
}

// Makes the bits exact again; later marks then add single rows until everything is declared dirty.
void gpu_vram_dirty_clear(void) {
    if (!g_psx_vram_dirty_tracking) return;
    std::memset(s_mask, 0, sizeof s_mask);
    s_all = true;
}

int gpu_vram_dirty_any(void) {
    if (!g_psx_vram_dirty_tracking || !s_all) return 1;
    for (u64 w : s_mask)
        if (w) return 1;
    return 0;
}

unsigned gpu_vram_dirty_row_count(void) {
    if (!g_psx_vram_dirty_tracking || !s_all) return kRows;
    unsigned n = 0;
    for (u64 w : s_mask) n += static_cast<unsigned>(std::popcount(w));
    return n;
}

// Points at the live mask. With tracking off its bits are zero although the queries above report
// every row dirty.
const u64 *gpu_vram_dirty_mask(void) { return s_mask; }

int gpu_vram_dirty_verify_enabled(void) {
    // Read once and cached, so later changes to the variable have no effect.
    if (s_verify < 0) s_verify = platform_env_flag_on("PSX_NET_VRAM_DIRTY_VERIFY") ? 1 : 0;
    return s_verify;
}
}
