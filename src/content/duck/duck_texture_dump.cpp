// Dump authoring: textured draws record which region of which snapshot they used, with which
// palette, as observations; checkpoints, retirement and flushes turn them into PNG dumps named
// by their canonical replacement names, so an artist can paint over a dump and drop it into
// "replacements" under the same name.
#include <algorithm>
#include <cstring>

#include "content/duck/duck_texture_pack_state.h"
#include "util/answer_or.h"

namespace duck_texture {

namespace {

constexpr u64 kMaxObservations = 8192;
constexpr u64 kCheckpointInterval = 1000000000ull;  // 1 s
constexpr u32 kCheckpointDraws = 256;

Rect intersection(const Rect &a, const Rect &b) {
    const u32 x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    return Rect{x, y, std::min(a.x + a.w, b.x + b.w) - x, std::min(a.y + a.h, b.y + b.h) - y};
}

bool same_palette(const Observation &a, const Observation &b) {
    return std::memcmp(a.palette, b.palette, sizeof a.palette) == 0;
}

// Records one use of source by a draw; true when its observations changed.
bool record_usage(DuckTexturePack &pack, Source &source, const Rect &rect, const HdTextureDrawQuery &q, bool semi) {
    source.sampled = true;
    Observation cand;
    cand.x = rect.x - source.x;
    cand.y = rect.y - source.y;
    cand.w = rect.w;
    cand.h = rect.h;
    cand.format = q.depth;
    cand.semi_transparent = semi ? 1 : 0;
    cand.page_x = q.page_x;
    cand.page_y = q.page_y;
    cand.clut_x = q.clut_x;
    cand.clut_y = q.clut_y;
    if (q.depth != kC16) {
        if (q.clut_x % 16 != 0 || q.clut_x > 1023 || q.clut_y > 511) return false;
        cand.palette_length = static_cast<u16>(std::min<u32>(kFormats[q.depth].palette_size, kVramWidth - q.clut_x));
        std::copy_n(q.vram + size_t{q.clut_y} * kVramWidth + q.clut_x, cand.palette_length, cand.palette);
        cand.palette_hash = duck_texture_hash_words_le(cand.palette, cand.palette_length);
    }
    static const Observation kZero{};
    for (Observation &obs : source.observations) {
        const bool same = q.depth != kC16 ? obs.format == cand.format && obs.palette_hash == cand.palette_hash &&
                                                same_palette(obs, cand) && obs.clut_x == cand.clut_x &&
                                                obs.clut_y == cand.clut_y
                                          : obs.format == kC16 && obs.palette_hash == 0 && same_palette(obs, kZero);
        if (!same) continue;
        const Rect old{obs.x, obs.y, obs.w, obs.h};
        Rect grown{cand.x, cand.y, cand.w, cand.h};
        if (old.w != 0 && old.h != 0) {
            const u32 x = std::min(old.x, grown.x), y = std::min(old.y, grown.y);
            grown = Rect{x, y, std::max(old.x + old.w, grown.x + grown.w) - x, std::max(old.y + old.h, grown.y + grown.h) - y};
        }
        const bool changed = !(grown == old) || (semi && !obs.semi_transparent);
        obs.semi_transparent = obs.semi_transparent || semi ? 1 : 0;
        obs.x = grown.x;
        obs.y = grown.y;
        obs.w = grown.w;
        obs.h = grown.h;
        if (changed) source.pending_dump = true;
        return changed;
    }
    if (pack.observation_count >= kMaxObservations) {
        // Make room: dump the oldest sources' observations until fewer than the limit remain.
        for (const std::shared_ptr<Source> &queued : pack.source_queue) {
            if (queued->owner != &pack || queued->observations.empty()) continue;
            if (!finalize_source(pack, *queued, false)) return false;
            if (pack.observation_count < kMaxObservations) break;
        }
        if (pack.observation_count >= kMaxObservations) {
            pack.dump_error = "palette record budget exhausted";
            return false;
        }
    }
    source.observations.push_back(cand);
    ++pack.observation_count;
    source.pending_dump = true;
    return true;
}

// Page mode: the snapshot of the draw's texture page (with its palette row for P4 and P8).
Source *page_source(DuckTexturePack &pack, const HdTextureDrawQuery &q) {
    for (const PageSource &p : pack.page_sources)
        if (p.format == q.depth && p.source->x == q.page_x && p.source->y == q.page_y &&
            (q.depth == kC16 || (p.clut_x == q.clut_x && p.clut_y == q.clut_y)))
            return p.source.get();
    const Rect page{q.page_x, q.page_y, kFormats[q.depth].page_width, kPageSize};
    std::shared_ptr<Source> source = capture_source(pack, page, q.vram, 1);
    if (!source) return nullptr;
    pack.page_sources.push_back(PageSource{source, q.depth, q.clut_x, q.clut_y});
    return source.get();
}

// Indices of the uploads that meet draw, in list order. A draw repeated while the upload list
// stays costs no pass over the list.
const std::vector<u32> &uploads_under(DuckTexturePack &pack, const Rect &draw) {
    if (pack.draw_uploads_revision == pack.revision && pack.draw_uploads_count == pack.uploads.size() &&
        pack.draw_uploads_rect == draw)
        return pack.draw_uploads;
    pack.draw_uploads_revision = 0;
    pack.draw_uploads.clear();
    // The draw's edges in locals: a scan of thousands of uploads stays a few instructions each.
    const u32 left = draw.x, right = draw.x + draw.w, top = draw.y, bottom = draw.y + draw.h;
    const std::vector<Upload> &uploads = pack.uploads;
    for (size_t i = 0; i < uploads.size(); ++i) {
        const Upload &u = uploads[i];
        if ((u.x < right) & (left < u.x + u.w) & (u.y < bottom) & (top < u.y + u.h))
            pack.draw_uploads.push_back(static_cast<u32>(i));
    }
    pack.draw_uploads_rect = draw;
    pack.draw_uploads_count = uploads.size();
    pack.draw_uploads_revision = pack.revision;
    return pack.draw_uploads;
}

int dump_draw(DuckTexturePack &pack, const HdTextureDrawQuery &q, const Rect &draw, bool semi, char *buffer,
              size_t size) {
    const std::string worker_text = worker_error(pack.worker);
    if (!worker_text.empty()) {
        error_text(buffer, size, worker_text.c_str());
        return -1;
    }
    // The uploads under the draw: each source is marked sampled and, in upload mode, the use
    // is recorded on it (recording never changes the upload list).
    const bool dumpable = q.depth != kC16 || pack.config.DumpC16Textures;
    const bool upload_mode = dumpable && !pack.config.DumpTexturePages;
    int result = 0;
    for (const u32 i : uploads_under(pack, draw)) {
        const Upload &u = pack.uploads[i];
        u.source->sampled = true;
        if (upload_mode && record_usage(pack, *u.source, intersection(u.rect(), draw), q, semi)) result = 1;
    }
    if (!dumpable) return 0;
    if (pack.config.DumpTexturePages) {
        if (Source *source = page_source(pack, q)) result = record_usage(pack, *source, draw, q, semi) ? 1 : 0;
    }
    if (!pack.dump_error.empty()) {
        error_text(buffer, size, pack.dump_error.c_str());
        return -1;
    }
    if (++pack.draw_counter % kCheckpointDraws == 0 && pack.clock_ns() >= pack.next_checkpoint_ns) {
        if (duck_texture_pack_checkpoint_dumps(&pack, buffer, size) < 0) return -1;
        pack.next_checkpoint_ns = pack.clock_ns() + kCheckpointInterval;
    }
    return result;
}

}  // namespace

}  // namespace duck_texture

