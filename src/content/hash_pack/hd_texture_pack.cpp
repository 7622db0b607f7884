// Hash-named pack creation: recognising the pack root's layout, reading "Hashes.ini",
// scanning the numeric PNGs into the entry table, the pack identity, and the lookups and
// hashes that need nothing but the entry table.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "content/hash_pack/hd_texture_pack_internal.h"
#include "util/echo_text.h"
#include "util/hash.h"
#include "util/number_reader.h"
#include "platform/dir_reader.h"
#include "platform/env.h"
#include "platform/file_read.h"

namespace fs = std::filesystem;

namespace hd_pack {
namespace {

constexpr const char *kRootVariable = "QUILLMERE_HD_TEXTURE_ROOT";
constexpr const char *kIndexName = "Hashes.ini";
// The largest index read: some hundred thousand lines, far more than any pack holds images.
constexpr u64 kIndexMaxBytes = u64{64} << 20;
constexpr std::string_view kReplacementSuffix = "-texture-replacements";

void write_error(char *buffer, size_t size, const char *message) {
    if (buffer && size != 0) std::snprintf(buffer, size, "%s", message);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ascii_nocase(std::string_view text, std::string_view lower_suffix) {
    if (text.size() < lower_suffix.size()) return false;
    text.remove_prefix(text.size() - lower_suffix.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (ascii_lower(text[i]) != lower_suffix[i]) return false;
    return true;
}

// 1 to 8 bare hexadecimal digits (no sign, no "0x").
std::optional<u32> parse_hex32(std::string_view s) {
    if (s.size() > 8) return std::nullopt;
    const NumRead<u32> r = num_read<u32>(s, kNumBareHex);
    if (!r.ok()) return std::nullopt;
    return r.value;
}

// "TEXHASH-CLUTHASH": one dash, 1 to 8 hexadecimal digits on either side.
std::optional<u64> parse_key_text(std::string_view text) {
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view tail = text.substr(dash + 1);
    if (tail.find('-') != std::string_view::npos) return std::nullopt;
    const auto tex = parse_hex32(text.substr(0, dash));
    const auto clut = parse_hex32(tail);
    if (!tex || !clut) return std::nullopt;
    return make_key(*tex, *clut);
}

// A numeric PNG name: a key stem and the extension ".png" in any ASCII letter case.
std::optional<u64> parse_png_filename(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || !ends_with_ascii_nocase(name.substr(dot), ".png")) return std::nullopt;
    if (name.size() - dot != 4) return std::nullopt;
    return parse_key_text(name.substr(0, dot));
}

// Folders are read with the platform's reader: the standard directory iterators end the
// program when their own memory runs out, and running out here must fail the pack instead.

// The folder joined with an entry's name.
std::string entry_path(const fs::path &dir, const char *name) { return (dir / name).native(); }

// The key of a folder entry that is a numeric PNG: a regular file once symbolic links are
// followed. An entry whose status cannot be read is passed over.
std::optional<u64> numeric_png_key(const fs::path &dir, const PlatformDirEntry &entry) {
    const auto key = parse_png_filename(entry.name);
    if (!key) return std::nullopt;
    if (entry.kind != PlatformEntryKind::regular &&
        platform_entry_kind(entry_path(dir, entry.name).c_str(), entry.kind, true) != PlatformEntryKind::regular)
        return std::nullopt;
    return key;
}

bool is_regular_path(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view kBlank = " \t\n\v\f\r";
    const size_t first = s.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kBlank);
    return s.substr(first, last - first + 1);
}

// "Hashes.ini": KEY = text lines. A missing or unreadable file has no lines, and so has
// anything but a regular file of at most kIndexMaxBytes, judged on what was opened (a FIFO is
// never waited on, a device never read without end); such a thing is named in one line, since
// the pack's author put something there that is not what they think.
std::unordered_map<u64, std::string> read_index(const fs::path &path) {
    std::unordered_map<u64, std::string> index;
    std::string content;
    PlatformReadFailure failure;
    if (!platform_read_file(path, kIndexMaxBytes, content, &failure)) {
        if (failure.not_a_file())
            std::fprintf(stderr, "quillmere: texture pack index '%s' %s; no index lines were read from it\n",
                         echo_path(path.string()).c_str(), failure.what.c_str());
        return index;
    }
    std::string_view rest = content;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == '#' || line.front() == '[') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = parse_key_text(trim(line.substr(0, eq)));
        const std::string_view value = trim(line.substr(eq + 1));
        if (!key || value.empty()) continue;
        index[*key] = std::string(value);
    }
    return index;
}

