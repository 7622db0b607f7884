// VRAM events of the HD texture front: every change the GPU makes to VRAM (uploads, copies,
// fills, single writes, drawing) reaches both packs of the session so that their upload
// tracking stays true. The events come straight from the GPU renderer front or, while the GL
// backend records for the render thread, from its replayed notes in recording order.
//
// The uploads list remembers recent uploads whose content the hash-named pack knows, bounded
// so that restaging (gpu_hd_textures_vram.cpp) stays cheap.
//
// This unit holds exactly the entries the GPU's tests stand in for; the others live apart so
// that those tests keep linking.
#include <new>
#include <vector>

#include "content/gpu_hd_textures_internal.h"

using hd_front::g_front;
using hd_front::Session;

namespace {

void remember_upload(Session &s, const hd_front::UploadRect &r) {
    for (const hd_front::UploadRect &u : s.uploads)
        if (u == r) return;
    try {
        s.uploads.push_back(r);
    } catch (const std::bad_alloc &) {
        return;  // tracked all the same; only a restage after a load will not find it again
    }
    u64 texels = 0;
    for (const hd_front::UploadRect &u : s.uploads) texels += u64{u.w} * u.h;
    while (s.uploads.size() >= 2 && (s.uploads.size() > hd_front::kMaxUploads || texels > hd_front::kMaxUploadTexels)) {
        texels -= u64{s.uploads.front().w} * s.uploads.front().h;
        s.uploads.erase(s.uploads.begin());
    }
}

}  // namespace

extern "C" {

int gpu_hd_textures_active(void) {
    const Session *s = g_front.session.get();
    return s && (s->replacements || s->dump) ? 1 : 0;
}

int gpu_hd_textures_dump_enabled(void) { return g_front.session && g_front.session->dump ? 1 : 0; }

void gpu_hd_textures_set_vram(const u16 *vram) {
    g_front.native_vram = vram;
    if (g_front.session) hd_front::full_reset(*g_front.session);
}

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    Session *s = g_front.session.get();
    if (w <= 0 || h <= 0 || !s) return;
    if (w > static_cast<int>(hd_front::kVramWidth) || h > static_cast<int>(hd_front::kVramHeight)) {
        hd_front::full_reset(*s);
        return;
    }
    const u16 cx = static_cast<u16>(x & 0x3FF), cy = static_cast<u16>(y & 0x1FF);
    hd_texture_pack_invalidate(s->hd.get(), cx, cy, static_cast<u16>(w), static_cast<u16>(h));
    duck_texture_pack_invalidate(s->duck.get(), cx, cy, static_cast<u16>(w), static_cast<u16>(h));
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { gpu_hd_textures_invalidate(x, y, w, h); }

void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    Session *s = g_front.session.get();
    const u16 *vram = g_front.native_vram;
    if (!s || !vram) return;
    s->copy_pending = false;
    if (w < 1 || w > static_cast<int>(hd_front::kVramWidth) || h < 1 || h > static_cast<int>(hd_front::kVramHeight)) {
        hd_front::full_reset(*s);
        return;
    }
    const u16 sx = static_cast<u16>(src_x & 0x3FF), sy = static_cast<u16>(src_y & 0x1FF);
    const u16 dx = static_cast<u16>(dst_x & 0x3FF), dy = static_cast<u16>(dst_y & 0x1FF);
    const u16 cw = static_cast<u16>(w), ch = static_cast<u16>(h);
    hd_texture_pack_invalidate(s->hd.get(), dx, dy, cw, ch);
    if (duck_texture_pack_begin_copy(s->duck.get(), sx, sy, dx, dy, cw, ch, vram, hd_front::kVramWords) > 0)
        s->copy_pending = true;
    else
        duck_texture_pack_invalidate(s->duck.get(), dx, dy, cw, ch);
}

void gpu_hd_textures_end_copy(void) {
    Session *s = g_front.session.get();
    if (!s || !s->copy_pending) return;
    s->copy_pending = false;
    duck_texture_pack_end_copy(s->duck.get(), g_front.native_vram, hd_front::kVramWords);
}

void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
    Session *s = g_front.session.get();
    const u16 *vram = g_front.native_vram;
    if (h < 1 || h > static_cast<int>(hd_front::kVramHeight) || w < 1 || w > static_cast<int>(hd_front::kVramWidth) ||
        !s || !vram)
        return;
    if (w == static_cast<int>(hd_front::kVramWidth) && h == static_cast<int>(hd_front::kVramHeight)) {
        hd_front::full_reset(*s);
        return;
    }
    const u16 cx = static_cast<u16>(x & 0x3FF), cy = static_cast<u16>(y & 0x1FF);
    const u16 cw = static_cast<u16>(w), ch = static_cast<u16>(h);
    std::vector<u16> words;
    try {
        words.resize(size_t{cw} * ch);
    } catch (const std::bad_alloc &) {
        hd_front::full_reset(*s);
        return;
    }
    hd_front::copy_rect(vram, cx, cy, cw, ch, words.data());
    u32 texture_hash = 0;
    hd_texture_pack_track_upload(s->hd.get(), cx, cy, cw, ch, words.data(), words.size(), &texture_hash);
    duck_texture_pack_track_upload(s->duck.get(), cx, cy, cw, ch, vram, hd_front::kVramWords);
    if (s->hd && hd_texture_pack_has_texture(s->hd.get(), texture_hash) == 1) remember_upload(*s, {cx, cy, cw, ch});
}

void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int rect[4], u32 texture_window,
                                  int semi) {
    Session *s = g_front.session.get();
    if (!s || !s->dump || s->dump_failed) return;
    HdTextureDrawQuery q;
    if (!hd_front::build_query(static_cast<u32>(texpage), static_cast<u16>(clut_x), static_cast<u16>(clut_y), rect,
                               texture_window, q))
        return;
    ++s->counters.draw_queries;
    hd_front::dump_draw(*s, q, semi);
}
}
