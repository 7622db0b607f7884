// Where textured draws take their texels from besides the raw VRAM texture: retained mod
// texture banks (one R16UI texture per bank, kept until shutdown) and the GL cache of HD
// replacement images (256 rows within 128 MiB, the least recently used evicted first).
#include <algorithm>

#include "content/gpu_hd_textures_gl.h"
#include "content/hd_gl_cache_query.h"
#include "framegen/fg_gl_objects.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/gl_test_seams.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/textured/gl_textured.h"
#include "gl/textured/tex_bank_hooks.h"
#include "gl/textured/tex_internal.h"

extern "C" {
// A name of 0 means that no bank is selected. The live CLUT flag is raised only after a nonzero
// bank was selected successfully, and select_bank clears it first.
u32 s_selected_bank_tex = 0;
s32 s_selected_bank_live_clut = 0;
}

namespace {

constexpr u64 kHdBudget = 134217728ull;
constexpr int kHdRows = 256;

// A row is free when tex is 0. A hit needs both key and generation, so a new generation of the
// same key is uploaded into another row while the old one waits for eviction. bytes is kept so
// that eviction can take the same amount off s_hd_total.
struct HdGlCacheEntry {
    u64 generation;
    u64 key;
    u64 last_use;
    u32 tex;
    u64 bytes;
    s32 width, height;
};
HdGlCacheEntry s_hd_gl_cache[kHdRows];
// Raised on each upload and each hit, so the smallest last_use among the used rows belongs to the
// image left unused longest.
u64 s_hd_clock = 0;
u64 s_hd_total = 0;

// Bank textures by 16-bit index, made on first selection. A fixed table: selecting a bank
// allocates nothing but its texture, so it cannot fail for want of memory.
u32 s_bank_tex[65536];

// Batched and queued draws may still name the texture, so both are drawn before it is deleted.
// With no used row nothing changes, which hd_upload takes as its sign to give up.
void evict_oldest() {
    HdGlCacheEntry *oldest = nullptr;
    for (HdGlCacheEntry &e : s_hd_gl_cache)
        if (e.tex && (!oldest || e.last_use < oldest->last_use)) oldest = &e;
    if (!oldest) return;
    coherence_flush_batches(GL_SITE_TEX_HD_EVICT);
    hiw_flush_queue();
    glDeleteTextures(1, &oldest->tex);
    gpu_hd_textures_note_gl_cache(1);
    s_hd_total -= oldest->bytes;
    *oldest = HdGlCacheEntry{};
}

u32 hd_upload(const GpuHdTextureImage &im) {
    // The product is formed in 64 bits so that a large height and stride cannot overflow an int
    // before the budget check.
    const u64 bytes = static_cast<u64>(im.height) * static_cast<u64>(im.stride);
    if (!im.pixels || im.width <= 0 || im.height <= 0 || im.sub_w <= 0 || im.sub_h <= 0 ||
        im.stride != im.width * 4 || (s_gl_max_dim > 0 && (im.width > s_gl_max_dim || im.height > s_gl_max_dim)) ||
        bytes > kHdBudget)
        return 0;
    auto has_free = [] {
        return std::any_of(std::begin(s_hd_gl_cache), std::end(s_hd_gl_cache),
                           [](const HdGlCacheEntry &e) { return e.tex == 0; });
    };
    // Both a free row and enough budget are needed. With 130000000 bytes held, a 2048 x 1024 image
    // adds 8388608 and passes 134217728; evicting a 4194304-byte image brings the sum to
    // 134194304, which fits.
    while (!has_free() || s_hd_total + bytes > kHdBudget) {
        const u64 before = s_hd_total;
        const bool was_full = !has_free();
        evict_oldest();
        if (s_hd_total == before && was_full == !has_free()) return 0;  // nothing evictable
    }
    // Older errors are cleared so that the glGetError below speaks for this upload alone.
    gl_drain_errors();
    p_glActiveTexture(GL_TEXTURE2);
    u32 tex = make_tex(GL_RGBA8, im.width, im.height, GL_RGBA, GL_UNSIGNED_BYTE);
    // A row length of 0 means tightly packed rows, which the stride check above guarantees.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, im.width, im.height, GL_RGBA, GL_UNSIGNED_BYTE, im.pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &tex);
        return 0;
    }
    // The loop above left at least one free row, so the new texture finds a place here.
    for (HdGlCacheEntry &e : s_hd_gl_cache) {
        if (e.tex) continue;
        e = HdGlCacheEntry{im.generation, im.key, ++s_hd_clock, tex, bytes, im.width, im.height};
        gpu_hd_textures_set_gl_cache_query(gl_renderer_hd_texture_cached);
        break;
    }
    s_hd_total += bytes;
    gpu_hd_textures_note_gl_cache(0);
    gpu_hd_textures_note_applied();
    return tex;
}

