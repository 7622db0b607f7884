// Draw acquisition: for each textured draw of the OpenGL renderer, the replacement image the
// session's pack holds for it. A hash-named pack answers one decoded image; a
// DuckStation-layout pack answers one image when a single part covers the draw, else a
// composition of all its parts over the native texture. Decoding runs on the packs' workers:
// a draw whose image is not decoded yet gets none and a later draw of it succeeds.
//
// Every image carries a lease that keeps its pixels alive until the renderer releases it, so
// neither a pack's decode cache nor the composition list frees pixels a draw still reads.
#include <exception>
#include <memory>

#include "content/gpu_hd_textures_internal.h"
#include "content/hd_gl_cache_query.h"

using hd_front::g_front;
using hd_front::Session;

namespace {

// Decoded parts of one draw, released together.
struct DecodedParts {
    // Zeroed at the start, because the destructor releases every slot, including those never
    // acquired.
    DuckTexturePixels views[hd_front::kMaxParts]{};
    ~DecodedParts() {
        for (DuckTexturePixels &v : views) duck_texture_pixels_release(&v);
    }
};

bool hash_named_image(Session &s, const HdTextureDrawQuery &q, GpuHdTextureLease &lease, GpuHdTextureImage &image) {
    HdTextureMatch match;
    if (hd_texture_pack_match(s.hd.get(), &q, &match) != 1) return false;
    // Counted before the decode is known to be ready, so matched_draws can run ahead of
    // ready_draws.
    ++s.counters.matched_draws;
    hd_texture_pack_request_decode(s.hd.get(), match.texture_hash, match.clut_hash);
    // The decoded view goes straight into the lease, which keeps image.pixels valid after this
    // returns.
    if (hd_texture_pack_acquire_decoded(s.hd.get(), match.texture_hash, match.clut_hash, &lease.hd) != 1) return false;
    image.pixels = lease.hd.pixels;
    image.width = static_cast<s32>(lease.hd.width);
    image.height = static_cast<s32>(lease.hd.height);
    image.stride = static_cast<s32>(lease.hd.stride);
    image.key = u64{match.texture_hash} << 32 | match.clut_hash;
    // Texels in one halfword: 4, 2 or 1 for depths 0, 1 and 2. The match gives its horizontal
    // origin and width in halfwords, while the image is placed in texels.
    const s32 t = 4 >> q.depth;
    // u_min is first rounded down to its halfword. At depth 0, u_min 10 and origin_x 3 give 8 - 12
    // = -4: the upload begins left of the page, so a negative corner is valid.
    image.sub_x = (q.u_min / t) * t - t * match.origin_x;
    image.sub_y = q.v_min - match.origin_y;
    image.sub_w = t * match.upload_width;
    image.sub_h = match.upload_height;
    image.kind = 1;
    return true;
}

// u_max and v_max are inclusive, hence the strict comparison: a cover of 64 texels from 0 reaches
// u_max 63 but not 64.
bool covers(const DuckTextureMatch &m, const HdTextureDrawQuery &q) {
    return m.cover_u <= q.u_min && m.cover_v <= q.v_min && m.cover_u + m.cover_w > q.u_max &&
           m.cover_v + m.cover_h > q.v_max;
}

bool duck_image(Session &s, const HdTextureDrawQuery &q, int semi, bool gl, GpuHdTextureLease &lease,
                GpuHdTextureImage &image) {
    DuckTextureMatch parts[hd_front::kMaxParts];
    size_t count = 0;
    if (duck_texture_pack_match_parts(s.duck.get(), &q, semi, parts, hd_front::kMaxParts, &count) != 1 || count == 0)
        return false;
    ++s.counters.matched_draws;

    // A single part that leaves some of the draw uncovered goes on to a composition, so that the
    // native texels show around it.
    if (count == 1 && covers(parts[0], q)) {
        const DuckTextureMatch &part = parts[0];
        int width = 0, height = 0;
        // When the renderer already holds this entry for the current generation, only its size is
        // needed: decoding is skipped, pixels stays null and the lease stays empty. Callers that
        // need pixels pass gl as false and never come here.
        if (gl && g_gpu_hd_gl_cache_query &&
            g_gpu_hd_gl_cache_query(part.entry, g_front.generation, &width, &height) == 1) {
            image.width = width;
            image.height = height;
            image.stride = 4 * width;
        } else {
            duck_texture_pack_request_decode(s.duck.get(), part.entry);
            if (duck_texture_pack_acquire_decoded(s.duck.get(), part.entry, &lease.duck) != 1) return false;
            image.pixels = lease.duck.pixels;
            image.width = static_cast<s32>(lease.duck.width);
            image.height = static_cast<s32>(lease.duck.height);
            image.stride = static_cast<s32>(lease.duck.stride);
        }
        // The corner and span come from the image's rectangle, not from its cover, since the
        // renderer scales the whole image over them.
        image.sub_x = part.image_u;
        image.sub_y = part.image_v;
        image.sub_w = part.image_w;
        image.sub_h = part.image_h;
        image.key = part.entry;
        image.kind = part.key.semi_transparent ? 3 : 2;
        return true;
    }

    std::vector<u64> signature;
    hd_front::composition_signature(s, q, parts, count, signature);
    // The mask of a composition with every part decoded: 3 parts give 7. A count of 64 is handled
    // apart because shifting a u64 by 64 is undefined.
    const u64 all = count >= 64 ? ~u64{0} : (u64{1} << count) - 1;
    // Searching before any decode request means a finished composition is served even if the packs
    // have since dropped its decoded parts.
    std::shared_ptr<hd_front::Composition> composition = hd_front::find_composition(s, all, signature);
    if (!composition) {
        DecodedParts decoded;
        size_t ready = 0;
        // Every part is requested even after one fails, so all of them decode side by side. One
        // ready part is enough for a partial composition; later draws get a fuller one under
        // another mask.
        for (size_t i = 0; i < count; ++i) {
            duck_texture_pack_request_decode(s.duck.get(), parts[i].entry);
            if (duck_texture_pack_acquire_decoded(s.duck.get(), parts[i].entry, &decoded.views[i]) == 1) ++ready;
        }
        if (ready == 0) return false;
        // compose copies what it needs into its own pixels, so the decoded views can be released
        // at the end of this block. The signature is moved from and must not be used afterwards.
        composition = hd_front::compose(s, q, parts, decoded.views, count, std::move(signature));
        if (!composition) return false;
    }
    image.pixels = composition->pixels.data();
    image.width = static_cast<s32>(composition->width);
    image.height = static_cast<s32>(composition->height);
    image.stride = static_cast<s32>(4 * composition->width);
    image.sub_x = q.u_min;
    image.sub_y = q.v_min;
    image.sub_w = q.u_max - q.u_min + 1;
    image.sub_h = q.v_max - q.v_min + 1;
    image.key = composition->key;
    image.kind = 4;
    // Moving the shared pointer does not move the Composition, so image.pixels stays valid. It
    // comes last because the lines above still read through it.
    lease.composition = std::move(composition);
    return true;
}

int acquire_draw(u32 texpage, int clut_x, int clut_y, const int bounds[4], u32 window, int semi,
                 GpuHdTextureImage *image, bool gl) {
    if (!image) return 0;
    *image = GpuHdTextureImage{};
    Session *s = g_front.session.get();
    if (!s) return 0;
    // Counted before the query is built, so draws that build_query refuses are included.
    ++s->counters.draw_queries;
    HdTextureDrawQuery q;
    if (!hd_front::build_query(texpage, static_cast<u16>(clut_x), static_cast<u16>(clut_y), bounds, window, q))
        return 0;
    // Dumping comes before the replacements test, so that textures are still dumped with
    // replacements switched off.
    hd_front::dump_draw(*s, q, semi);
    if (!s->replacements) return 0;

    // Held outside the try block, so a failed or throwing attempt still releases whatever the
    // lease had acquired.
    std::unique_ptr<GpuHdTextureLease> lease;
    bool ok = false;
    // Callers enter through extern "C" functions, so a failed allocation ends here as a draw
    // without replacement instead of an exception reaching the renderer.
    try {
        lease = std::make_unique<GpuHdTextureLease>();
        ok = s->hd ? hash_named_image(*s, q, *lease, *image) : duck_image(*s, q, semi, gl, *lease, *image);
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok) {
        *image = GpuHdTextureImage{};
        return 0;
    }
    image->generation = g_front.generation;
    // Ownership passes to the image as a raw pointer. From here the caller must call
    // gpu_hd_textures_release_image, or the pixels stay held.
    image->lease = lease.release();
    ++s->counters.ready_draws;
    return 1;
}

}  // namespace

extern "C" {

int gpu_hd_textures_acquire_gl_draw(u32 texpage, int clut_x, int clut_y, const int bounds[4], u32 texture_window,
                                    int semi_enabled, GpuHdTextureImage *image) {
    return acquire_draw(texpage, clut_x, clut_y, bounds, texture_window, semi_enabled, image, true);
}

int gpu_hd_textures_acquire_draw(u32 texpage, int clut_x, int clut_y, const int bounds[4], u32 texture_window,
                                 int semi_enabled, GpuHdTextureImage *image) {
    return acquire_draw(texpage, clut_x, clut_y, bounds, texture_window, semi_enabled, image, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage *image) {
    if (!image) return;
    // The local owner frees the lease on return. The image is zeroed as well, so releasing the
    // same struct again finds a null lease and does nothing.
    std::unique_ptr<GpuHdTextureLease> lease(image->lease);
    *image = GpuHdTextureImage{};
}

void gpu_hd_textures_note_applied(void) {
    if (g_front.session) ++g_front.session->counters.applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
    // The renderer may report cache changes when no session is open; those are not counted.
    if (!g_front.session) return;
    ++(evicted ? g_front.session->counters.gl_evictions : g_front.session->counters.gl_uploads);
}
}
