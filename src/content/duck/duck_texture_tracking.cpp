// Upload and copy tracking for dump authoring and matching: every CPU-to-VRAM upload is
// snapshot once within the authoring budget and hashed; uploads record where its pixels still
// lie. Finalising a snapshot turns the draws observed on it into dump images for the worker.
#include <algorithm>
#include <new>
#include <unordered_map>

#include "content/duck/duck_texture_pack_state.h"

namespace duck_texture {

namespace {

// Reaching this many uploads makes capture_source evict the oldest snapshot even when the byte
// budget still has room.
constexpr size_t kMaxUploads = 8192;
constexpr size_t kMaxSources = 8192;
constexpr size_t kMaxHistory = 8192;

bool vram_usable(const u16 *vram, u64 vram_words) { return vram && vram_words >= kVramWords; }

// 5-5-5 colour to RGBA; alpha as dumps encode it.
void put_rgba(u8 *out, u16 colour, bool force_alpha, bool semi) {
    // Adding 15 before the division by 31 rounds to the nearest value: 31 gives 255, and 16 gives
    // 4095 / 31 = 132.
    out[0] = static_cast<u8>(((colour & 31) * 255 + 15) / 31);
    out[1] = static_cast<u8>((((colour >> 5) & 31) * 255 + 15) / 31);
    out[2] = static_cast<u8>((((colour >> 10) & 31) * 255 + 15) / 31);
    // The order settles the overlaps: forced alpha wins even over the zero word, and 0x8000, black
    // with its top bit set, is not zero, so it gives 143 when semi is set and 255 otherwise.
    if (force_alpha)
        out[3] = 255;
    else if (colour == 0)
        out[3] = 0;
    else if ((colour & 0x8000) && semi)
        out[3] = 143;
    else
        out[3] = 255;
}

// Uploads and page entries both hold shared references, so both lists must let go before an
// evicted snapshot can be freed.
void drop_references(DuckTexturePack &pack, const Source *source) {
    std::erase_if(pack.uploads, [&](const Upload &u) { return u.source.get() == source; });
    std::erase_if(pack.page_sources, [&](const PageSource &p) { return p.source.get() == source; });
}

// Dumps one observation; false when the dump could not be handed over.
bool dump_observation(DuckTexturePack &pack, const Source &source, const Observation &obs) {
    const DuckTexturePackConfig &c = pack.config;
    const FormatInfo &f = kFormats[obs.format];
    const u32 s = f.shift, t = f.texels_per_halfword;
    Rect region{obs.x, obs.y, obs.w, obs.h};
    // The region is widened before the thresholds and the hash are worked out, so both apply to
    // the area that is really written.
    if (c.DumpFullTexturePages && source.kind == 1) region = Rect{0, 0, source.w, source.h};
    // Observations that are filtered out return true like written ones, since false would make
    // finalize_source keep the snapshot for another try.
    if (obs.format == kC16 && !c.DumpC16Textures) return true;
    // Region widths count VRAM halfwords, and the shift turns them into texels: with a shift of 2,
    // 64 halfwords are tested as 256 texels.
    if ((region.w << s) < c.DumpTextureWidthThreshold || region.h < c.DumpTextureHeightThreshold) return true;

    DuckTextureKey key{};
    key.texpage = source.kind;
    key.format = obs.format;
    // Forced alpha makes the flag irrelevant to the pixels, so clearing it gives both kinds of
    // draw the same key and one dump.
    key.semi_transparent = obs.semi_transparent && !c.DumpTextureForceAlphaChannel ? 1 : 0;
    key.source_width = static_cast<u16>(source.w);
    key.source_height = static_cast<u16>(source.h);
    key.offset_x = static_cast<u16>(region.x << s);
    key.offset_y = static_cast<u16>(region.y);
    key.width = static_cast<u16>(region.w << s);
    key.height = static_cast<u16>(region.h);
    // A kind 0 key carries the hash of the whole snapshot and tells regions apart by offset and
    // size; other kinds hash just the rows of the region.
    key.hash = source.kind == 0 ? source.hash
                                : hash_rows(source.pixels.data(), source.w, region.x, region.y, region.w, region.h);
    const u32 bits = obs.format == kP4 ? 4 : 8;
    const u32 mask = obs.format == kP4 ? 15 : 255;
    if (obs.format != kC16) {
        if (c.ReducePaletteRange) {
            // Starting at the opposite ends lets the first index set both bounds: indices 5, 3 and
            // 9 leave low at 3 and high at 9.
            u32 low = mask, high = 0;
            for (u32 r = 0; r < region.h; ++r) {
                const u16 *row = &source.pixels[(region.y + r) * source.w + region.x];
                for (u32 i = 0; i < region.w; ++i)
                    for (u32 k = 0; k < t; ++k) {
                        const u32 index = (row[i] >> (k * bits)) & mask;
                        low = std::min(low, index);
                        high = std::max(high, index);
                    }
            }
            // Bounds beyond the palette fall back to its last entry: with 16 entries a high of 200
            // becomes 15. An empty palette gives 0 for both.
            const u32 last = obs.palette_length > 0 ? obs.palette_length - 1u : 0u;
            low = std::min(low, last);
            high = std::min(high, last);
            key.palette_min = static_cast<u8>(low);
            key.palette_max = static_cast<u8>(high);
            key.palette_hash = high >= low ? duck_texture_hash_words_le(obs.palette, high - low + 1) : 0;
        } else {
            key.palette_min = 0;
            key.palette_max = static_cast<u8>(mask);
            key.palette_hash = obs.palette_hash;
        }
    }
    std::string name = stem(key);
    // Testing the name before the image is built spares the pixel work for a texture that was
    // already handed over.
    if (name.empty() || name.size() >= kNameBufferSize || pack.dump_history->names.count(name)) return true;

    auto image = std::make_shared<Image>();
    image->width = key.width;
    image->height = key.height;
    image->pixels.resize(size_t{key.width} * key.height * 4);
    const bool force = c.DumpTextureForceAlphaChannel, semi = key.semi_transparent != 0;
    u8 *out = image->pixels.data();
    for (u32 r = 0; r < key.height; ++r) {
        const u16 *row = &source.pixels[(region.y + r) * source.w + region.x];
        for (u32 col = 0; col < key.width; ++col, out += 4) {
            const u16 word = row[col >> s];
            // The high bits of the column pick the halfword and the low bits the texel, lowest
            // bits first. In 4-bit data column 6 reads row[1] shifted right by 8.
            const u16 colour = obs.format == kC16 ? word : obs.palette[(word >> ((col & (t - 1)) * bits)) & mask];
            put_rgba(out, colour, force, semi);
        }
    }
    std::string why;
    // This call can block until the worker's queue has room. On failure the name stays out of the
    // history, so a later finalise tries it again.
    if (!worker_queue_dump(pack, Dump{pack.dumps_dir / (name + ".png"), std::move(image)}, why)) {
        pack.dump_error = why;
        return false;
    }
    DumpHistory &history = *pack.dump_history;
    // The set answers lookups and the deque remembers age, so both must drop the same name. A
    // forgotten name may be queued again, but write_dump leaves the existing file alone.
    if (history.order.size() >= kMaxHistory) {
        history.names.erase(history.order.front());
        history.order.pop_front();
    }
    // The set takes its copy first, because the next line moves the string away.
    history.names.insert(name);
    history.order.push_back(std::move(name));
    ++pack.dumped_textures;
    return true;
}

// Appends the upload {source, rect, 0} and forgets cached matches.
int add_upload(DuckTexturePack &pack, const Rect &rect, const u16 *vram) {
    std::shared_ptr<Source> source = capture_source(pack, rect, vram, 0);
    // A refused snapshot adds no upload, though capture_source may already have evicted older ones
    // to make room.
    if (!source) return 0;
    pack.uploads.push_back(Upload{std::move(source), rect.x, rect.y, rect.w, rect.h, 0});
    pack.match_cache.clear();
    return 1;
}

}  // namespace

// The rectangle must lie inside VRAM, since nothing here checks it. Null means that the snapshot
// was too large or that an older one could not be dumped to make room.
std::shared_ptr<Source> capture_source(DuckTexturePack &pack, const Rect &rect, const u16 *vram, u8 kind) {
    const u64 bytes = u64{rect.w} * rect.h * 2;
    // Refusing an oversized snapshot here keeps the loop below from evicting everything for one
    // that can't fit.
    if (bytes > pack.authoring_budget) {
        pack.dump_error = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    // Oldest snapshots go first until all three limits hold: with a budget of 1000 bytes, 900 held
    // and 200 needed, eviction runs until at most 800 are held.
    while (pack.authoring_bytes + bytes > pack.authoring_budget || pack.uploads.size() >= kMaxUploads ||
           pack.source_queue.size() >= kMaxSources) {
        if (pack.source_queue.empty()) return nullptr;
        // This copy of the pointer keeps the snapshot alive while the lists and the queue drop
        // theirs, as its size is still needed.
        const std::shared_ptr<Source> oldest = pack.source_queue.front();
        // A failed dump stops the eviction with the snapshot still queued, so its observations are
        // not lost.
        if (!finalize_source(pack, *oldest, false)) return nullptr;
        drop_references(pack, oldest.get());
        pack.authoring_bytes -= oldest->bytes();
        pack.source_queue.pop_front();
        pack.match_cache.clear();
    }
    auto source = std::make_shared<Source>();
    source->x = rect.x;
    source->y = rect.y;
    source->w = rect.w;
    source->h = rect.h;
    source->kind = kind;
    source->owner = &pack;
    // Row by row straight from VRAM (no zero fill first).
    source->pixels.reserve(size_t{rect.w} * rect.h);
    for (u32 r = 0; r < rect.h; ++r) {
        const u16 *row = vram + (rect.y + r) * kVramWidth + rect.x;
        source->pixels.insert(source->pixels.end(), row, row + rect.w);
    }
    // The hash covers the whole rectangle in row order, and kind 0 dump keys reuse it as it is.
    source->hash = duck_texture_hash_words_le(source->pixels.data(), source->pixels.size());
    // Bytes are counted after the push, so a push that throws leaves authoring_bytes matching the
    // queue.
    pack.source_queue.push_back(source);
    pack.authoring_bytes += bytes;
    return source;
}

bool finalize_source(DuckTexturePack &pack, Source &source, bool keep) {
    // A snapshot owned by another pack is left untouched and reported as done, so it is not dumped
    // under the wrong pack.
    if (source.owner != &pack) return true;
    bool failed = false;
    // One failure does not stop the rest. On a retry the history skips those already queued, while
    // the failed ones get another chance.
    for (const Observation &obs : source.observations)
        if (!dump_observation(pack, source, obs)) failed = true;
    if (failed) return false;
    source.pending_dump = false;
    // Without keep the observations are dropped, and the pack's total must fall by the same
    // number.
    if (!keep) {
        pack.observation_count -= source.observations.size();
        source.observations.clear();
    }
    return true;
}

}  // namespace duck_texture

using namespace duck_texture;

// The snapshot is read from vram as it stands, so the upload must already have been written there.
// The result is 1 when it is tracked, else 0.
extern "C" int duck_texture_pack_track_upload(DuckTexturePack *pack, u16 x, u16 y, u16 w, u16 h, const u16 *vram,
                                              u64 vram_words) {
    if (!pack) return 0;
    // Invalidation comes before the checks, so it happens even when no snapshot can be taken.
    duck_texture_pack_invalidate(pack, x, y, w, h);
    if (!vram_usable(vram, vram_words) || w == 0 || h == 0 || u32{x} + w > kVramWidth || u32{y} + h > kVramHeight)
        return 0;
    try {
        const Rect rect{x, y, w, h};
        if (!pack->uploads.empty()) {
            const Upload &last = pack->uploads.back();
            const DuckTexturePackConfig &c = pack->config;
            // The limit applies to the new strip, not to the merged width. A strip at x 16 joins
            // one at x 0 of width 16 when row and height match.
            const bool across = last.h == h && last.y == y && w <= c.MaxVRAMWriteCoalesceWidth && last.x + last.w == x;
            const bool down = last.w == w && last.x == x && h <= c.MaxVRAMWriteCoalesceHeight && last.y + last.h == y;
            // An upload that was split or already sampled stays separate, since merging would
            // replace the snapshot that draws have used.
            if (last.splits == 0 && !last.source->sampled && (across || down)) {
                // The union is worked out before the pop, because last refers to the element being
                // removed. The merged area is then read afresh from VRAM.
                Rect merged = rect;
                if (last.w != 0 && last.h != 0)
                    merged = Rect{last.x, last.y, std::max(last.x + last.w, rect.x + rect.w) - last.x,
                                  std::max(last.y + last.h, rect.y + rect.h) - last.y};
                pack->uploads.pop_back();
                retire_unused(*pack);
                return add_upload(*pack, merged, vram);
            }
        }
        return add_upload(*pack, rect, vram);
    } catch (...) {
        return 0;
    }
}

// Call this before the copy changes VRAM and duck_texture_pack_end_copy after it. With
// ConvertCopiesToWrites, uploads that pass the contains test are set aside here and captured again
// there.
extern "C" int duck_texture_pack_begin_copy(DuckTexturePack *pack, u16 src_x, u16 src_y, u16 dst_x, u16 dst_y, u16 w,
                                            u16 h, const u16 *vram, u64 vram_words) {
    if (!pack || !vram_usable(vram, vram_words)) return 0;
    // Leftovers of an unfinished copy go first, so a rejected begin also makes the matching end
    // return 0.
    pack->pending_copy.clear();
    pack->copy_in_progress = false;
    if (u32{dst_x} + w > kVramWidth || u32{dst_y} + h > kVramHeight || u32{src_x} + w > kVramWidth ||
        u32{src_y} + h > kVramHeight || w == 0 || h == 0) {
        duck_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
        return 0;
    }
    try {
        const Rect dst{dst_x, dst_y, w, h};
        if (pack->config.ConvertCopiesToWrites) {
            for (size_t i = 0; i < pack->uploads.size(); ++i) {
                const Upload upload = pack->uploads[i];
                if (!meets(upload.rect(), dst)) continue;
                // Draws seen on the old pixels are dumped before the copy replaces them.
                if (!finalize_source(*pack, *upload.source, false)) return 0;
                if (contains(upload.rect(), dst))
                    pack->pending_copy.push_back(CopyUpdate{upload.source->rect(), upload.rect(), upload.splits});
            }
            // Recorded uploads leave the list before the invalidation, which therefore can't alter
            // them; end_copy puts them back with the same rectangle and split count.
            std::erase_if(pack->uploads, [&](const Upload &u) { return contains(u.rect(), dst); });
        }
        duck_texture_pack_invalidate(pack, dst_x, dst_y, w, h);
        // Set last, so end_copy acts on a fully prepared copy.
        pack->copy_in_progress = true;
        return 1;
    } catch (...) {
        pack->pending_copy.clear();
        return 0;
    }
}

extern "C" int duck_texture_pack_end_copy(DuckTexturePack *pack, const u16 *vram, u64 vram_words) {
    if (!pack || !vram_usable(vram, vram_words) || !pack->copy_in_progress) return 0;
    pack->copy_in_progress = false;
    try {
        for (const CopyUpdate &update : pack->pending_copy) {
            // The whole source rectangle is captured again, while the upload entry keeps the part
            // it covered before.
            std::shared_ptr<Source> source = capture_source(*pack, update.source, vram, 0);
            if (!source) {
                pack->pending_copy.clear();
                return 0;
            }
            const Rect &r = update.upload;
            pack->uploads.push_back(Upload{std::move(source), r.x, r.y, r.w, r.h, update.splits});
        }
    } catch (...) {
        pack->pending_copy.clear();
        return 0;
    }
    pack->pending_copy.clear();
    pack->match_cache.clear();
    ++pack->revision;
    return 1;
}

// Replaces the tracking of dst with deep copies from src. All cloning happens in local containers,
// so running out of memory there leaves dst as it was.
extern "C" int duck_texture_pack_copy_tracking(DuckTexturePack *dst, DuckTexturePack *src) {
    if (!dst || !src) return 0;
    if (dst == src) return 1;
    try {
        const bool same_root = dst->root == src->root;
        std::unordered_map<const Source *, std::shared_ptr<Source>> clones;
        std::deque<std::shared_ptr<Source>> queue;
        u64 bytes = 0, observations = 0;
        // The map yields one clone per original, so uploads and pages that shared a snapshot still
        // do, and its bytes are counted once.
        auto clone_of = [&](const std::shared_ptr<Source> &original) {
            auto &slot = clones[original.get()];
            if (!slot) {
                slot = std::make_shared<Source>(*original);
                slot->owner = dst;
                // Another root has its own dumps, so observations already dumped for src are
                // marked as pending again.
                if (!same_root && !slot->observations.empty()) slot->pending_dump = true;
                queue.push_back(slot);
                bytes += slot->bytes();
                observations += slot->observations.size();
            }
            return slot;
        };
        std::vector<Upload> uploads = src->uploads;
        std::vector<PageSource> pages = src->page_sources;
        for (Upload &u : uploads) u.source = clone_of(u.source);
        for (PageSource &p : pages) p.source = clone_of(p.source);
        if (bytes > dst->authoring_budget) return 0;
        // Dumps still owed by dst are flushed before its snapshots are replaced; a failure keeps
        // the old tracking.
        if (duck_texture_pack_flush_dumps(dst, nullptr, 0) < 0) return 0;
        dst->uploads = std::move(uploads);
        dst->page_sources = std::move(pages);
        dst->source_queue = std::move(queue);
        dst->authoring_bytes = bytes;
        dst->observation_count = observations;
        // With one root both packs share a history, so a name queued by either is skipped by the
        // other.
        if (same_root) dst->dump_history = src->dump_history;
        dst->pending_copy.clear();
        dst->copy_in_progress = false;
        dst->hashed_rects.clear();
        dst->match_cache.clear();
        ++dst->revision;
        return 1;
    } catch (...) {
        return 0;
    }
}
