// Matching a textured draw against the pack: replacements named "texupload" through the
// hashes of the tracked uploads under the draw, and "texpage" ones by hashing the page
// rectangles the page index names. Answers are ordered parts, cached per draw description.
#include <algorithm>
#include <cstring>

#include "content/duck/duck_texture_pack_state.h"

namespace duck_texture {

namespace {

// More distinct parts than this turn the whole answer into -1. single_part sizes its array by the
// same constant, so its capacity cannot be too small for a good answer.
constexpr size_t kMaxParts = 64;
constexpr size_t kMaxCandidates = 256;
// One count runs through the upload pass and the page pass together, since both add to examined_.
constexpr u64 kMaxExamined = 4096;
constexpr u64 kMaxGroups = 4096;
// Counts the bytes of page rectangles whose hash is not remembered yet. A rectangle of 64 by 256
// halfwords costs 32768 bytes, so 128 of them just fit.
constexpr u64 kMaxHashingBytes = 4194304;
constexpr size_t kMaxCachedMatches = 256;

// Compares the address of VRAM, not its contents: duck_texture_pack_invalidate drops the cached
// answers whose page or palette row a write touches. The semi flag is kept beside the query and
// compared by the caller.
bool same_draw(const HdTextureDrawQuery &a, const HdTextureDrawQuery &b) {
    return a.vram == b.vram && a.page_x == b.page_x && a.page_y == b.page_y && a.depth == b.depth &&
           a.clut_x == b.clut_x && a.clut_y == b.clut_y && a.u_min == b.u_min && a.u_max == b.u_max &&
           a.v_min == b.v_min && a.v_max == b.v_max;
}

// Leaves out the semi flag, the source size and offsets, and the entry number, so entries that
// differ only in those count as one part when they land on the same texels.
bool same_part(const DuckTextureMatch &a, const DuckTextureMatch &b) {
    return a.key.texpage == b.key.texpage && a.key.format == b.key.format && a.key.hash == b.key.hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
           a.key.palette_max == b.key.palette_max && a.image_u == b.image_u && a.image_v == b.image_v &&
           a.image_w == b.image_w && a.image_h == b.image_h && a.cover_u == b.cover_u && a.cover_v == b.cover_v &&
           a.cover_w == b.cover_w && a.cover_h == b.cover_h;
}

// Page replacements come first, then larger images, then lower entry numbers, then cover position
// from top to bottom and left to right. The fixed order keeps the answer independent of the order
// in which candidates were found.
bool part_before(const DuckTextureMatch &a, const DuckTextureMatch &b) {
    if (a.key.texpage != b.key.texpage) return a.key.texpage > b.key.texpage;
    const u32 area_a = u32{a.image_w} * a.image_h, area_b = u32{b.image_w} * b.image_h;
    if (area_a != area_b) return area_a > area_b;
    if (a.entry != b.entry) return a.entry < b.entry;
    if (a.cover_v != b.cover_v) return a.cover_v < b.cover_v;
    return a.cover_u < b.cover_u;
}

class Matcher {
public:
    // Holds references to the pack and the query, so it must not outlive either. The depth indexes
    // kFormats here, so the query has to pass query_rect first.
    Matcher(DuckTexturePack &pack, const HdTextureDrawQuery &q, const Rect &draw)
        : pack_(pack), q_(q), draw_(draw), t_(kFormats[q.depth].texels_per_halfword) {}

