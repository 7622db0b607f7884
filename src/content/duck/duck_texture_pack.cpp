// Pack creation: folders, the bounded scan of the replacements folder, loading in path order,
// the lookup indexes and notes; and the pack's small C interface.
#include "content/duck/duck_texture_pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "content/duck/duck_texture_pack_state.h"
#include "content/out_of_memory.h"
#include "util/answer_or.h"
#include "platform/clock.h"
#include "platform/dir_reader.h"
#include "platform/file_publish.h"
#include "platform/program_files.h"

namespace fs = std::filesystem;

namespace duck_texture {

namespace {

constexpr u64 kMaxVisited = 1048576;
constexpr u64 kMaxFiles = 262144;
constexpr int kMaxDepth = 16;
constexpr size_t kMaxStoredNotes = 2047;

DuckTexturePackConfig default_config() {
    DuckTexturePackConfig c{};
    c.DumpTextureWidthThreshold = 16;
    c.DumpTextureHeightThreshold = 16;
    c.DumpVRAMWriteWidthThreshold = 128;
    c.DumpVRAMWriteHeightThreshold = 128;
    c.DumpVRAMWriteForceAlphaChannel = true;
    c.ReducePaletteRange = true;
    return c;
}

bool is_replacements_name(const fs::path &p) {
    std::string name = p.filename().string();
    for (char &ch : name)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return name == "replacements";
}

bool candidate_prefix(const std::string &name) {
    return name.rfind("texupload-", 0) == 0 || name.rfind("texpage-", 0) == 0 || name.rfind("vram-write-", 0) == 0;
}

[[noreturn]] void scan_failed(int error) {
    throw std::runtime_error("cannot scan replacement directory: " + platform_error_text(error));
}

// Walks the replacements folder, depth first with each folder's entries in the system's order,
// and collects the paths of candidate image files. Links to folders are not followed, and a
// folder that may not be opened is passed over. Folders are read with the platform's reader:
// the standard directory iterators end the program when their own memory runs out, and
// running out here must fail the creation instead.
std::vector<std::string> scan(DuckTexturePack &pack, const fs::path &folder) {
    struct Level {
        fs::path path;
        PlatformDirReader reader;
        explicit Level(fs::path p) : path(std::move(p)), reader(path.c_str()) {}
    };
    std::vector<std::string> files;
    std::vector<std::unique_ptr<Level>> open;
    const auto enter = [&](fs::path path) {
        auto level = std::make_unique<Level>(std::move(path));
        if (level->reader.is_open()) open.push_back(std::move(level));
        else if (level->reader.error() != EACCES) scan_failed(level->reader.error());
    };
    enter(folder);
    u64 visited = 0;
    PlatformDirEntry entry;
    while (!open.empty()) {
        Level &level = *open.back();
        if (!level.reader.next(entry)) {
            if (level.reader.error()) scan_failed(level.reader.error());
            open.pop_back();
            continue;
        }
        if (visited == kMaxVisited) throw std::runtime_error("texture replacement directory scan limit exceeded");
        ++visited;
        const int depth = static_cast<int>(open.size()) - 1;
        fs::path path = level.path / entry.name;
        const PlatformEntryKind own = platform_entry_kind(path.c_str(), entry.kind, false);
        if (depth >= kMaxDepth) note(pack, "replacement nesting exceeds 16 levels");
        if (own == PlatformEntryKind::directory) {
            if (depth < kMaxDepth) enter(std::move(path));
            continue;
        }
        if (platform_entry_kind(path.c_str(), own, true) != PlatformEntryKind::regular) continue;
        const std::string name = entry.name;
        if (!candidate_prefix(name)) continue;
        if (!image_extension(name)) {
            note(pack, "unsupported replacement image format");
            continue;
        }
        if (files.size() == kMaxFiles) throw std::runtime_error("texture replacement file limit (262144) exceeded");
        files.push_back(path.native());
    }
    return files;
}

// Path order, element by element and byte by byte. The walk yields normalised paths (no
// empty elements), for which that is plain byte order with '/' below every other byte.
bool path_before(const std::string &a, const std::string &b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    // The paths share the root folder: skip equal 8-byte runs first.
    for (; i + 8 <= n; i += 8) {
        u64 wa, wb;
        std::memcpy(&wa, a.data() + i, 8);
        std::memcpy(&wb, b.data() + i, 8);
        if (wa != wb) break;
    }
    for (; i < n; ++i) {
        if (a[i] == b[i]) continue;
        const unsigned ca = a[i] == '/' ? 0u : static_cast<unsigned char>(a[i]);
        const unsigned cb = b[i] == '/' ? 0u : static_cast<unsigned char>(b[i]);
        return ca < cb;
    }
    return a.size() < b.size();
}

void load(DuckTexturePack &pack, std::vector<std::string> &files) {
    std::sort(files.begin(), files.end(), path_before);
    pack.entries.reserve(files.size());
    pack.names.reserve(files.size());
    for (std::string &file : files) {
        const size_t slash = file.rfind('/');
        DuckTextureKey key;
        if (duck_texture_parse_name(file.c_str() + (slash == std::string::npos ? 0 : slash + 1), &key))
            add_entry(pack, key, std::move(file));
        else
            note(pack, "invalid or unsupported replacement filename");
    }
}

void create_pack(DuckTexturePack &pack, const char *root_text) {
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(root_text), ec);
    if (ec) throw std::runtime_error("texture pack root is not a directory");
    root = root.lexically_normal();
    const fs::file_status root_status = fs::status(root, ec);
    if (!ec && fs::exists(root_status) && !fs::is_directory(root_status))
        throw std::runtime_error("texture pack root is not a directory");
    fs::path base = root;
    if (is_replacements_name(root)) {
        pack.replacements_dir = root;
        base = root.parent_path();
    } else {
        pack.replacements_dir = root / "replacements";
    }
    // Dumps of a pack beside the program go to the player's folder where the program's cannot
    // be written (the pack itself is read where it is).
    pack.dumps_dir = platform_written_place(base / "dumps");
    pack.root = base.string();

