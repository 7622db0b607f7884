/*
 * Answers the renderer's texture queries from two global structs that a test fills in beforehand.
 * The HD functions hand out the image in g_hd and count the calls, so a test can check uploads and
 * evictions; the bank functions serve g_banks through the hooks that reset installs. Call reset
 * first, since it both clears the state and connects the banks.
 */
#include "drawing_doubles.h"

#include "content/gpu_hd_textures_gl.h"
#include "gl/textured/tex_bank_hooks.h"
#include "mods/mod_texture_banks.h"
#include "savestate/netplay/netplay_profile.h"

namespace gldouble {
Hd g_hd;
Banks g_banks;
void reset() {
    // Frees the pixel vectors, so pointers handed out earlier must not be used after a reset.
    g_hd = Hd{};
    g_banks = Banks{};
    // The banks below stand in the renderer's bank seam, where the mod runtime's would.
    GlTextureBankHooks h{};
    h.batchable = mod_texture_bank_batchable;
    h.pixels = mod_texture_bank_pixels;
    h.netplay_requires_banks = [] {
        return psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks() ? 1 : 0;
    };
    gl_set_texture_bank_hooks(&h);
}
}  // namespace gldouble

using gldouble::g_banks;
using gldouble::g_hd;

extern "C" {
int gpu_hd_textures_acquire_gl_draw(u32, int, int, const int[4], u32, int, GpuHdTextureImage *image) {
    // Counted before the offer is checked, so refused queries show up too.
    ++g_hd.acquires;
    if (!g_hd.offer) return 0;
    *image = GpuHdTextureImage{g_hd.pixels.empty() ? nullptr : g_hd.pixels.data(),
                               g_hd.width,
                               g_hd.height,
                               g_hd.width * 4,
                               g_hd.key,
                               g_hd.generation,
                               0,
                               0,
                               16,
                               16,
                               1,
                               nullptr};
    return 1;
}
void gpu_hd_textures_note_applied(void) { ++g_hd.applied; }
// One callback reports both events: nonzero means an eviction, zero an upload.
void gpu_hd_textures_note_gl_cache(int evicted) { ++(evicted ? g_hd.evictions : g_hd.uploads); }
void gpu_hd_textures_release_image(GpuHdTextureImage *image) {
    if (image) *image = GpuHdTextureImage{};
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, unsigned semi) {
    // Semi mode 2 is refused whatever the test has set.
    return bank_selected && !mask_check && (semi == 0 || semi == 1 || semi == 3) && g_banks.batchable;
}
const u16 *mod_texture_bank_pixels(u32 bank, int *width, int *height) {
    // The low 16 bits must be nonzero to name a bank.
    if (!(bank & 0xFFFF) || !width || !height || g_banks.pixels.empty()) return nullptr;
    *width = g_banks.width;
    *height = g_banks.height;
    return g_banks.pixels.data();
}
}
