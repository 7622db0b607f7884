// The displayed picture as consumers outside the GPU read it (present path, screenshots,
// thumbnails, diagnostics). A 24-bit picture is the VRAM row read as packed bytes; a 15-bit
// pixel goes through the screen colour table when the configured screen kind has one.
#include "gpu/display_readout.h"

#include <algorithm>
#include <cstdlib>

#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "platform/env.h"

extern "C" {
// Reads single pixels or whole rows of the displayed picture, wrapping rows at the VRAM's edge and
// giving black where no data exists. The 15-bit path goes through refresh_screen_lut, which builds
// the colour table on the first such pixel after a change of kind; the 24-bit path never touches
// it. Two counters serve 24-bit pictures apart from that: the right end of the uploaded data,
// which limits how many pixels count as real, and a countdown for holding presentation.
s32 s_d24_upload_x1 = 0;
s32 s_d24_present_hold = 0;
}

namespace {

constexpr u32 kRowBytes = 2048;

s32 s_screen_kind_cfg = 0;
// False means the table is out of date. It can be true with a null table, which selects the plain
// expansion.
bool s_screen_lut_init = false;
ColorLut *s_screen_lut = nullptr;

// Byte k of a VRAM row, little-endian per 16-bit pixel.
inline u8 row_byte(const u16 *row, u32 k) { return static_cast<u8>(row[k >> 1] >> ((k & 1u) * 8)); }

// Rows wrap at 512: display_y 500 with y 20 reads row 8. The unsigned cast makes a negative
// display_y wrap as well.
inline const u16 *vram_row(const u16 *image, s32 display_y, u32 y) {
    return image + ((static_cast<u32>(display_y) + y) & 511u) * GPU_VRAM_WIDTH;
}

// Rebuilds the table after start-up or a kind change; PSX_SCREEN, when it names a kind,
// overrides the configuration and is read at every rebuild.
void refresh_screen_lut() {
    if (s_screen_lut_init) return;
    // Set before the work, so that a raw kind or a failed allocation is not tried again for every
    // pixel.
    s_screen_lut_init = true;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    s32 kind = s_screen_kind_cfg;
    s32 named = 0;
    // A null or unknown name leaves the configured kind in force, whereas "raw" does override it.
    if (screen_kind_from_name(platform_env_get("PSX_SCREEN"), &named)) kind = named;
    if (kind == 0) return;
    const ColorLutParams config{kind, -1.0, COLOR_GAMUT_SRGB};
    ColorLut *table = color_lut_create(&config);
    // A passthrough table is dropped, so that a null pointer alone tells the reader to expand
    // directly.
    if (table && color_lut_is_passthrough(table)) {
        color_lut_destroy(table);
        table = nullptr;
    }
    s_screen_lut = table;
}

}  // namespace