    const fs::file_status status = fs::status(pack.replacements_dir, ec);
    if (ec && status.type() != fs::file_type::not_found)
        throw std::runtime_error("cannot inspect replacement directory: " + platform_error_text(ec.value()));
    if (fs::is_directory(status)) {
        std::vector<std::string> files = scan(pack, pack.replacements_dir);
        load(pack, files);
    }
    read_config_yaml(pack, base / "config.yaml");
}

// The notes, the dump error and the worker's error, joined; kept in the pack so that the
// pointer stays valid until the next call. Throws what the library throws, the kept text as
// it was.
const char *diagnostic_text(DuckTexturePack &pack) {
    std::string worker_text;
    {
        std::lock_guard<std::mutex> lock(pack.worker.mutex);
        worker_text = pack.worker.error;
    }
    std::string text = pack.notes;
    for (const std::string *part : {&pack.dump_error, &worker_text}) {
        if (part->empty()) continue;
        if (!text.empty()) text += "; ";
        text += *part;
    }
    pack.info_text = std::move(text);
    return pack.info_text.c_str();
}

}  // namespace

void note(DuckTexturePack &pack, const std::string &text) {
    ++pack.ignored;
    if (pack.notes.size() > kMaxStoredNotes) return;
    if (!pack.notes.empty()) pack.notes += "; ";
    pack.notes += text;
}

