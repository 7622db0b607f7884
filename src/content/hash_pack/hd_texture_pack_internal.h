// The private side of the hash-named texture pack, shared only by its own units (creation,
// tracking, state blocks, matching, decoding) and its tests. Callers see the opaque handle.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/hash_pack/hd_texture_pack.h"
#include "content/image/image_decode.h"
#include "util/types.h"

namespace hd_pack {

constexpr u32 kVramWidth = 1024;
constexpr u32 kVramHeight = 512;
constexpr size_t kVramWords = size_t{kVramWidth} * kVramHeight;

// The grid over VRAM that finds uploads near a rectangle: 32 x 16 cells of 32 x 32 words.
constexpr u32 kCellSize = 32;
constexpr u32 kGridColumns = kVramWidth / kCellSize;
constexpr u32 kGridRows = kVramHeight / kCellSize;
constexpr u32 kGridCells = kGridColumns * kGridRows;

inline u64 make_key(u32 texture_hash, u32 clut_hash) {
    return static_cast<u64>(texture_hash) << 32 | clut_hash;
}

// ---- entries ----

struct EntryRecord {
    u32 texture_hash = 0;
    u32 clut_hash = 0;
    std::string path;
    std::string name;
    bool ambiguous = false;
};

// ---- tracking ----

// A rectangle of VRAM words; width or height 0 is empty.
struct Rect {
    u32 x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w == 0 || h == 0; }
};

// A still-intact part of an upload: its place in VRAM (never across the VRAM edge) and the
// position of its top-left word inside the uploaded rectangle.
struct Fragment {
    Rect r;
    u32 source_x = 0, source_y = 0;
};

struct Upload {
    u64 id = 0;
    u32 crc = 0;
    u16 width = 0, height = 0;
    Rect bounds;                       // union of the fragments
    std::vector<Fragment> fragments;   // pairwise disjoint, in the order they were produced
    std::vector<u16> cells;            // grid cells listing this upload's id
};

// Rectangles that only touch do not overlap; an empty one overlaps nothing.
inline bool overlaps(const Rect &a, const Rect &b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The union of a running rectangle with b; an empty running rectangle becomes b.
inline Rect unite(const Rect &a, const Rect &b) {
    if (a.empty()) return b;
    const u32 x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const u32 x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Splits a rectangle that may wrap at the VRAM edges into up to four pieces that do not,
// each with its source position inside the original. Returns how many; 0 for a width
// outside 1..1024 or a height outside 1..512.
size_t physical_fragments(u32 x, u32 y, u32 w, u32 h, Fragment out[4]);
size_t physical_rects(u32 x, u32 y, u32 w, u32 h, Rect out[4]);
// The pieces of f that r leaves (top, bottom, left, right), appended to out.
void subtract_fragment(const Fragment &f, const Rect &r, std::vector<Fragment> &out);

}  // namespace hd_pack

// ---- decoding ----

namespace hd_pack {

// A decoded replacement, never changed once made: RGBA rows from the top, no gap. The pixels
// are the buffer the decoder wrote into, never a copy.
using DecodedImage = DecodedTextureImage;

enum DecodeState : u32 { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

struct DecodeItem {
    u32 state = kQueued;
    std::string path;
    std::shared_ptr<const DecodedImage> image;
    u64 bytes = 0;
    u64 last_use = 0;
};

constexpr u64 kDefaultDecodeBudget = 64ull << 20;

struct DecodeCache {
    std::mutex lock;
    std::condition_variable wake;
    std::unordered_map<u64, DecodeItem> items;
    std::deque<u64> queue;
    std::thread worker;
    u64 budget = kDefaultDecodeBudget;
    u64 cached_bytes = 0;
    u64 use_clock = 0;
    bool worker_started = false;
    bool stop = false;

    DecodeCache() = default;
    DecodeCache(const DecodeCache &) = delete;
    DecodeCache &operator=(const DecodeCache &) = delete;
    // Stops the worker: a decode in progress finishes, queued keys are dropped.
    ~DecodeCache();
};

// Test seams: a thread start that fails as if the system had refused it, and a call the
// worker makes with each key just before it reads the key's file.
struct DecodeTestHooks {
    std::atomic<bool> fail_worker_start{false};
    std::atomic<void (*)(u64 key)> before_decode{nullptr};
};
DecodeTestHooks &decode_test_hooks();

}  // namespace hd_pack

namespace hd_pack {

// What the pack knows of VRAM: the uploads in the order they came (ascending id), the grid of
// ids, the map from id to the upload's index in `uploads` (rebuilt whenever uploads move) and
// the union of everything tracked (grows between rebuilds; empty means nothing tracked).
struct Tracking {
    u64 next_upload_id = 1;
    std::vector<Upload> uploads;
    std::array<std::vector<u64>, kGridCells> cells;
    std::unordered_map<u64, size_t> upload_map;
    Rect bounds;
};

// The grid index over the uploads.
void upload_index_rebuild(Tracking &t);
// Ids of the uploads listed in the cells under the rectangles, ascending, without repeats.
void upload_index_collect(const Tracking &t, const Rect *rects, size_t count, std::vector<u64> &out);
// Empties the tracking without allocating; the next upload id stays.
void reset_tracking(Tracking &t) noexcept;

}  // namespace hd_pack

struct HdTexturePack {
    std::string root;
    std::string image_dir;
    std::unordered_map<u64, hd_pack::EntryRecord> entries;
    std::unordered_set<u32> texture_hashes;
    u32 identity = 1;
    u64 png_count = 0;
    u64 ambiguous_count = 0;
    u64 index_count = 0;

    hd_pack::Tracking tracking;

    // Scratch of the matcher, kept to spare allocations per draw.
    mutable std::vector<u64> match_ids;
    mutable std::vector<hd_pack::Fragment> match_pieces, match_next;

    // Last, so it is torn down first: the worker stops before anything else goes.
    hd_pack::DecodeCache decode;
};
