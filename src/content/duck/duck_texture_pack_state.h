// Inside a DuckStation-layout texture pack: its entries and indexes, its settings, and the
// worker that decodes replacements and writes dumps. Shared by the pack's own units only.
#pragma once
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "content/duck/duck_texture_pack.h"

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

// An RGBA picture shared between its producer and the dump writer or a draw.
struct Image {
    std::vector<u8> rgba;  // 4 bytes per pixel, rows top to bottom
    u32 width = 0;
    u32 height = 0;
};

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
    std::string info_root;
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
// Writes text into a caller's buffer with "%s" when buffer and size are usable.
void error_text(char *buffer, size_t size, const std::string &text);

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

}  // namespace duck_texture