// Absolute and lexically normal, without a trailing separator, so that its parent is the
// folder above it.
std::optional<fs::path> normal_root(const char *root) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(root), ec);
    if (ec) return std::nullopt;
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

u32 identity_of(const std::unordered_map<u64, EntryRecord> &entries) {
    std::vector<u64> keys;
    keys.reserve(entries.size());
    for (const auto &kv : entries) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    u32 h = 0x811C9DC5u;
    for (u64 key : keys)
        for (int i = 0; i < 8; ++i) {
            h ^= static_cast<u8>(key >> (8 * i));
            h *= 0x01000193u;
        }
    return h == 0 ? 1 : h;
}

const char *env_root() {
    // Read once: the switch names the fallback root for the life of the process.
    static const std::string value = [] {
        const char *v = platform_env_get(kRootVariable);
        return std::string(v ? v : "");
    }();
    return value.c_str();
}

struct Located {
    fs::path image_dir;
    fs::path index;
};

// Flat when the root holds a numeric PNG itself; otherwise "Hashes.ini" beside exactly one
// "*-texture-replacements" folder. Returns the failure text instead when neither fits.
std::variant<Located, const char *> locate(const fs::path &root) {
    bool flat = false;
    PlatformDirEntry entry;
    for (PlatformDirReader probe(root.c_str()); probe.next(entry);) {
        if (numeric_png_key(root, entry)) {
            flat = true;
            break;
        }
    }
    if (flat) {
        fs::path index = root / kIndexName;
        if (!is_regular_path(index)) index = root.parent_path() / kIndexName;
        return Located{root, index};
    }
    if (!is_regular_path(root / kIndexName)) return "no numeric PNGs or Hashes.ini + replacement directory found";
    std::vector<fs::path> dirs;
    for (PlatformDirReader listing(root.c_str()); listing.next(entry);) {
        if (!ends_with_ascii_nocase(entry.name, kReplacementSuffix)) continue;
        fs::path dir = root / entry.name;
        if (platform_entry_kind(dir.c_str(), entry.kind, true) == PlatformEntryKind::directory)
            dirs.push_back(std::move(dir));
    }
    if (dirs.size() != 1) return "pack root must contain exactly one *-texture-replacements directory";
    return Located{dirs.front().lexically_normal(), root / kIndexName};
}

struct Found {
    std::string path;  // the folder joined with the file name
    u64 key;
};

// Every numeric PNG of the image directory, in name order; nullopt when listing fails.
std::optional<std::vector<Found>> scan_images(const fs::path &dir) {
    std::vector<Found> found;
    PlatformDirReader listing(dir.c_str());
    if (!listing.is_open()) return std::nullopt;
    PlatformDirEntry entry;
    while (listing.next(entry))
        if (const auto key = numeric_png_key(dir, entry)) found.push_back({entry_path(dir, entry.name), *key});
    if (listing.error()) return std::nullopt;
    // All paths share the folder, so path order is file-name order.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.path < b.path; });
    return found;
}

