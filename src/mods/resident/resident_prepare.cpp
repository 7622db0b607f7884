// Preparing resident packs. A request is keyed by the committed mod plan's fingerprint and the
// request itself; a cached "<format>-<32 hex>.pack" under the title's cache folder is used when
// it reads back whole and every requested file still lies where the effective disc has it.
// Otherwise the files are read through the mod disc layer, the title's derive callback adds its
// blobs, and the pack is published atomically (temporary file, sync, rename, folder sync) and
// older packs of the format are pruned; a cached file the file system would not read is left
// as it is and the pack is held in memory only. The cache is the player's alone, whatever the
// umask (file_trust.h): a pack someone else could have put there or changed is named in one line
// and built again, and a folder someone else could write is named and neither read nor written.
// Every request leaves a status record per (title, format) pair for the status report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "util/echo_text.h"
#include "util/hash.h"
#include "mods/catalog/folder_listing.h"
#include "mods/mod_counters.h"
#include "mods/mod_disc_plugin.h"
#include "mods/package/value_rules.h"
#include "mods/resident/resident_pack.h"
#include "mods/resident/resident_status.h"
#include "mods/runtime/mod_runtime.h"
#include "platform/env.h"
#include "platform/file_publish.h"
#include "platform/file_trust.h"

namespace QuillmereV4::resident {

namespace fs = std::filesystem;

namespace {

constexpr u32 kSpecMinSize = 72;
constexpr u32 kLargestFile = 737280000;  // 360,000 sectors of 2048 bytes
constexpr u32 kDefaultKeep = 3;

bool valid_title(const char *title) {
    if (title == nullptr || *title == '\0') return false;
    return std::strpbrk(title, ".:/\\") == nullptr;
}

bool valid_format(const char *format) {
    if (format == nullptr || *format == '\0') return false;
    for (const char *p = format; *p; ++p) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool valid_spec(const PSXResidentSpec *spec) {
    if (spec == nullptr || spec->size < kSpecMinSize || !valid_title(spec->title) || !valid_format(spec->format))
        return false;
    if (spec->files == nullptr || spec->file_count < 1 || spec->strict > 1) return false;
    for (u32 i = 0; i < spec->file_count; ++i) {
        const PSXResidentFileSpec &f = spec->files[i];
        if (f.name == nullptr || *f.name == '\0') return false;
        if (f.sha256 != nullptr && std::strlen(f.sha256) != 64) return false;
    }
    return true;
}

void feed(PsxSha256Ctx &ctx, const std::string &text) { psx_sha256_update(&ctx, text.c_str(), text.size() + 1); }

PackKey pack_key(const PSXResidentSpec &spec, const std::string &plan_fingerprint) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    feed(ctx, "PSXRES01");
    feed(ctx, plan_fingerprint);
    feed(ctx, spec.title);
    feed(ctx, spec.format);
    feed(ctx, std::to_string(spec.strict) + "/" + std::to_string(spec.max_file_bytes));
    for (u32 i = 0; i < spec.file_count; ++i) {
        const PSXResidentFileSpec &f = spec.files[i];
        feed(ctx, f.name);
        feed(ctx, std::to_string(f.size));
        feed(ctx, f.sha256 != nullptr ? f.sha256 : "");
    }
    PackKey key;
    psx_sha256_final(&ctx, key.data());
    return key;
}

// PSX_RESIDENT_CACHE/<title> when set and not empty, else the per-user cache folder
// /<title>/seamless; empty when neither gives a folder. *root is the first of its folders that
// is the program's own (<title>), not the one the player or the system names.
fs::path cache_folder(const char *title, fs::path *root = nullptr) {
    const char *env = platform_env_get("PSX_RESIDENT_CACHE");
    const bool named = env != nullptr && *env != '\0';
    fs::path base = named ? fs::path(env) : mod_local_app_data();
    if (base.empty()) return {};
    base /= title;
    if (root) *root = base;
    return named ? base : base / "seamless";
}

// A pack file of the format: exactly format + "-" + 32 lowercase hex digits + ".pack" (a format
// may itself contain "-", so a prefix test would take the packs of other formats).
bool pack_name_of_format(const std::string &name, const std::string &format) {
    const size_t expected = format.size() + 1 + 32 + 5;
    if (name.size() != expected || name.compare(0, format.size(), format) != 0 || name[format.size()] != '-' ||
        name.compare(expected - 5, 5, ".pack") != 0)
        return false;
    for (size_t i = format.size() + 1; i < expected - 5; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void touch(const fs::path &path) {
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    (void)::utimensat(AT_FDCWD, path.c_str(), now, 0);
}

bool fail_build(std::string &reason, std::string text) {
    reason = std::move(text);
    return false;
}

// Reads every requested file through the mod disc layer into the sink's pack and runs the
// derive callback on each. False with the reason.
bool build_pack(const PSXResidentSpec &spec, PSXResidentSink &sink, std::string &reason) {
    PSXResidentPack &pack = *sink.pack;
    const u32 max_bytes = spec.max_file_bytes != 0 ? spec.max_file_bytes : kLargestFile;
    std::vector<u8> data;
    for (u32 i = 0; i < spec.file_count; ++i) {
        const PSXResidentFileSpec &f = spec.files[i];
        const std::string name = f.name;
        u32 lba = 0, bytes = 0;
        std::string error;
        if (!mod_runtime_read_disc_file_sectors(name, max_bytes, data, &lba, &bytes, &error))
            return fail_build(reason, error);
        bool stock = false;
        if (f.sha256 != nullptr && (f.size == 0 || f.size == bytes)) {
            u8 hash[32];
            psx_sha256_compute(data.data(), data.size(), hash);
            stock = lowercase_hex(hash, sizeof hash) == f.sha256;
        }
        if (spec.strict != 0 && f.sha256 != nullptr && !stock) return fail_build(reason, name + ": differs from the original disc");
        u32 blob = 0;
        if (!add_blob(sink, data.data(), static_cast<u32>(data.size()), blob)) return fail_build(reason, sink.error);
        pack.files.push_back({lba, bytes, static_cast<u32>(data.size()), stock ? 1u : 0u, blob});
        if (spec.derive == nullptr) continue;
        // The callback gets the read buffer, not the pack's data: emitting blobs grows (and
        // may move) the pack's data while it runs.
        const size_t derived_before = pack.derived.size();
        sink.error.clear();
        if (spec.derive(&sink, i, data.data(), bytes, stock ? 1 : 0, spec.derive_user) == 0)
            return fail_build(reason, sink.error.empty() ? name + ": derive failed" : sink.error);
        for (size_t d = derived_before; d < pack.derived.size(); ++d)
            if (pack.derived[d].file != i) return fail_build(reason, name + ": derived blob names another file");
    }
    index_lba(pack);
    return true;
}

// Writes the pack under "<path>.<pid>.tmp" and moves it over path. False with the reason. The
// cache is the player's alone, whatever the umask: its folders are made 0700 and its packs 0600.
bool publish(const PSXResidentPack &pack, const PackKey &key, const fs::path &path, std::string &reason) {
    std::error_code ec;
    platform_make_private_folders(path.parent_path(), ec);
    if (ec) return fail_build(reason, "cannot create " + path.parent_path().string() + ": " + ec.message());
    const std::string temp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
    const std::vector<u8> head = pack_head(pack, key);
    PlatformPublishFailure failure;
    if (!platform_publish_private_file(
            path.string(), temp,
            {std::string_view(reinterpret_cast<const char *>(head.data()), head.size()),
             std::string_view(reinterpret_cast<const char *>(pack.data.data()), pack.data.size())},
            &failure)) {
        const bool moving = failure.step != nullptr && std::strcmp(failure.step, "rename") == 0;
        return fail_build(reason, moving ? "cannot publish " + path.string() : "cannot write " + temp);
    }
    return true;
}

}  // namespace

void prune(const fs::path &pack_path, const std::string &format, u32 keep) {
    struct Candidate {
        fs::path path;
        fs::file_time_type time;
    };
    // Errors are ignored, memory that runs out among them: the older packs then stay until the
    // next preparation prunes.
    try {
        std::vector<fs::path> entries;
        std::error_code ec;
        if (!sorted_listing(pack_path.parent_path(), entries, ec)) return;
        std::vector<Candidate> candidates;
        for (const fs::path &p : entries) {
            if (p == pack_path || !pack_name_of_format(p.filename().string(), format)) continue;
            std::error_code time_ec;
            const fs::file_time_type time = fs::last_write_time(p, time_ec);
            if (!time_ec) candidates.push_back({p, time});
        }
        if (candidates.size() <= keep) return;
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate &a, const Candidate &b) { return a.time > b.time; });
        for (size_t i = keep; i < candidates.size(); ++i) fs::remove(candidates[i].path, ec);
    } catch (const std::bad_alloc &) {
    }
}

std::vector<Record> &records() {
    static std::vector<Record> list;
    return list;
}

}  // namespace QuillmereV4::resident