// Only the low 16 bits count: 0x10003 selects bank 3. Index 0 returns to plain VRAM and succeeds
// even where banks are unsupported. When 0 is returned, the previously selected texture name stays
// in place.
int select_bank(u32 bank) {
    s_selected_bank_live_clut = 0;
    const u32 index = bank & 0xFFFF;
    if (index == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    if (!gl_renderer_texture_banks_supported()) return 0;
    if (!s_bank_tex[index]) {
        int w = 0, h = 0;
        const u16 *pixels =
            g_gl_texture_bank_hooks.pixels ? g_gl_texture_bank_hooks.pixels(index, &w, &h) : nullptr;
        if (!pixels || w <= 0 || h <= 0) return 0;
        gl_drain_errors();
        p_glActiveTexture(GL_TEXTURE0);
        u32 tex = make_tex(GL_R16UI, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
        // Texels are 2 bytes, so a row of 3 takes 6 bytes; the default alignment of 4 would read
        // the rows 8 bytes apart. The default is put back after the upload.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, pixels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        // A failed upload leaves the table entry at 0, so the next selection of this bank tries
        // again.
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &tex);
            return 0;
        }
        s_bank_tex[index] = tex;
    }
    s_selected_bank_tex = s_bank_tex[index];
    return 1;
}

}  // namespace

extern "C" {

u32 tex_hd_acquire(u32 texpage, int clut_x, int clut_y, const int bounds[4], GpuHdTextureImage *image) {
    if (!gpu_hd_textures_acquire_gl_draw(texpage, clut_x, clut_y, bounds, glb_texture_window_word(), s_semi_on, image))
        return 0;
    // A hit renews last_use, which keeps images in current use away from evict_oldest.
    for (HdGlCacheEntry &e : s_hd_gl_cache) {
        if (e.tex && e.key == image->key && e.generation == image->generation) {
            e.last_use = ++s_hd_clock;
            gpu_hd_textures_note_applied();
            return e.tex;
        }
    }
    const u32 tex = hd_upload(*image);
    if (!tex) image->kind = 0;
    return tex;
}

// The query leaves last_use alone, so asking about an image does not protect it from eviction.
// Either size pointer may be null.
int gl_renderer_hd_texture_cached(u64 key, u64 generation, int *width, int *height) {
    for (const HdGlCacheEntry &e : s_hd_gl_cache) {
        if (!e.tex || e.key != key || e.generation != generation) continue;
        if (width) *width = e.width;
        if (height) *height = e.height;
        return 1;
    }
    return 0;
}

void gl_renderer_clear_hd_texture_cache(void) {
    gl_rth_acquire("clear_hd_texture_cache");
    if (s_ctx) {
        coherence_flush_batches(GL_SITE_TEX_HD_EVICT);
        hiw_flush_queue();
    }
    for (HdGlCacheEntry &e : s_hd_gl_cache) {
        // Without a context the names are just forgotten, since there is nothing to delete them
        // in.
        if (e.tex && s_ctx) glDeleteTextures(1, &e.tex);
        e = HdGlCacheEntry{};
    }
    s_hd_total = 0;
    // This name may be one of those just deleted, so it is dropped together with the rows.
    s_tb_hd_tex = 0;
}

int gl_hd_cache_rows(void) {
    return static_cast<int>(std::count_if(std::begin(s_hd_gl_cache), std::end(s_hd_gl_cache),
                                          [](const HdGlCacheEntry &e) { return e.tex != 0; }));
}

int gl_renderer_texture_banks_supported(void) {
    // With s_cpu_auth_dual set, banks are available only if the netplay hook is installed and
    // returns nonzero.
    if (!s_raster_ok || s_hd_native_authority) return 0;
    return !s_cpu_auth_dual ||
           (g_gl_texture_bank_hooks.netplay_requires_banks && g_gl_texture_bank_hooks.netplay_requires_banks());
}

GlTextureBankHooks g_gl_texture_bank_hooks = {};

void gl_set_texture_bank_hooks(const GlTextureBankHooks *hooks) {
    // The hooks are copied, so the caller's struct need not live on; null removes them all.
    g_gl_texture_bank_hooks = hooks ? *hooks : GlTextureBankHooks{};
}

int gl_renderer_select_texture_bank(u32 bank) {
    gl_rth_acquire("select_texture_bank");
    return select_bank(bank);
}

int gl_renderer_select_texture_bank_live_clut(u32 bank) {
    gl_rth_acquire("select_texture_bank_live_clut");
    const int ok = select_bank(bank);
    if (ok && (bank & 0xFFFF)) s_selected_bank_live_clut = 1;
    return ok;
}

// The table is zeroed with or without a context, so each bank is fetched and uploaded again when
// next selected.
void gl_banks_release(void) {
    for (u32 &t : s_bank_tex) {
        if (t && s_ctx) glDeleteTextures(1, &t);
        t = 0;
    }
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
}
}
