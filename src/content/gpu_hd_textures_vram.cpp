// The VRAM image the HD texture front reads, the dump suppression of replayed draws, and
// restaging: after a save state was loaded, the hash-named pack's tracking is rebuilt from
// the uploads list wherever VRAM still holds a texture the pack knows.
#include <new>
#include <vector>

#include "content/gpu_hd_textures_internal.h"

using hd_front::g_front;
using hd_front::Session;

extern "C" {

void gpu_hd_textures_bind_vram(const u16 *vram) { g_front.native_vram = vram; }

void gpu_hd_textures_suppress_dumps(int on) { g_front.dumps_suppressed = on != 0; }

void gpu_hd_textures_restage(void) {
    Session *s = g_front.session.get();
    if (!s) return;
    hd_front::full_reset(*s);
    const u16 *vram = g_front.native_vram;
    if (!s->hd || !vram) return;
    std::vector<u16> words;
    for (const hd_front::UploadRect &u : s->uploads) {
        try {
            words.resize(size_t{u.w} * u.h);
        } catch (const std::bad_alloc &) {
            return;  // out of memory: the tracking stays reset, as after any failed copy
        }
        hd_front::copy_rect(vram, u.x, u.y, u.w, u.h, words.data());
        const u32 hash = hd_texture_crc32_words_le(words.data(), words.size());
        if (hd_texture_pack_has_texture(s->hd.get(), hash) == 1)
            hd_texture_pack_track_upload(s->hd.get(), u.x, u.y, u.w, u.h, words.data(), words.size(), nullptr);
    }
}

}
