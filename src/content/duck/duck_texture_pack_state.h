// Inside a DuckStation-layout texture pack: its entries and indexes, its settings, and the
// worker that decodes replacements and writes dumps. Shared by the pack's own units only.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "content/duck/duck_texture_pack.h"
#include "content/image/image_decode.h"

namespace duck_texture {

constexpr u64 kDefaultBudget = 67108864;  // 64 MiB: authoring and decode budgets
constexpr u32 kMaxEntries = 262144;

// One replacement image.
struct Entry {
    DuckTextureKey key;
    std::string path;
    bool ambiguous = false;
};

// Page replacements sharing one rectangle of the texture page, by content hash.
struct PageGroup {
    u32 x = 0, y = 0, w = 0, h = 0;  // texels and lines relative to the page
    std::unordered_map<u64, std::vector<u32>> by_hash;
};

// An RGBA picture (4 bytes per pixel, rows top to bottom) shared between its producer and the
// dump writer or a draw: the replacement decoder's own record, so a decoded file is kept as is.
using Image = DecodedTextureImage;

// One PNG waiting to be written.
struct Dump {
    std::filesystem::path path;
    std::shared_ptr<const Image> image;
};

enum DecodeState : s32 { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

struct Decode {
    s32 state = kQueued;
    std::string path;
    std::shared_ptr<const Image> image;
    u64 last_use = 0;
};

// A VRAM rectangle in halfwords and lines.
struct Rect {
    u32 x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect &) const = default;
};
// Half-open ranges: each starts before the other ends on both axes. (All four tests are
// evaluated: one well-predicted branch serves scans over many rectangles best.)
inline bool meets(const Rect &a, const Rect &b) {
    return (a.x < b.x + b.w) & (b.x < a.x + a.w) & (a.y < b.y + b.h) & (b.y < a.y + a.h);
}
inline bool contains(const Rect &outer, const Rect &inner) {
    return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.w >= inner.x + inner.w &&
           outer.y + outer.h >= inner.y + inner.h;
}

// One distinct use of a snapshot by draws: the region used and the palette it was drawn with.
struct Observation {
    u32 x = 0, y = 0, w = 0, h = 0;  // relative to the source
    u16 palette[256] = {};
    u64 palette_hash = 0;
    u16 palette_length = 0;
    u16 clut_x = 0, clut_y = 0;
    u16 page_x = 0, page_y = 0;
    u8 format = 0;
    u8 semi_transparent = 0;
};

// A snapshot of a VRAM rectangle (an upload, or a whole texture page), hashed once.
struct Source {
    u32 x = 0, y = 0, w = 0, h = 0;
    u64 hash = 0;
    std::vector<u16> pixels;  // w * h words, row stride w
    std::vector<Observation> observations;
    DuckTexturePack *owner = nullptr;
    u8 kind = 0;  // 0 upload, 1 texture page
    bool sampled = false;
    bool pending_dump = false;

    Rect rect() const { return {x, y, w, h}; }
    u64 bytes() const { return u64{w} * h * 2; }
};

// Where an upload's pixels still lie in VRAM.
struct Upload {
    std::shared_ptr<Source> source;
    u32 x = 0, y = 0, w = 0, h = 0;
    u32 splits = 0;

    Rect rect() const { return {x, y, w, h}; }
};

// A texture-page snapshot of page mode, with the palette row it was first seen with.
struct PageSource {
    std::shared_ptr<Source> source;
    u8 format = 0;
    u16 clut_x = 0, clut_y = 0;
};

// An upload to capture again once a VRAM copy into it is done.
struct CopyUpdate {
    Rect source;
    Rect upload;
    u32 splits = 0;
};

struct RectHash {
    Rect rect;
    u64 hash = 0;
    const u16 *vram = nullptr;
};

struct MatchCache {
    HdTextureDrawQuery query{};
    u32 semi = 0;
    s32 result = 0;
    std::vector<DuckTextureMatch> matches;
};

// Names already queued as dumps; shared by packs of the same root across reloads.
struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

// The pack's background thread and everything it shares with the session thread; every
// field is guarded by mutex.
struct Worker {
    std::mutex mutex;
    // One condition for the worker waiting for work, dump hand-over waiting for room and a
    // flush waiting for idleness.
    std::condition_variable condition;
    std::unordered_map<u64, Decode> decodes;
    std::deque<u64> requests;
    std::deque<Dump> dumps;
    std::thread thread;
    u64 decode_budget = kDefaultBudget;
    u64 resident_bytes = 0;
    u64 queued_dump_bytes = 0;
    u64 use_clock = 0;
    u64 decoded_images = 0;
    u64 decode_evictions = 0;
    bool stop = false;
    bool busy = false;
    std::string error;
};

}  // namespace duck_texture