using namespace duck_texture;

extern "C" int duck_texture_pack_dump_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                           char *buffer, size_t size) {
    if (!pack || !query) return -1;
    Rect draw;
    if (!query_rect(query, draw)) return 0;
    try {
        return dump_draw(*pack, *query, draw, semi != 0, buffer, size);
    } catch (const std::exception &e) {
        error_text(buffer, size, e.what());
    } catch (...) {
        error_text(buffer, size, "texture dump allocation failed");
    }
    return -1;
}

extern "C" int duck_texture_pack_checkpoint_dumps(DuckTexturePack *pack, char *buffer, size_t size) {
    if (!pack) return -1;
    try {
        bool failed = false;
        for (const std::shared_ptr<Source> &source : pack->source_queue)
            if (source->pending_dump && !finalize_source(*pack, *source, true)) failed = true;
        if (!failed) return 1;
        error_text(buffer, size, pack->dump_error.c_str());
    } catch (const std::exception &e) {
        error_text(buffer, size, e.what());
    } catch (...) {
        error_text(buffer, size, "texture dump checkpoint allocation failed");
    }
    return -1;
}

extern "C" int duck_texture_pack_flush_dumps(DuckTexturePack *pack, char *buffer, size_t size) {
    if (!pack) return -1;
    // The whole flush answers an exception, reading the worker's text too: nothing leaves the
    // C entry, nor the destruction and tracking reset that flush through it.
    try {
        bool failed = false;
        for (const std::shared_ptr<Source> &source : pack->source_queue)
            if (!finalize_source(*pack, *source, false)) failed = true;
        // Never waits for a worker that is not running: its queue could never drain.
        if (!worker_wait_idle(*pack)) {
            pack->dump_error = worker_error(pack->worker);
            failed = true;
        }
        const std::string worker_text = worker_error(pack->worker);
        if (!worker_text.empty()) {
            error_text(buffer, size, worker_text.c_str());
            return -1;
        }
        if (failed) {
            error_text(buffer, size, pack->dump_error.c_str());
            return -1;
        }
        return 1;
    } catch (const std::exception &e) {
        error_text(buffer, size, e.what());
    } catch (...) {
        error_text(buffer, size, "texture dump finalization allocation failed");
    }
    return -1;
}

extern "C" void duck_texture_pack_reset_dump(DuckTexturePack *pack) {
    if (!pack) return;
    // The new history is had first: a reset without memory for it does nothing at all rather
    // than clearing the error texts over a history it cannot forget.
    std::shared_ptr<DumpHistory> fresh =
        answer_or(std::shared_ptr<DumpHistory>(), [] { return std::make_shared<DumpHistory>(); });
    if (!fresh) return;
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    pack->dump_history = std::move(fresh);
    pack->dump_error.clear();
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.error.clear();
}
