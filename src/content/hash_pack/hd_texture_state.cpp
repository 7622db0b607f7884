// The tracking state block "HDT1": the pack's uploads and their fragments as flat
// little-endian bytes, so tracking survives a pack reload and travels in save states.
//
// Header (24 bytes): magic "HDT1", version 1, next upload id (u64), upload count (u32, at
// most 8192), reserved 0. Each upload: id (u64), CRC (u32), width, height (u16), fragment
// count (u32), then per fragment x, y, w, h, source x, source y (u16 each).
//
// A block may come from a damaged file, so reading checks every field before using it and
// stays linear in the block: the fragments of an upload with many of them are tested for
// overlap against an occupancy bitmap of VRAM, and ids for repeats against a hash set.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "content/hash_pack/hd_texture_pack_internal.h"

namespace hd_pack {
namespace {

constexpr u32 kMagic = 0x31544448;  // "HDT1"
constexpr u32 kVersion = 1;
constexpr size_t kHeaderBytes = 24;
constexpr size_t kUploadHeadBytes = 20;
constexpr size_t kFragmentBytes = 12;
constexpr u32 kMaxUploads = 8192;
constexpr u64 kMaxFragments = 262144;
constexpr size_t kMaxBlockBytes = 8u << 20;
// Up to this many fragments an upload's overlap test compares them pairwise; above it the
// occupancy bitmap keeps the test linear.
constexpr u32 kPairwiseLimit = 16;

void append_u16_le(std::vector<u8> &out, u32 v) {
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
}

void append_u32_le(std::vector<u8> &out, u32 v) {
    append_u16_le(out, v & 0xFFFF);
    append_u16_le(out, v >> 16);
}

void append_u64_le(std::vector<u8> &out, u64 v) {
    append_u32_le(out, static_cast<u32>(v));
    append_u32_le(out, static_cast<u32>(v >> 32));
}

// A fragment that fits VRAM and its upload.
bool fragment_in_range(const Fragment &f, u32 width, u32 height) {
    const Rect &r = f.r;
    return r.w >= 1 && r.h >= 1 && r.x <= kVramWidth - 1 && r.y <= kVramHeight - 1 && r.w <= kVramWidth - r.x &&
           r.h <= kVramHeight - r.y && f.source_x < width && f.source_y < height && r.w <= width - f.source_x &&
           r.h <= height - f.source_y;
}

// The rows of VRAM as bits, 16 words a row, to see whether a fragment meets an earlier one of
// the same upload. Allocated on first use; an upload clears what it set before the next one.
class Occupancy {
public:
    // Marks f, answering false when any of its words was already marked.
    bool claim(const Rect &r) {
        if (bits_.empty()) bits_.assign(kVramWords / 64, 0);
        bool clear = true;
        for_each_word(r, [&](u64 &word, u64 mask) {
            if (word & mask) clear = false;
            word |= mask;
        });
        return clear;
    }
    void release(const Rect &r) {
        for_each_word(r, [](u64 &word, u64 mask) { word &= ~mask; });
    }

private:
    template <class Op>
    void for_each_word(const Rect &r, Op op) {
        const u32 first = r.x / 64, last = (r.x + r.w - 1) / 64;
        for (u32 y = r.y; y < r.y + r.h; ++y) {
            u64 *row = &bits_[size_t{y} * (kVramWidth / 64)];
            for (u32 i = first; i <= last; ++i) {
                const u32 lo = i == first ? r.x % 64 : 0;
                const u32 hi = i == last ? (r.x + r.w - 1) % 64 : 63;
                const u64 mask = (hi == 63 ? ~0ull : ((1ull << (hi + 1)) - 1)) & ~((1ull << lo) - 1);
                op(row[i], mask);
            }
        }
    }
    std::vector<u64> bits_;
};

class Reader {
public:
    Reader(const u8 *data, size_t size) : data_(data), size_(size) {}
    bool has(size_t n) const { return size_ - pos_ >= n; }
    bool at_end() const { return pos_ == size_; }
    u16 u16le() {
        const u16 v = static_cast<u16>(data_[pos_] | data_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    u32 u32le() {
        const u32 lo = u16le();
        return lo | static_cast<u32>(u16le()) << 16;
    }
    u64 u64le() {
        const u64 lo = u32le();
        return lo | static_cast<u64>(u32le()) << 32;
    }

private:
    const u8 *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Checks a block and, with `out`, builds its uploads (bounds set, cells empty). Returns the
// block's next upload id, or nothing when any check fails.
std::optional<u64> parse_tracking_state(const u8 *data, size_t size, std::vector<Upload> *out) {
    if (!data || size < kHeaderBytes || size > kMaxBlockBytes) return std::nullopt;
    Reader in(data, size);
    const u32 magic = in.u32le(), version = in.u32le();
    const u64 next_id = in.u64le();
    const u32 count = in.u32le(), reserved = in.u32le();
    if (magic != kMagic || version != kVersion || next_id == 0 || reserved != 0 || count > kMaxUploads)
        return std::nullopt;
    std::unordered_set<u64> ids;
    ids.reserve(count);
    Occupancy occupancy;
    std::vector<Fragment> fragments;
    u64 fragments_total = 0, largest_id = 0;
    if (out) out->reserve(count);
    for (u32 n = 0; n < count; ++n) {
        if (!in.has(kUploadHeadBytes)) return std::nullopt;
        const u64 id = in.u64le();
        const u32 crc = in.u32le();
        const u32 width = in.u16le(), height = in.u16le();
        const u32 pieces = in.u32le();
        if (id == 0 || width < 1 || width > kVramWidth || height < 1 || height > kVramHeight || pieces == 0 ||
            fragments_total + pieces > kMaxFragments)
            return std::nullopt;
        fragments_total += pieces;
        fragments.clear();
        for (u32 i = 0; i < pieces; ++i) {
            if (!in.has(kFragmentBytes)) return std::nullopt;
            Fragment f;
            f.r.x = in.u16le();
            f.r.y = in.u16le();
            f.r.w = in.u16le();
            f.r.h = in.u16le();
            f.source_x = in.u16le();
            f.source_y = in.u16le();
            if (!fragment_in_range(f, width, height)) return std::nullopt;
            if (pieces <= kPairwiseLimit) {
                for (const Fragment &earlier : fragments)
                    if (overlaps(earlier.r, f.r)) return std::nullopt;
            } else if (!occupancy.claim(f.r)) {
                return std::nullopt;
            }
            fragments.push_back(f);
        }
        if (pieces > kPairwiseLimit)
            for (const Fragment &f : fragments) occupancy.release(f.r);
        if (!ids.insert(id).second) return std::nullopt;
        largest_id = std::max(largest_id, id);
        if (out) {
            Upload upload;
            upload.id = id;
            upload.crc = crc;
            upload.width = static_cast<u16>(width);
            upload.height = static_cast<u16>(height);
            upload.fragments = fragments;
            for (const Fragment &f : fragments) upload.bounds = unite(upload.bounds, f.r);
            out->push_back(std::move(upload));
        }
    }
    if (!in.at_end() || next_id <= largest_id) return std::nullopt;
    return next_id;
}

// The tracking as a block, or nothing when it breaks a limit of the format.
std::optional<std::vector<u8>> serialise(const Tracking &t) {
    if (t.next_upload_id == 0 || t.uploads.size() > kMaxUploads) return std::nullopt;
    size_t bytes = kHeaderBytes;
    u64 fragments_total = 0;
    for (const Upload &u : t.uploads) {
        if (u.id == 0 || u.id >= t.next_upload_id || u.width < 1 || u.width > kVramWidth || u.height < 1 ||
            u.height > kVramHeight || u.fragments.empty())
            return std::nullopt;
        fragments_total += u.fragments.size();
        if (fragments_total > kMaxFragments) return std::nullopt;
        for (const Fragment &f : u.fragments)
            if (!fragment_in_range(f, u.width, u.height)) return std::nullopt;
        bytes += kUploadHeadBytes + kFragmentBytes * u.fragments.size();
    }
    if (bytes > kMaxBlockBytes) return std::nullopt;
    std::vector<u8> out;
    out.reserve(bytes);
    append_u32_le(out, kMagic);
    append_u32_le(out, kVersion);
    append_u64_le(out, t.next_upload_id);
    append_u32_le(out, static_cast<u32>(t.uploads.size()));
    append_u32_le(out, 0);
    for (const Upload &u : t.uploads) {
        append_u64_le(out, u.id);
        append_u32_le(out, u.crc);
        append_u16_le(out, u.width);
        append_u16_le(out, u.height);
        append_u32_le(out, static_cast<u32>(u.fragments.size()));
        for (const Fragment &f : u.fragments) {
            for (u32 v : {f.r.x, f.r.y, f.r.w, f.r.h, f.source_x, f.source_y}) append_u16_le(out, v);
        }
    }
    return out;
}

}  // namespace
}  // namespace hd_pack

using namespace hd_pack;

extern "C" {

int hd_texture_pack_tracking_state_save(const HdTexturePack *pack, u8 **out_data, size_t *out_size) {
    if (out_data) *out_data = nullptr;
    if (out_size) *out_size = 0;
    if (!out_data || !out_size) return 0;
    try {
        const auto block = pack ? serialise(pack->tracking) : serialise(Tracking{});
        if (!block) return 0;
        u8 *copy = static_cast<u8 *>(std::malloc(block->size()));
        if (!copy) return 0;
        std::memcpy(copy, block->data(), block->size());
        *out_data = copy;
        *out_size = block->size();
        return 1;
    } catch (...) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_check(const u8 *data, size_t size) {
    try {
        return parse_tracking_state(data, size, nullptr) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_load(HdTexturePack *pack, const u8 *data, size_t size) {
    try {
        if (!pack) return parse_tracking_state(data, size, nullptr) ? 1 : 0;
        // The new tracking is built and indexed aside and swapped in whole, so a failure at
        // any point leaves the pack's tracking as it was.
        Tracking fresh;
        const auto next_id = parse_tracking_state(data, size, &fresh.uploads);
        if (!next_id) return 0;
        fresh.next_upload_id = *next_id;
        upload_index_rebuild(fresh);
        pack->tracking = std::move(fresh);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