void add_entry(DuckTexturePack &pack, const DuckTextureKey &key, std::string path) {
    std::string name = stem(key);
    const auto found = pack.names.find(name);
    if (found != pack.names.end()) {
        Entry &first = pack.entries[found->second];
        if (!first.ambiguous) {
            first.ambiguous = true;
            ++pack.ambiguous;
        }
        return;
    }
    if (pack.entries.size() >= kMaxEntries) throw std::runtime_error("texture replacement entry limit (262144) exceeded");
    const u32 index = static_cast<u32>(pack.entries.size());
    pack.names.emplace(std::move(name), index);
    if (key.texpage == 0) {
        pack.upload_index[key.format][key.hash].push_back(index);
    } else {
        const u64 packed = u64{key.offset_x} << 48 | u64{key.offset_y} << 32 | u64{key.width} << 16 | key.height;
        PageGroup &group = pack.page_index[key.format][packed];
        group.x = key.offset_x;
        group.y = key.offset_y;
        group.w = key.width;
        group.h = key.height;
        group.by_hash[key.hash].push_back(index);
    }
    pack.entries.push_back(Entry{key, std::move(path), false});
}

void error_text(char *buffer, size_t size, const char *text) {
    if (buffer && size > 0) std::snprintf(buffer, size, "%s", text);
}

}  // namespace duck_texture

using namespace duck_texture;

DuckTexturePack::DuckTexturePack()
    : config(default_config()),
      dump_history(std::make_shared<DumpHistory>()),
      clock_ns(platform_mono_ns),
      next_checkpoint_ns(platform_mono_ns() + 1000000000ull) {}

DuckTexturePack::~DuckTexturePack() { worker_stop(worker); }

extern "C" int duck_texture_pack_create(const char *root, DuckTexturePack **out, char *error, size_t size) {
    if (out) *out = nullptr;
    if (!out || !root || !*root) {
        error_text(error, size, "texture pack root is unset");
        return 0;
    }
    try {
        auto pack = std::make_unique<DuckTexturePack>();
        create_pack(*pack, root);
        *out = pack.release();
        return 1;
    } catch (const std::exception &e) {
        error_text(error, size, e.what());
    } catch (...) {
        error_text(error, size, "texture pack allocation failed");
    }
    return 0;
}

extern "C" void duck_texture_pack_destroy(DuckTexturePack *pack) {
    if (!pack) return;
    // Dumps in progress reach the dumps folder before the worker stops.
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    std::unique_ptr<DuckTexturePack> owned(pack);
}

extern "C" void duck_texture_pack_get_info(DuckTexturePack *pack, DuckTexturePackInfo *info) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    if (!pack) return;
    {
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        info->decoded_images = pack->worker.decoded_images;
        info->decode_evictions = pack->worker.decode_evictions;
        info->decoded_bytes = pack->worker.resident_bytes;
    }
    info->root = pack->root.c_str();  // fixed once the pack is made
    // Read at start-up and by diagnostics: a text that cannot be built for want of memory shows
    // that failure instead, and the counts are whole either way.
    info->message = answer_or(content::kOutOfMemoryText, [pack] { return diagnostic_text(*pack); });
    info->replacements = pack->entries.size();
    info->ambiguous = pack->ambiguous;
    info->ignored = pack->ignored;
    info->dumped_textures = pack->dumped_textures;
    info->authoring_bytes = pack->authoring_bytes;
    for (const auto &source : pack->source_queue) {
        if (source->owner != pack || !source->pending_dump || source->observations.empty()) continue;
        ++info->pending_dump_sources;
        info->pending_observations += source->observations.size();
    }
}

extern "C" u64 duck_texture_pack_revision(const DuckTexturePack *pack) { return pack ? pack->revision : 0; }

extern "C" void duck_texture_pack_get_config(const DuckTexturePack *pack, DuckTexturePackConfig *config) {
    if (!config) return;
    if (!pack) {
        std::memset(config, 0, sizeof *config);
        return;
    }
    *config = pack->config;
}

extern "C" int duck_texture_pack_linear_filter(const DuckTexturePack *pack) {
    return pack && pack->config.ReplacementScaleLinearFilter ? 1 : 0;
}
