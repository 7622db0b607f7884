#include <system_error>
#include <vector>

#include "config/bios_config.h"
#include "platform/dir_reader.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

namespace {

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first matching image in `dir` (not its subfolders), or an empty path. Entries are
// taken in name order so that the choice does not depend on the file system's listing order.
// A folder that cannot be listed, memory for the listing included, holds no match.
fs::path search_folder(const fs::path &dir, const std::string &token) {
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec) || ec) return {};
    std::vector<fs::path> entries;
    if (!platform_sorted_listing(dir, entries, ec)) return {};
    for (fs::path &candidate : entries) {
        if (!bios_name_matches(candidate, token)) continue;
        // Links followed; an entry whose kind cannot be read is skipped.
        if (platform_entry_kind(candidate.c_str(), PlatformEntryKind::unknown, true) == PlatformEntryKind::regular)
            return std::move(candidate);
    }
    return {};
}

}  // namespace

std::string bios_model_token(const fs::path &path) {
    std::string token = path.stem().string();
    const size_t dash = token.rfind('-');
    if (dash != std::string::npos) token.erase(0, dash + 1);
    for (char &c : token) c = upper_ascii(c);
    return token;
}

bool bios_name_matches(const fs::path &path, const std::string &token) {
    if (token.empty()) return false;
    std::string ext = path.extension().string();
    for (char &c : ext) c = lower_ascii(c);
    if (ext != ".bin" && ext != ".rom") return false;
    return bios_model_token(path) == token;
}

fs::path resolve_bios_rom(const fs::path &path) {
    if (path.empty()) return path;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return path;

    // A folder named with a trailing separator still stands for that folder's name.
    const fs::path named = path.has_filename() ? path : path.parent_path();
    const std::string token = bios_model_token(named);
    // A bare name lies in the current folder; look beside it there as well.
    const fs::path parent = named.has_parent_path() ? named.parent_path() : fs::path(".");
    for (const fs::path &dir : {parent, parent / "bios"}) {
        fs::path found = search_folder(dir, token);
        if (found.empty()) continue;
        // Keep the caller's spelling for a bare name rather than a "./" prefix.
        return named.has_parent_path() ? found : found.lexically_relative(".");
    }
    return path;
}

}  // namespace QuillmereV4
