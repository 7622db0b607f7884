// Keeping the tracking state true when VRAM changes under it: a write trims or drops the
// uploads, page snapshots, remembered hashes and cached matches it overlaps; snapshots nothing
// shows any more are finalised and dropped; a reset forgets it all.
#include <algorithm>

#include "content/duck/duck_texture_pack_state.h"

namespace duck_texture {

namespace {

constexpr size_t kMaxUploads = 8192;
// Room an overlapped upload needs in the new list for its up to four remaining parts.
constexpr size_t kMaxUploadsBeforeSplit = kMaxUploads - 4;

// The palette row a paletted draw reads: 16 (P4) or 256 (P8) entries, cut at column 1024.
Rect palette_row(u32 clut_x, u32 clut_y, u32 format) {
    const u32 length = format == kP4 ? 16 : 256;
    return Rect{clut_x, clut_y, clut_x < kVramWidth ? std::min(length, kVramWidth - clut_x) : 0, 1};
}

void split_upload(const Upload &u, const Rect &piece, std::vector<Upload> &out) {
    auto add = [&](u32 x, u32 y, u32 w, u32 h) {
        if (w > 0 && h > 0) out.push_back(Upload{u.source, x, y, w, h, u.splits + 1});
    };
    const u32 top = std::max(u.y, piece.y), bottom = std::min(u.y + u.h, piece.y + piece.h);
    if (piece.y > u.y) add(u.x, u.y, u.w, piece.y - u.y);
    if (u.y + u.h > piece.y + piece.h) add(u.x, piece.y + piece.h, u.w, u.y + u.h - (piece.y + piece.h));
    if (piece.x > u.x) add(u.x, top, piece.x - u.x, bottom - top);
    if (u.x + u.w > piece.x + piece.w) add(piece.x + piece.w, top, u.x + u.w - (piece.x + piece.w), bottom - top);
}

bool source_palette_meets(const Source &source, const Rect &piece) {
    for (const Observation &obs : source.observations)
        if (obs.format != kC16 && meets(Rect{obs.clut_x, obs.clut_y, obs.palette_length, 1}, piece)) return true;
    return false;
}

void invalidate_piece(DuckTexturePack &pack, const Rect &piece) {
    // Most writes meet no upload: the list then stays as it is.
    if (std::any_of(pack.uploads.begin(), pack.uploads.end(), [&](const Upload &u) { return meets(u.rect(), piece); })) {
        std::vector<Upload> kept;
        kept.reserve(pack.uploads.size());
        for (Upload &u : pack.uploads) {
            if (!meets(u.rect(), piece)) {
                if (kept.size() < kMaxUploads) kept.push_back(std::move(u));
                continue;
            }
            if (u.splits < pack.config.MaxVRAMWriteSplits && !contains(piece, u.rect()) &&
                kept.size() <= kMaxUploadsBeforeSplit)
                split_upload(u, piece, kept);
        }
        pack.uploads = std::move(kept);
    }
    std::erase_if(pack.page_sources, [&](const PageSource &p) {
        return meets(p.source->rect(), piece) || source_palette_meets(*p.source, piece);
    });
    std::erase_if(pack.hashed_rects, [&](const RectHash &r) { return meets(r.rect, piece); });
    std::erase_if(pack.match_cache, [&](const MatchCache &m) {
        const HdTextureDrawQuery &q = m.query;
        const Rect page{q.page_x, q.page_y, kFormats[q.depth].page_width, kPageSize};
        return meets(page, piece) || (q.depth != kC16 && meets(palette_row(q.clut_x, q.clut_y, q.depth), piece));
    });
}

}  // namespace

void retire_unused(DuckTexturePack &pack) {
    for (auto it = pack.source_queue.begin(); it != pack.source_queue.end();) {
        Source &source = **it;
        // Uploads and page sources hold the only other references to a queued source: one
        // held by the queue alone is shown by nothing. (Anything else holding one for a
        // moment only keeps it a little longer.)
        if (it->use_count() > 1) {
            ++it;
        } else if (finalize_source(pack, source, false)) {
            pack.authoring_bytes -= source.bytes();
            it = pack.source_queue.erase(it);
        } else {
            if (pack.dump_error.empty()) pack.dump_error = "texture dump could not be finalized";
            ++it;
        }
    }
}

}  // namespace duck_texture

using namespace duck_texture;

extern "C" void duck_texture_pack_invalidate(DuckTexturePack *pack, u32 x, u32 y, u16 w, u16 h) {
    if (!pack || w == 0 || h == 0) return;
    if (w > kVramWidth || h > kVramHeight) {
        duck_texture_pack_reset_tracking(pack);
        return;
    }
    x %= kVramWidth;
    y %= kVramHeight;
    ++pack->revision;
    try {
        // The rectangle wraps around VRAM into up to four pieces.
        const u32 w0 = std::min<u32>(w, kVramWidth - x), h0 = std::min<u32>(h, kVramHeight - y);
        const Rect pieces[4] = {{x, y, w0, h0}, {0, y, w - w0, h0}, {x, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
        for (const Rect &piece : pieces)
            if (piece.w > 0 && piece.h > 0) invalidate_piece(*pack, piece);
        retire_unused(*pack);
    } catch (...) {
        pack->uploads.clear();
        pack->page_sources.clear();
        pack->hashed_rects.clear();
        pack->match_cache.clear();
    }
}

extern "C" void duck_texture_pack_reset_tracking(DuckTexturePack *pack) {
    if (!pack) return;
    const bool flushed = duck_texture_pack_flush_dumps(pack, nullptr, 0) >= 0;
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->pending_copy.clear();
    pack->copy_in_progress = false;
    if (flushed) {
        pack->source_queue.clear();
        pack->authoring_bytes = 0;
        pack->observation_count = 0;
    }
    pack->hashed_rects.clear();
    pack->match_cache.clear();
    ++pack->revision;
}
