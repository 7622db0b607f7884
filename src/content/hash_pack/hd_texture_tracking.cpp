// Upload tracking of the hash-named pack: every CPU-to-VRAM upload with the fragments that
// later writes leave intact, a 32 x 16 cell grid that finds the uploads near a rectangle, and
// the union of everything tracked for a quick test that a write is far from all of it.
//
// No exception leaves here: growing a list can fail for want of memory, and then the whole
// tracking is dropped (as a reset would) rather than left half-changed.
#include <algorithm>

#include "content/hash_pack/hd_texture_pack_internal.h"

namespace hd_pack {
namespace {

u16 upload_index_cell(u32 column, u32 row) { return static_cast<u16>(column + row * kGridColumns); }

struct CellRange {
    u32 col0, col1, row0, row1;
    bool operator==(const CellRange &) const = default;
};

// The grid cells a non-empty rectangle touches.
CellRange cell_range(const Rect &r) {
    // The last column and row come from x + w - 1, the last pixel inside, so a rectangle ending
    // exactly on a cell edge does not claim the next cell. An empty rectangle at 0 would wrap that
    // sum to a huge number, which is why callers rule out empty ones first.
    return CellRange{r.x / kCellSize, std::min((r.x + r.w - 1) / kCellSize, kGridColumns - 1), r.y / kCellSize,
                     std::min((r.y + r.h - 1) / kCellSize, kGridRows - 1)};
}

// Lists the upload by id in each cell its bounds touch and notes those cells in the upload itself
// for later removal. Cells hold ids rather than positions, so only upload_map has to follow when
// uploads move in the vector. The upload's own cell list must be empty on entry, since this
// appends to it.
void upload_index_add(Tracking &t, size_t index) {
    Upload &upload = t.uploads[index];
    if (upload.fragments.empty() || upload.bounds.empty()) return;
    t.upload_map[upload.id] = index;
    const CellRange range = cell_range(upload.bounds);
    for (u32 row = range.row0; row <= range.row1; ++row)
        for (u32 col = range.col0; col <= range.col1; ++col) {
            const u16 cell = upload_index_cell(col, row);
            t.cells[cell].push_back(upload.id);
            upload.cells.push_back(cell);
        }
}

// Works from the cells noted when the upload was added, not from its bounds, so it still finds
// every entry after invalidate has already shrunk the bounds.
void upload_index_remove(Tracking &t, Upload &upload) {
    for (u16 cell : upload.cells) std::erase(t.cells[cell], upload.id);
    upload.cells.clear();
    t.upload_map.erase(upload.id);
}

Rect union_of(const std::vector<Fragment> &fragments) {
    Rect bounds;
    for (const Fragment &f : fragments) bounds = unite(bounds, f.r);
    return bounds;
}

// Cuts the written rectangle out of every upload it touches. A rectangle may run past the right or
// bottom edge of VRAM; it is then handled as up to four wrapped pieces. Zero or oversized
// dimensions change nothing.
void invalidate(Tracking &t, u32 x, u32 y, u32 w, u32 h) {
    if (w == 0 || w > kVramWidth || h == 0 || h > kVramHeight || t.bounds.empty()) return;
    // The quick test holds only for a rectangle that does not wrap, because t.bounds is in
    // physical coordinates. t.bounds is not shrunk when an upload is merely cut, so it can be
    // larger than what is left; that costs a needless search but misses nothing.
    if (x + w <= kVramWidth && y + h <= kVramHeight && !overlaps(Rect{x, y, w, h}, t.bounds)) return;
    Rect rects[4];
    const size_t count = physical_rects(x, y, w, h, rects);
    std::vector<u64> ids;
    // The ids are copied out first because the loop below edits the very cell lists they come
    // from.
    upload_index_collect(t, rects, count, ids);
    bool emptied = false;
    std::vector<Fragment> next;
    for (u64 id : ids) {
        const auto found = t.upload_map.find(id);
        if (found == t.upload_map.end()) continue;
        const size_t index = found->second;
        Upload &upload = t.uploads[index];
        // The bounds are read afresh for each piece, as an earlier piece may have shrunk them.
        for (size_t i = 0; i < count; ++i) {
            if (!overlaps(rects[i], upload.bounds)) continue;
            next.clear();
            for (const Fragment &f : upload.fragments) subtract_fragment(f, rects[i], next);
            upload.fragments.swap(next);
            if (upload.fragments.empty()) {
                upload_index_remove(t, upload);
                upload.bounds = Rect{};
                // The emptied upload stays in the vector until the loop ends: erasing it here
                // would shift the later uploads and make the positions in upload_map wrong.
                emptied = true;
                continue;
            }
            const Rect bounds = union_of(upload.fragments);
            // The index lists an upload by the cells of its bounds; while those stay the same
            // its entries stand as they are.
            const bool same_cells = cell_range(bounds) == cell_range(upload.bounds);
            upload.bounds = bounds;
            if (!same_cells) {
                upload_index_remove(t, upload);
                upload_index_add(t, index);
            }
        }
    }
    if (emptied) {
        std::erase_if(t.uploads, [](const Upload &u) { return u.fragments.empty(); });
        // Erasing moved the remaining uploads, so their positions are recorded anew, and t.bounds
        // shrinks to what is still tracked.
        upload_index_rebuild(t);
    }
}

int track_upload(Tracking &t, u32 x, u32 y, u32 w, u32 h, const u16 *words, u32 *out_crc) {
    const u32 crc = hd_texture_crc32_words_le(words, size_t{w} * h);
    // The older uploads give up this area before the new one is listed; the other way round, the
    // new upload would be cut away by its own write.
    invalidate(t, x, y, w, h);
    Upload upload;
    upload.id = t.next_upload_id++;
    upload.crc = crc;
    upload.width = static_cast<u16>(w);
    upload.height = static_cast<u16>(h);
    Fragment pieces[4];
    upload.fragments.assign(pieces, pieces + physical_fragments(x, y, w, h, pieces));
    upload.bounds = union_of(upload.fragments);
    // Appending moves no upload already listed, so only the new one needs indexing.
    t.uploads.push_back(std::move(upload));
    t.bounds = unite(t.bounds, t.uploads.back().bounds);
    upload_index_add(t, t.uploads.size() - 1);
    if (out_crc) *out_crc = crc;
    return 1;
}

}  // namespace

// Splits a rectangle that wraps around VRAM into physical pieces, each with its offset in the
// uploaded image. With a width of 1024, x = 1000 and w = 100 give a piece 24 wide at x = 1000 and
// one 76 wide at x = 0 whose source_x is 24. Returns 0 and leaves out untouched when a dimension
// is zero or larger than VRAM.
size_t physical_fragments(u32 x, u32 y, u32 w, u32 h, Fragment out[4]) {
    if (w < 1 || w > kVramWidth || h < 1 || h > kVramHeight) return 0;
    // Masking works as a remainder only while the VRAM dimensions are powers of two.
    const u32 fx = x & (kVramWidth - 1), fy = y & (kVramHeight - 1);
    const u32 w1 = std::min(kVramWidth - fx, w), h1 = std::min(kVramHeight - fy, h);
    size_t n = 0;
    out[n++] = Fragment{Rect{fx, fy, w1, h1}, 0, 0};
    if (w1 < w) out[n++] = Fragment{Rect{0, fy, w - w1, h1}, w1, 0};
    if (h1 < h) out[n++] = Fragment{Rect{fx, 0, w1, h - h1}, 0, h1};
    if (w1 < w && h1 < h) out[n++] = Fragment{Rect{0, 0, w - w1, h - h1}, w1, h1};
    return n;
}

size_t physical_rects(u32 x, u32 y, u32 w, u32 h, Rect out[4]) {
    Fragment pieces[4];
    const size_t n = physical_fragments(x, y, w, h, pieces);
    for (size_t i = 0; i < n; ++i) out[i] = pieces[i].r;
    return n;
}

// Appends what is left of f outside r: full-width strips above and below, then the left and right
// parts between them. Taking 32 x 32 at (16, 16) from 64 x 64 at (0, 0) leaves two 64 x 16 strips
// and two 16 x 32 sides; the right side starts at x = 48, and its source_x grows by 48 too. f must
// not be an element of out, since growing out would invalidate it.
void subtract_fragment(const Fragment &f, const Rect &r, std::vector<Fragment> &out) {
    if (!overlaps(f.r, r)) {
        out.push_back(f);
        return;
    }
    const Rect &F = f.r;
    const u32 ix0 = std::max(F.x, r.x), ix1 = std::min(F.x + F.w, r.x + r.w);
    const u32 iy0 = std::max(F.y, r.y), iy1 = std::min(F.y + F.h, r.y + r.h);
    if (iy0 > F.y) out.push_back(Fragment{Rect{F.x, F.y, F.w, iy0 - F.y}, f.source_x, f.source_y});
    if (F.y + F.h > iy1)
        out.push_back(Fragment{Rect{F.x, iy1, F.w, F.y + F.h - iy1}, f.source_x, f.source_y + iy1 - F.y});
    if (ix0 > F.x)
        out.push_back(Fragment{Rect{F.x, iy0, ix0 - F.x, iy1 - iy0}, f.source_x, f.source_y + iy0 - F.y});
    if (F.x + F.w > ix1)
        out.push_back(
            Fragment{Rect{ix1, iy0, F.x + F.w - ix1, iy1 - iy0}, f.source_x + ix1 - F.x, f.source_y + iy0 - F.y});
}

void upload_index_rebuild(Tracking &t) {
    for (auto &cell : t.cells) cell.clear();
    t.upload_map.clear();
    t.bounds = Rect{};
    for (size_t i = 0; i < t.uploads.size(); ++i) {
        // upload_index_add appends to this list, so stale cells left here would stay in it.
        t.uploads[i].cells.clear();
        upload_index_add(t, i);
        t.bounds = unite(t.bounds, t.uploads[i].bounds);
    }
}

// Gives candidates only: sharing a cell does not mean overlapping, so the caller still compares
// rectangles.
void upload_index_collect(const Tracking &t, const Rect *rects, size_t count, std::vector<u64> &out) {
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        if (rects[i].empty()) continue;
        const CellRange range = cell_range(rects[i]);
        for (u32 row = range.row0; row <= range.row1; ++row)
            for (u32 col = range.col0; col <= range.col1; ++col) {
                const auto &cell = t.cells[upload_index_cell(col, row)];
                out.insert(out.end(), cell.begin(), cell.end());
            }
    }
    // An upload spanning several cells is found once per cell; sorting brings the repeats together
    // for unique to drop.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Only clears, so it needs no memory and can run after a failed allocation. next_upload_id keeps
// counting, so ids are not reused after a reset.
void reset_tracking(Tracking &t) noexcept {
    t.uploads.clear();
    for (auto &cell : t.cells) cell.clear();
    t.upload_map.clear();
    t.bounds = Rect{};
}

}  // namespace hd_pack