    // Collects the candidates; false when a search budget was exceeded.
    bool collect() {
        candidates_.reserve(16);
        return uploads() && pages();
    }
    std::vector<DuckTextureMatch> &candidates() { return candidates_; }

private:
    bool uploads() {
        const auto &index = pack_.upload_index[q_.depth];
        for (const Upload &u : pack_.uploads) {
            if (!meets(u.rect(), draw_)) continue;
            const Source &src = *u.source;
            // Set before the hash lookup, so an upload that has no replacement still counts as
            // sampled.
            u.source->sampled = true;
            const auto found = index.find(src.hash);
            if (found == index.end()) continue;
            for (const u32 i : found->second) {
                if (++examined_ > kMaxExamined) return false;
                const DuckTextureKey &k = pack_.entries[i].key;
                // Hashing row after row loses the shape: 8 by 2 and 4 by 4 rectangles holding the
                // same 16 words in order hash alike. The size in the name tells them apart.
                if (k.source_width != src.w || k.source_height != src.h) continue;
                // Key offsets and widths are in texels, VRAM rectangles in halfwords. At 4 texels
                // per halfword, offset 32 and width 64 become 8 and 16.
                const Rect part{src.x + k.offset_x / t_, src.y + k.offset_y, k.width / t_, k.height};
                if (!meets(part, draw_)) continue;
                // Where the image's left edge falls in page texels. It is signed because an upload
                // may begin left of the page: source x 320, page x 384, 4 texels per halfword and
                // offset 16 give -240.
                const s32 ou = (s32(src.x) - s32(q_.page_x)) * s32(t_) + k.offset_x;
                const s32 ov = s32(src.y) + k.offset_y - s32(q_.page_y);
                // The bounds are what is left of the upload after splits, while the hash and
                // origin stay those of the whole source. Overwritten parts are thus not covered.
                if (!candidate(i, ou, ov, u.rect())) return false;
            }
        }
        return true;
    }

    bool pages() {
        u64 groups = 0, hashing = 0;
        for (const auto &[packed, group] : pack_.page_index[q_.depth]) {
            const Rect r{q_.page_x + group.x / t_, q_.page_y + group.y, group.w / t_, group.h};
            // Tested before any hashing, so groups away from the draw cost neither time nor
            // budget.
            if (!meets(r, draw_)) continue;
            const RectHash *known = nullptr;
            for (const RectHash &h : pack_.hashed_rects)
                if (h.vram == q_.vram && h.rect == r) {
                    known = &h;
                    break;
                }
            // Charged before the hash is computed, so a rectangle that would break the budget is
            // refused without reading it.
            if (!known) hashing += u64{r.w} * r.h * 2;
            if (++groups > kMaxGroups || hashing > kMaxHashingBytes) return false;
            u64 hash;
            if (known) {
                hash = known->hash;
            } else {
                hash = duck_texture_hash_rect(q_.vram, q_.vram_words, u16(r.x), u16(r.y), u16(r.w), u16(r.h));
                // A limit of 0 turns remembering off. Otherwise the oldest hash makes room for the
                // new one.
                if (pack_.hash_cache_limit != 0) {
                    if (pack_.hashed_rects.size() >= pack_.hash_cache_limit) pack_.hashed_rects.pop_front();
                    pack_.hashed_rects.push_back(RectHash{r, hash, q_.vram});
                }
            }
            const auto found = group.by_hash.find(hash);
            if (found == group.by_hash.end()) continue;
            for (const u32 i : found->second) {
                if (++examined_ > kMaxExamined) return false;
                if (!candidate(i, s32(group.x), s32(group.y), r)) return false;
            }
        }
        return true;
    }