int create(const char *root_arg, HdTexturePack **out_pack, char *error, size_t error_size) {
    const char *root_text = (root_arg && *root_arg) ? root_arg : env_root();
    if (!*root_text) {
        write_error(error, error_size, "HD asset root is unset (QUILLMERE_HD_TEXTURE_ROOT)");
        return 0;
    }
    const auto root = normal_root(root_text);
    std::error_code ec;
    if (!root || !fs::is_directory(*root, ec) || ec) {
        write_error(error, error_size, "HD asset root is not a directory");
        return 0;
    }
    const auto located = locate(*root);
    if (const auto *message = std::get_if<const char *>(&located)) {
        write_error(error, error_size, *message);
        return 0;
    }
    const Located &where = std::get<Located>(located);

    auto pack = std::make_unique<HdTexturePack>();
    pack->root = root->string();
    pack->image_dir = where.image_dir.string();
    std::unordered_map<u64, std::string> index = read_index(where.index);
    pack->index_count = index.size();

    auto found = scan_images(where.image_dir);
    if (!found) {
        write_error(error, error_size, "failed to scan replacement directory");
        return 0;
    }
    if (found->empty()) {
        write_error(error, error_size, "replacement directory has no numeric PNGs");
        return 0;
    }
    pack->entries.reserve(found->size());
    pack->texture_hashes.reserve(found->size());
    for (Found &f : *found) {
        ++pack->png_count;
        auto [it, fresh] = pack->entries.try_emplace(f.key);
        EntryRecord &entry = it->second;
        if (!fresh) {
            if (!entry.ambiguous) ++pack->ambiguous_count;
            entry.ambiguous = true;
            continue;
        }
        entry.texture_hash = static_cast<u32>(f.key >> 32);
        entry.clut_hash = static_cast<u32>(f.key);
        // The folder is already normal and a numeric PNG name is never "." or "..".
        entry.path = std::move(f.path);
        if (auto named = index.find(f.key); named != index.end()) entry.name = std::move(named->second);
        pack->texture_hashes.insert(entry.texture_hash);
    }
    pack->identity = identity_of(pack->entries);
    *out_pack = pack.release();
    return 1;
}

}  // namespace
}  // namespace hd_pack

using namespace hd_pack;

extern "C" {

int hd_texture_pack_create(const char *root, HdTexturePack **out_pack, char *error, size_t error_size) {
    if (out_pack) *out_pack = nullptr;
    if (error && error_size != 0) error[0] = '\0';
    if (!out_pack) {
        write_error(error, error_size, "out_pack is null");
        return 0;
    }
    try {
        return create(root, out_pack, error, error_size);
    } catch (const std::exception &e) {
        write_error(error, error_size, e.what());
    } catch (...) {
        write_error(error, error_size, "unknown error while opening the texture pack");
    }
    return 0;
}

void hd_texture_pack_destroy(HdTexturePack *pack) { std::unique_ptr<HdTexturePack> owned(pack); }

void hd_texture_pack_get_info(const HdTexturePack *pack, HdTexturePackInfo *out) {
    if (!out) return;
    *out = HdTexturePackInfo{};
    if (!pack) return;
    out->root = pack->root.c_str();
    out->image_dir = pack->image_dir.c_str();
    out->png_count = pack->png_count;
    out->replacement_count = pack->entries.size() - pack->ambiguous_count;
    out->ambiguous_count = pack->ambiguous_count;
    out->index_count = pack->index_count;
}

int hd_texture_pack_lookup(const HdTexturePack *pack, u32 texture_hash, u32 clut_hash, HdTextureEntryInfo *out) {
    if (out) *out = HdTextureEntryInfo{};
    if (!pack) return -1;
    const auto it = pack->entries.find(make_key(texture_hash, clut_hash));
    if (it == pack->entries.end()) return 0;
    const EntryRecord &entry = it->second;
    if (entry.ambiguous) return 2;
    if (out) *out = HdTextureEntryInfo{entry.texture_hash, entry.clut_hash, entry.path.c_str(), entry.name.c_str()};
    return 1;
}

u32 hd_texture_pack_identity(const HdTexturePack *pack) { return pack ? pack->identity : 0; }

int hd_texture_pack_has_texture(const HdTexturePack *pack, u32 texture_hash) {
    return pack && pack->texture_hashes.count(texture_hash) ? 1 : 0;
}

u32 hd_texture_crc32_words_le(const u16 *words, size_t count) {
    if (!words || count == 0) return 0;
    // The words are already low byte first in memory on a little-endian host.
    static_assert(std::endian::native == std::endian::little);
    return crc32_compute(words, count * sizeof(u16));
}

u32 hd_texture_hash_clut(const u16 *vram, size_t vram_words, u32 clut_x, u32 clut_y, int depth) {
    if (!vram || vram_words < kVramWords || (depth != 0 && depth != 1)) return 0;
    const u32 entries = depth == 0 ? 16 : 256;
    const u16 *row = vram + size_t{clut_y & (kVramHeight - 1)} * kVramWidth;
    u16 palette[256];
    for (u32 i = 0; i < entries; ++i) palette[i] = row[(clut_x + i) & (kVramWidth - 1)];
    return crc32_compute(palette, entries * sizeof(u16));
}

}  // extern "C"