using namespace hd_pack;

extern "C" {

int hd_texture_pack_track_upload(HdTexturePack *pack, u16 x, u16 y, u16 width, u16 height, const u16 *words,
                                 size_t word_count, u32 *out_crc) {
    if (out_crc) *out_crc = 0;
    if (!pack || !words || width == 0 || width > kVramWidth || height == 0 || height > kVramHeight ||
        word_count < size_t{width} * height)
        return 0;
    try {
        return track_upload(pack->tracking, x, y, width, height, words, out_crc);
    } catch (...) {
        // The failure may have come halfway through cutting or indexing, so nothing tracked can be
        // relied on any more.
        reset_tracking(pack->tracking);
        if (out_crc) *out_crc = 0;
        return 0;
    }
}

void hd_texture_pack_invalidate(HdTexturePack *pack, u16 x, u16 y, u16 width, u16 height) {
    if (!pack) return;
    try {
        invalidate(pack->tracking, x, y, width, height);
    } catch (...) {
        reset_tracking(pack->tracking);
    }
}

void hd_texture_pack_reset_tracking(HdTexturePack *pack) {
    if (pack) reset_tracking(pack->tracking);
}

u64 hd_texture_pack_tracking_upload_count(const HdTexturePack *pack) { return pack ? pack->tracking.uploads.size() : 0; }

}  // extern "C"