    // Adds entry i when its palette matches and it supplies some of the draw's texels; false
    // when the candidate budget is exceeded.
    bool candidate(u32 i, s32 ou, s32 ov, const Rect &bounds) {
        // Checked before the palette and cover tests, so once the list is full even an entry those
        // tests would skip ends the search.
        if (candidates_.size() >= kMaxCandidates) return false;
        const Entry &entry = pack_.entries[i];
        const DuckTextureKey &k = entry.key;
        u64 palette_hash = 0;
        // A C16 draw keeps the hash at 0, which is what valid_key demands of a C16 key.
        if (q_.depth != kC16) {
            const u32 size = kFormats[q_.depth].palette_size;
            // Returning true here skips the entry and lets the search go on; only false stops it.
            if (k.palette_max < k.palette_min || k.palette_max >= size || q_.clut_x > 1023 || q_.clut_x % 16 != 0 ||
                q_.clut_y > 511)
                return true;
            u32 n;
            // A full-range palette is cut at the right edge of VRAM, as record_usage cuts it when
            // dumping. With 256 entries and clut_x 1008, only 16 are hashed.
            if (k.palette_min == 0 && k.palette_max == size - 1) {
                n = std::min(size, kVramWidth - q_.clut_x);
            } else {
                // A partial range is not cut but skipped when it runs past column 1023: at clut_x
                // 1008, a palette_max of 15 fits and 16 does not.
                if (q_.clut_x + u32{k.palette_max} > 1023) return true;
                n = k.palette_max - k.palette_min + 1u;
            }
            // From the palette's first entry, as dumps hash it.
            palette_hash = duck_texture_hash_words_le(q_.vram + size_t{q_.clut_y} * kVramWidth + q_.clut_x, n);
        }
        if (palette_hash != k.palette_hash) return true;
        const s32 t = s32(t_);
        // The cover is the overlap of the bounds, the image and the draw, in page texels. Bounds 0
        // to 64, an image from 16 to 48 and a draw of u 0 to 39 give cu 16 and right 40, so 24
        // texels; the 1 is added because u_max is inclusive.
        const s32 cu = std::max({(s32(bounds.x) - s32(q_.page_x)) * t, ou, s32(q_.u_min)});
        const s32 right = std::min({(s32(bounds.x + bounds.w) - s32(q_.page_x)) * t, ou + s32(k.width), s32(q_.u_max) + 1});
        const s32 cv = std::max({s32(bounds.y) - s32(q_.page_y), ov, s32(q_.v_min)});
        const s32 bottom = std::min({s32(bounds.y + bounds.h) - s32(q_.page_y), ov + s32(k.height), s32(q_.v_max) + 1});
        // The image and the upload's remaining piece can both meet the draw without meeting each
        // other there, which leaves an empty cover.
        if (right <= cu || bottom <= cv) return true;
        DuckTextureMatch m{};
        m.key = k;
        // Counted from 1, so a zeroed match names no entry. Take 1 off before indexing entries, as
        // the ambiguity test below does.
        m.entry = u64{i} + 1;
        // Borrowed from the entry, also by cached matches: it dangles if the entry's path is
        // changed or moved while they remain.
        m.path = entry.path.c_str();
        m.image_u = ou;
        m.image_v = ov;
        m.image_w = k.width;
        m.image_h = k.height;
        m.cover_u = cu;
        m.cover_v = cv;
        // Fits in u16, because the cover lies inside the image, whose width and height are u16
        // themselves.
        m.cover_w = static_cast<u16>(right - cu);
        m.cover_h = static_cast<u16>(bottom - cv);
        candidates_.push_back(m);
        return true;
    }

    DuckTexturePack &pack_;
    const HdTextureDrawQuery &q_;
    const Rect draw_;
    const u32 t_;
    u64 examined_ = 0;
    std::vector<DuckTextureMatch> candidates_;
};

// The copy is skipped for an empty list because out may be null when capacity is 0. When the
// buffer is too small, out_count keeps the 0 its caller stored.
int answer(const MatchCache &cached, DuckTextureMatch *out, size_t capacity, size_t *out_count) {
    if (cached.matches.size() > capacity) return -1;
    if (!cached.matches.empty()) std::memcpy(out, cached.matches.data(), cached.matches.size() * sizeof *out);
    *out_count = cached.matches.size();
    return cached.result;
}

}  // namespace

bool query_rect(const HdTextureDrawQuery *q, Rect &rect) {
    // The mask leaves page_x only the multiples of 64 up to 960, and the two page_y tests leave
    // only 0 and 256.
    if (!q || !q->vram || q->vram_words < kVramWords || q->depth > kC16 || q->u_min > q->u_max ||
        q->v_min > q->v_max || (q->page_x & 0xFC3F) != 0 || (q->page_y & 0xFF) != 0 || q->page_y > 256 ||
        u32{q->page_x} + kFormats[q->depth].page_width > kVramWidth)
        return false;
    const u32 s = kFormats[q->depth].shift;
    // Rounds outward to whole halfwords: with a shift of 2, u 5 to 10 gives columns 1 to 2, a
    // width of 2.
    rect.x = q->page_x + (u32{q->u_min} >> s);
    // The low eight bits of page_y are clear, so the OR adds a row below 256: 256 and 10 give 266.
    rect.y = q->page_y | q->v_min;
    rect.w = (u32{q->u_max} >> s) - (u32{q->u_min} >> s) + 1;
    rect.h = u32{q->v_max} - q->v_min + 1;
    return rect.w != 0 && rect.h != 0 && rect.x + rect.w <= kVramWidth && rect.y + rect.h <= kVramHeight;
}

}  // namespace duck_texture

using namespace duck_texture;