using namespace QuillmereV4;
using namespace QuillmereV4::resident;

namespace {

// The status record of the request's (title, format) pair, made when it is new; null when
// there is no memory to make it.
Record *record_for(const PSXResidentSpec &spec) {
    std::vector<Record> &list = records();
    for (Record &r : list)
        if (r.title == spec.title && r.format == spec.format) return &r;
    try {
        Record fresh;
        fresh.title = spec.title;
        fresh.format = spec.format;
        list.push_back(std::move(fresh));
        return &list.back();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// A cache folder that is there and that someone other than the player or root owns or could
// write may hold anything under a pack's name, and a pack published into it could be swapped
// before it is read: it is named in one line and its refusal becomes the cache reason.
bool refused_folder(const fs::path &folder, std::string &cache_reason) {
    struct stat st{};
    std::string why;
    if (::stat(folder.c_str(), &st) != 0 || platform_folder_trusted(folder, &why)) return false;
    std::fprintf(stderr, "quillmere: resident pack folder %s refused: it %s; packs are kept in memory only\n",
                 echo_path(folder.string()).c_str(), why.c_str());
    cache_reason = "folder " + folder.string() + " refused: it " + why;
    return true;
}

// A pack of the request read back from path and still where the effective disc has its
// files, or null. A file the file system would not read is not judged: its reason becomes the
// cache reason, so the pack is then held in memory and the file left as it is.
std::unique_ptr<PSXResidentPack> verified_pack(const PSXResidentSpec &spec, const fs::path &path, const PackKey &key,
                                               std::string &cache_reason) {
    auto cached = std::make_unique<PSXResidentPack>();
    std::string reason, distrust;
    bool exists = false, unreadable = false;
    bool ok = read_pack(path, key, spec.file_count, *cached, reason, &exists, &unreadable, &distrust);
    if (unreadable) {
        cache_reason = reason;
        return nullptr;
    }
    if (!distrust.empty())
        std::fprintf(stderr, "quillmere: resident pack %s refused: it %s; it is built again\n", echo_path(path.string()).c_str(),
                     distrust.c_str());
    for (u32 i = 0; ok && i < spec.file_count; ++i) {
        u32 lba = 0, size = 0;
        ok = psx_mod_disc_file_extent(spec.files[i].name, &lba, &size) == 1 && lba == cached->files[i].lba &&
             size == cached->files[i].bytes;
    }
    if (ok) return cached;
    if (exists) psx_mod_counter_add("resident.cache_rejected", 1);
    return nullptr;
}

// The preparation once its record exists. Memory that runs out while the cache is looked up or
// written ends only that step (its reason is "out of memory" and the pack stays in memory);
// anywhere else it fails the preparation, which the caller reports.
PSXResidentPack *prepare(const PSXResidentSpec &spec, Record &record) {
    const std::string fingerprint = mod_runtime_fingerprint();
    const PackKey key = pack_key(spec, fingerprint);
    const u32 keep = spec.keep != 0 ? spec.keep : kDefaultKeep;
    std::string cache_reason;
    fs::path path;
    if (!fingerprint.empty()) {
        try {
            fs::path root;
            const fs::path folder = cache_folder(spec.title, &root);
            // Folders an older version left open to their group (under the umask 002) are the
            // player's again before the folder is judged.
            if (!folder.empty()) platform_tighten_cache_folders(root.c_str(), folder.c_str());
            if (folder.empty()) {
                cache_reason = "no cache directory";
            } else {
                path = folder / (std::string(spec.format) + "-" + lowercase_hex(key.data(), 16) + ".pack");
                record.path = path.string();
                // A refused folder: nothing is read from it or published into it.
                std::unique_ptr<PSXResidentPack> cached;
                if (!refused_folder(folder, cache_reason)) cached = verified_pack(spec, path, key, cache_reason);
                if (cached) {
                    record.pack = std::move(cached);
                    record.state = "verified";
                    touch(path);
                    prune(path, spec.format, keep);
                    psx_mod_counter_add("resident.verified", 1);
                    return record.pack.get();
                }
            }
        } catch (const std::bad_alloc &) {
            cache_reason = "out of memory";
        }
    }

    auto pack = std::make_unique<PSXResidentPack>();
    std::string reason;
    bool built = false;
    try {
        PSXResidentSink sink;
        sink.pack = pack.get();
        sink.file_count = spec.file_count;
        built = build_pack(spec, sink, reason);
    } catch (const std::bad_alloc &) {
        reason = "out of memory";
    }
    if (!built) {
        record.state = "failed";
        record.error = reason;
        psx_mod_counter_add("resident.prepare_failed", 1);
        return nullptr;
    }
    bool published = false;
    if (!fingerprint.empty() && cache_reason.empty()) {
        try {
            published = publish(*pack, key, path, cache_reason);
        } catch (const std::bad_alloc &) {
            cache_reason = "out of memory";
        }
        if (published) prune(path, spec.format, keep);
    }
    if (!cache_reason.empty()) {
        record.state = "prepared (memory only: " + cache_reason + ")";
        psx_mod_counter_add("resident.cache_write_failed", 1);
    } else {
        record.state = published ? "prepared" : "prepared (uncached: no mod plan)";
    }
    psx_mod_counter_add("resident.prepared", 1);
    record.pack = std::move(pack);
    return record.pack.get();
}

}  // namespace

extern "C" {

PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec) {
    if (!valid_spec(spec)) {
        psx_mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    Record *record = record_for(*spec);
    if (record == nullptr) {
        psx_mod_counter_add("resident.prepare_failed", 1);
        return nullptr;
    }
    record->pack.reset();
    record->error.clear();
    record->path.clear();
    const auto start = std::chrono::steady_clock::now();
    PSXResidentPack *pack = nullptr;
    try {
        pack = prepare(*spec, *record);
    } catch (const std::bad_alloc &) {
        // Nothing half-made is kept: a pack is had whole, with its state, or not at all.
        record->pack.reset();
        record->state = "failed";
        record->error = "out of memory";
        psx_mod_counter_add("resident.prepare_failed", 1);
    }
    record->ms =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
        1000000.0;
    return pack;
}

int psx_resident_emit(PSXResidentSink *sink, u32 file, u32 value, const u8 *tag, const void *data, u32 length) {
    if (sink == nullptr || sink->pack == nullptr || file >= sink->file_count || (data == nullptr && length != 0))
        return 0;
    // Room for the record first, so that a blob is never stored without it.
    std::vector<PSXResidentPack::DerivedRec> &derived = sink->pack->derived;
    if (derived.size() == derived.capacity()) {
        try {
            derived.reserve(derived.empty() ? 8 : 2 * derived.size());
        } catch (const std::bad_alloc &) {
            sink->error = "out of memory";
            return 0;
        }
    }
    static const u8 kNone = 0;
    u32 blob = 0;
    if (!add_blob(*sink, data != nullptr ? data : &kNone, length, blob)) return 0;
    PSXResidentPack::DerivedRec rec;
    rec.file = file;
    rec.value = value;
    if (tag != nullptr) std::memcpy(rec.tag.data(), tag, rec.tag.size());
    rec.blob = blob;
    derived.push_back(rec);
    return 1;
}

}  // extern "C"