extern "C" {

void gpu_display_pixel_rgb_in(const u16 *image, const GpuDisplayInfo *info, u32 x, u32 y, u8 *r, u8 *g, u8 *b) {
    u8 cr = 0, cg = 0, cb = 0;
    if (image && info) {
        if (info->depth24) {
            // 64-bit, so that a huge x cannot overflow and pass the range test below.
            const u64 k = 3ull * x + 2ull * (static_cast<u32>(info->display_x) & 1023u);
            // The row does not wrap for 24-bit data. From display_x 0, pixel 681 ends at byte 2045
            // and is read; pixel 682 would need byte 2048 and stays black.
            if (k + 2 < kRowBytes) {
                const u16 *row = vram_row(image, info->display_y, y);
                cr = row_byte(row, static_cast<u32>(k));
                cg = row_byte(row, static_cast<u32>(k) + 1);
                cb = row_byte(row, static_cast<u32>(k) + 2);
            }
        } else {
            // Columns wrap at 1024 here, unlike the 24-bit case above.
            const u16 p = vram_row(image, info->display_y, y)[(x + static_cast<u32>(info->display_x)) & 1023u];
            refresh_screen_lut();
            if (s_screen_lut) {
                color_lut_map555(s_screen_lut, p, &cr, &cg, &cb);
            } else {
                // The low three bits stay zero, so a full channel of 31 gives 248.
                cr = static_cast<u8>((p & 31u) << 3);
                cg = static_cast<u8>(((p >> 5) & 31u) << 3);
                cb = static_cast<u8>(((p >> 10) & 31u) << 3);
            }
        }
    }
    if (r) *r = cr;
    if (g) *g = cg;
    if (b) *b = cb;
}

void gpu_display_pixel_rgb(const GpuDisplayInfo *info, u32 x, u32 y, u8 *r, u8 *g, u8 *b) {
    gpu_display_pixel_rgb_in(vram, info, x, y, r, g, b);
}

u32 gpu_display_pixel_argb(const GpuDisplayInfo *info, u32 x, u32 y) {
    u8 r = 0, g = 0, b = 0;
    gpu_display_pixel_rgb_in(vram, info, x, y, &r, &g, &b);
    return 0xFF000000u | static_cast<u32>(r) << 16 | static_cast<u32>(g) << 8 | b;
}

// Always writes count entries when out is set, with black after the last complete pixel or
// throughout for null info.
void gpu_depth24_present_row(const GpuDisplayInfo *info, u32 row, u32 *out, u32 count) {
    if (!out) return;
    u32 n = 0;
    if (info) {
        const u32 s = (2u * static_cast<u32>(info->display_x)) & 0x7FEu;
        // From s = 0 this gives 2045 / 3 + 1 = 682 pixels. At 2046 two bytes remain, too few for a
        // pixel, and the unsigned subtraction would wrap, so n stays 0.
        if (s != 2046) n = std::min((2045 - s) / 3 + 1, count);
        const u16 *src = vram_row(vram, info->display_y, row);
        for (u32 i = 0; i < n; ++i) {
            const u32 k = s + 3 * i;
            out[i] = 0xFF000000u | static_cast<u32>(row_byte(src, k)) << 16 | static_cast<u32>(row_byte(src, k + 1)) << 8 |
                     row_byte(src, k + 2);
        }
    }
    std::fill(out + n, out + count, 0xFF000000u);
}

int gpu_display_is_depth24(void) { return static_cast<int>(display_depth & 1u); }

// How many of n pixels from VRAM column x lie within uploaded data; outside 24-bit mode n comes
// back unchanged.
u32 gpu_depth24_rgb_limit(u32 x, u32 n) {
    if (n == 0 || !(display_depth & 1u)) return n;
    if (s_d24_upload_x1 <= 0) return 0;
    const s32 span = s_d24_upload_x1 - static_cast<s32>(x & 1023u);
    if (span <= 0) return 0;
    // Converts 16-bit columns to 3-byte pixels, rounding down: 480 columns hold 320 pixels.
    return std::min(static_cast<u32>(2 * span / 3), n);
}

void gpu_depth24_upload_span_reset(void) { s_d24_upload_x1 = 0; }

// Consumes one step per call, so a hold of 2 answers 1, 1 and then 0.
int gpu_depth24_present_hold_tick(void) {
    if (s_d24_present_hold <= 0) return 0;
    --s_d24_present_hold;
    return 1;
}

void gpu_depth24_on_savestate_loaded(void) { s_d24_present_hold = 0; }

void gpu_set_screen_kind(u32 kind) {
    const s32 k = kind >= 4 ? 0 : static_cast<s32>(kind);
    // An unchanged kind keeps the table, so PSX_SCREEN is not read again either.
    if (k == s_screen_kind_cfg) return;
    s_screen_kind_cfg = k;
    // Only marks the table stale; the next 15-bit pixel read frees the old one and builds the new
    // one.
    s_screen_lut_init = false;
}
}