// Answers 1 with parts, 0 when nothing matches or the query is unusable, 2 when a matching entry
// is ambiguous, and -1 for bad arguments, an exceeded budget, a short buffer or an exception. The
// count is above 0 only with 1.
extern "C" int duck_texture_pack_match_parts(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                             DuckTextureMatch *out, size_t capacity, size_t *out_count) {
    if (!out_count) return -1;
    *out_count = 0;
    if (!pack || !query || (!out && capacity != 0)) return -1;
    Rect draw;
    if (!query_rect(query, draw)) return 0;
    // Reduced to 0 or 1 so that different nonzero values share a cached answer and compare
    // correctly with the key's flag.
    const u32 semi_flag = semi != 0 ? 1 : 0;
    // Newest first: a draw that repeats is usually one of the latest.
    for (auto it = pack->match_cache.rbegin(); it != pack->match_cache.rend(); ++it)
        if (it->semi == semi_flag && same_draw(it->query, *query)) return answer(*it, out, capacity, out_count);
    try {
        Matcher matcher(*pack, *query, draw);
        const bool within_budget = matcher.collect();
        if (!within_budget && !pack->budget_noted) {
            note(*pack, "page candidate geometry/hash budget exceeded");
            pack->budget_noted = true;
        }
        std::vector<DuckTextureMatch> parts;
        // Of candidates for the same part, the first stays unless a later one has the draw's semi
        // flag and the kept one has not.
        for (const DuckTextureMatch &c : matcher.candidates()) {
            auto same = std::find_if(parts.begin(), parts.end(), [&](const DuckTextureMatch &p) { return same_part(p, c); });
            if (same == parts.end())
                parts.push_back(c);
            else if (c.key.semi_transparent == semi_flag && same->key.semi_transparent != semi_flag)
                *same = c;
        }
        // Looks at the parts left after merging, so an ambiguous entry that lost to a better one
        // does not count.
        const bool ambiguous = std::any_of(parts.begin(), parts.end(),
                                           [&](const DuckTextureMatch &p) { return pack->entries[p.entry - 1].ambiguous; });
        // The budget is judged first: an incomplete search gives -1 even if it found nothing or
        // something ambiguous.
        int result = !within_budget || parts.size() > kMaxParts ? -1 : parts.empty() ? 0 : ambiguous ? 2 : 1;
        if (result != 1) parts.clear();
        std::sort(parts.begin(), parts.end(), part_before);
        if (pack->match_cache.size() >= kMaxCachedMatches) pack->match_cache.pop_front();
        // Results 0, 2 and -1 are cached too, which spares repeated draws the search. The full
        // list is stored before capacity is checked, so a retry with a larger buffer is answered
        // from the cache.
        pack->match_cache.push_back(MatchCache{*query, semi_flag, result, std::move(parts)});
        return answer(pack->match_cache.back(), out, capacity, out_count);
    } catch (...) {
        *out_count = 0;
        return -1;
    }
}

namespace {

// Reduces the parts to the single one that covers the whole draw: 0 when none does, 2 when several
// do. Partial covers are ignored, and out stays zeroed unless the answer is 1.
int single_part(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi, DuckTextureMatch *out) {
    if (!out) return -1;
    *out = DuckTextureMatch{};
    if (!pack || !query) return -1;
    DuckTextureMatch parts[kMaxParts];
    size_t count = 0;
    const int result = duck_texture_pack_match_parts(pack, query, semi, parts, kMaxParts, &count);
    if (result != 1 || count == 0) return result == 1 ? 0 : result;
    const DuckTextureMatch *whole = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const DuckTextureMatch &p = parts[i];
        // The draw's maxima are inclusive and the cover's ends are not: a cover from 0 with width
        // 64 holds u_max 63 but not 64.
        if (query->u_min >= p.cover_u && query->v_min >= p.cover_v && query->u_max < p.cover_u + p.cover_w &&
            query->v_max < p.cover_v + p.cover_h) {
            if (whole) return 2;
            whole = &p;
        }
    }
    if (!whole) return 0;
    *out = *whole;
    return 1;
}

}  // namespace

extern "C" int duck_texture_pack_match(DuckTexturePack *pack, const HdTextureDrawQuery *query, DuckTextureMatch *out) {
    return single_part(pack, query, 0, out);
}

extern "C" int duck_texture_pack_match_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                            DuckTextureMatch *out) {
    return single_part(pack, query, semi, out);
}