struct DuckTexturePack {
    DuckTexturePack();
    ~DuckTexturePack();
    DuckTexturePack(const DuckTexturePack &) = delete;
    DuckTexturePack &operator=(const DuckTexturePack &) = delete;

    std::string root;  // the base folder
    std::string notes;
    std::string info_text;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    std::vector<duck_texture::Entry> entries;
    std::unordered_map<u64, std::vector<u32>> upload_index[3];
    std::unordered_map<u64, duck_texture::PageGroup> page_index[3];
    std::unordered_map<std::string, u32> names;
    DuckTexturePackConfig config;
    u64 hash_cache_limit = 256;
    u64 authoring_budget = duck_texture::kDefaultBudget;
    u64 revision = 1;
    u64 ignored = 0;
    u64 ambiguous = 0;
    u64 dumped_textures = 0;
    std::string dump_error;

    // Tracking of VRAM, on the session thread.
    std::vector<duck_texture::Upload> uploads;
    std::vector<duck_texture::PageSource> page_sources;
    std::deque<std::shared_ptr<duck_texture::Source>> source_queue;
    std::vector<duck_texture::CopyUpdate> pending_copy;
    bool copy_in_progress = false;
    u64 authoring_bytes = 0;
    u64 observation_count = 0;
    std::shared_ptr<duck_texture::DumpHistory> dump_history;
    std::deque<duck_texture::RectHash> hashed_rects;
    std::deque<duck_texture::MatchCache> match_cache;
    bool budget_noted = false;
    // The uploads under the last draw dump authoring saw (indices into uploads), valid while
    // the revision and the number of uploads stay: the list changes only with a new revision,
    // except where uploads are only appended (a failed end of a copy) or only removed (a
    // page snapshot evicting older ones), which change their number.
    u64 draw_uploads_revision = 0;
    size_t draw_uploads_count = 0;
    duck_texture::Rect draw_uploads_rect;
    std::vector<u32> draw_uploads;
    // Checkpoints of dump authoring: at most once per second of this clock, tested every 256
    // counted draws. Tests replace the clock.
    u64 (*clock_ns)() = nullptr;
    u64 next_checkpoint_ns = 0;
    u32 draw_counter = 0;

    duck_texture::Worker worker;
};

namespace duck_texture {

// Records a note: always counted, stored while the notes are at most 2,047 characters long.
void note(DuckTexturePack &pack, const std::string &text);
// Adds one replacement (a scanned file or an alias). A name already present marks the first
// entry ambiguous and drops this one. Throws when the entry limit is exceeded.
void add_entry(DuckTexturePack &pack, const DuckTextureKey &key, std::string path);
// Reads base/config.yaml into the pack's settings and aliases.
void read_config_yaml(DuckTexturePack &pack, const std::filesystem::path &file);
// Writes text into a caller's buffer with "%s" when buffer and size are usable. Takes the
// characters as they are, so the failure paths of the C entries allocate nothing.
void error_text(char *buffer, size_t size, const char *text);

// Tracking (upload and copy tracking, invalidation, dump authoring).
// A snapshot of rect within the authoring budget, finalising the oldest snapshots for room;
// null when it cannot be had.
std::shared_ptr<Source> capture_source(DuckTexturePack &pack, const Rect &rect, const u16 *vram, u8 kind);
// Turns the source's observations into dumps (keep: leave them for later growth). False when
// a dump could not be handed over; the observations then stay.
bool finalize_source(DuckTexturePack &pack, Source &source, bool keep);
// Finalises and drops the queued sources that no upload or page source shows any more.
void retire_unused(DuckTexturePack &pack);
// The VRAM rectangle a draw samples; false for a query that cannot be used.
bool query_rect(const HdTextureDrawQuery *query, Rect &rect);

// Worker. Starts the thread when it is not running; false (with the worker error text
// "cannot start texture worker") when the system cannot start one. Call with mutex held.
bool worker_ensure_running(DuckTexturePack &pack);
// Queues one dump for writing: waits while 8 dumps or more than 32 MiB of images are queued
// and the worker has no error. False, with why set to the worker error, when the worker has
// failed or cannot be started; nothing is queued then.
bool worker_queue_dump(DuckTexturePack &pack, Dump dump, std::string &why);
// Waits until no dump is queued or being written. False (nothing waited for) when the
// worker thread is not running.
bool worker_wait_idle(DuckTexturePack &pack);
// Stops the thread after it has written every queued dump; queued decodes are dropped.
void worker_stop(Worker &worker);
// The worker error text, read under the mutex.
std::string worker_error(Worker &worker);

// Test seam, as the hash-named pack has: called on the worker thread with each decode key just
// before its file is read, with no lock held; null (the default) calls nothing.
extern std::atomic<void (*)(u64 key)> g_worker_before_decode;

}  // namespace duck_texture
