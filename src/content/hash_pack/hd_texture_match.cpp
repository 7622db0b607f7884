// Draw matching of the hash-named pack: a textured draw gets the replacement of the one
// tracked upload that still holds every texel the draw can sample, keyed by that upload's
// CRC and the draw's CLUT hash.
#include "content/hash_pack/hd_texture_pack_internal.h"

namespace hd_pack {
namespace {

struct Range {
    u32 lo, hi;
};

// [min, max], or [min, 255] then [0, max] when the range wraps past 255.
size_t texel_ranges(u8 min, u8 max, Range out[2]) {
    if (max >= min) {
        out[0] = Range{min, max};
        return 1;
    }
    out[0] = Range{min, 255};
    out[1] = Range{0, max};
    return 2;
}

// Whether the upload's fragments together hold all of rect.
bool covers(const Upload &upload, const Rect &rect, std::vector<Fragment> &pieces, std::vector<Fragment> &next) {
    pieces.assign(1, Fragment{rect, 0, 0});
    for (const Fragment &f : upload.fragments) {
        next.clear();
        for (const Fragment &piece : pieces) subtract_fragment(piece, f.r, next);
        pieces.swap(next);
        if (pieces.empty()) return true;
    }
    return false;
}

int match(const HdTexturePack &pack, const HdTextureDrawQuery &q, HdTextureMatch *out) {
    const u32 shift = q.depth == 0 ? 2 : q.depth == 1 ? 1 : 0;
    Range us[2], vs[2];
    const size_t nu = texel_ranges(q.u_min, q.u_max, us), nv = texel_ranges(q.v_min, q.v_max, vs);
    Rect rects[16];
    size_t count = 0;
    for (size_t v = 0; v < nv; ++v)
        for (size_t u = 0; u < nu; ++u) {
            const u32 x = q.page_x + (us[u].lo >> shift), y = q.page_y + vs[v].lo;
            const u32 w = (us[u].hi >> shift) - (us[u].lo >> shift) + 1, h = vs[v].hi - vs[v].lo + 1;
            count += physical_rects(x, y, w, h, rects + count);
        }
    if (count == 0) return -1;
    const u32 clut_hash = hd_texture_hash_clut(q.vram, q.vram_words, q.clut_x, q.clut_y, q.depth);

    const Tracking &t = pack.tracking;
    upload_index_collect(t, rects, count, pack.match_ids);
    const Upload *chosen = nullptr;
    const EntryRecord *chosen_entry = nullptr;
    for (u64 id : pack.match_ids) {
        const auto at = t.upload_map.find(id);
        if (at == t.upload_map.end()) continue;
        const Upload &upload = t.uploads[at->second];
        const auto entry = pack.entries.find(make_key(upload.crc, clut_hash));
        if (entry == pack.entries.end()) continue;
        bool all = true;
        for (size_t i = 0; i < count && all; ++i) all = covers(upload, rects[i], pack.match_pieces, pack.match_next);
        if (!all) continue;
        // Two uploads holding the same texels (possible only in tracking loaded from a saved
        // state) leave the draw ambiguous rather than picking one.
        if (entry->second.ambiguous || chosen) return 2;
        chosen = &upload;
        chosen_entry = &entry->second;
    }
    if (!chosen) return 0;
    if (out) {
        out->texture_hash = chosen_entry->texture_hash;
        out->clut_hash = chosen_entry->clut_hash;
        out->path = chosen_entry->path.c_str();
        out->name = chosen_entry->name.c_str();
        out->upload_id = chosen->id;
        out->upload_width = chosen->width;
        out->upload_height = chosen->height;
        const u32 px = (q.page_x + (q.u_min >> shift)) & (kVramWidth - 1);
        const u32 py = (q.page_y + q.v_min) & (kVramHeight - 1);
        for (const Fragment &f : chosen->fragments) {
            if (px >= f.r.x && px < f.r.x + f.r.w && py >= f.r.y && py < f.r.y + f.r.h) {
                out->origin_x = static_cast<u16>(px - f.r.x + f.source_x);
                out->origin_y = static_cast<u16>(py - f.r.y + f.source_y);
                break;
            }
        }
    }
    return 1;
}

}  // namespace
}  // namespace hd_pack

using namespace hd_pack;

extern "C" {

int hd_texture_pack_match(const HdTexturePack *pack, const HdTextureDrawQuery *query, HdTextureMatch *out) {
    if (out) *out = HdTextureMatch{};
    if (!pack || !query || query->depth > 2 || !query->vram || query->vram_words < kVramWords) return -1;
    try {
        return match(*pack, *query, out);
    } catch (...) {
        // Only the matcher's scratch lists can fail to grow: the draw keeps its VRAM texture.
        if (out) *out = HdTextureMatch{};
        return 0;
    }
}

int hd_texture_pack_match_draw(const HdTexturePack *pack, u16 texpage, u16 clut_x, u16 clut_y, u8 u_min, u8 u_max,
                               u8 v_min, u8 v_max, const u16 *vram, size_t vram_words, HdTextureMatch *out) {
    if (out) *out = HdTextureMatch{};
    const u8 depth = static_cast<u8>((texpage >> 7) & 3);
    if (depth == 3) return -1;
    HdTextureDrawQuery q{};
    q.page_x = static_cast<u16>((texpage & 15) * 64);
    q.page_y = static_cast<u16>(((texpage >> 4) & 1) * 256);
    q.depth = depth;
    q.u_min = u_min;
    q.u_max = u_max;
    q.v_min = v_min;
    q.v_max = v_max;
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = vram;
    q.vram_words = vram_words;
    return hd_texture_pack_match(pack, &q, out);
}

}  // extern "C"
