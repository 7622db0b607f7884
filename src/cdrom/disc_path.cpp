/*
 * Turns the path a user chose into the file to mount and the file that holds the data track. A
 * bare image is traded for a cue sheet that lists it, so that its other tracks come along, and a
 * cue sheet that cannot be used is traded for an image that can. File system errors count as "not
 * there" and do not throw; what was decided shows in the flags and the message.
 */
#include "cdrom/disc_path.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "cdrom/cue_sheet.h"
#include "config/value_readers.h"
#include "platform/dir_reader.h"

namespace QuillmereV4 {
namespace fs = std::filesystem;

namespace {

// The order matters to find_fallback, which tries a .bin first and a .car last.
const char *const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

// An empty path stays empty, which resolve_disc_path tests for afterwards. When the host cannot
// make the path absolute, it is used as given.
fs::path absolute_or_self(const fs::path &path) {
    if (path.empty() || host_path_is_absolute(path)) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return ec ? path : abs;
}

bool same_file_path(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    // Asking the file system recognises one file behind links or different spellings. The
    // comparison by text is left for paths that do not both exist; it still equates "a/../b.bin"
    // with "b.bin".
    if (fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec) return true;
    return a.lexically_normal() == b.lexically_normal();
}

bool is_image_extension(const fs::path &p) {
    return std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                       [&](const char *e) { return path_has_extension_ci(p, e); });
}

bool is_folder(const fs::path &p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool exists_as_file(const fs::path &p) {
    std::error_code ec;
    return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

// The folder's entries sorted by name, so that "the first match" does not depend on the
// file system's listing order. A folder that cannot be listed, memory for the listing
// included, has none.
std::vector<fs::path> sorted_entries(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    platform_sorted_listing(dir, out, ec);
    return out;
}

bool owns_image(const fs::path &sheet_path, const fs::path &image) {
    const CueSheet sheet = parse_cue_sheet(sheet_path);
    // A sheet with a missing or non-BINARY file owns nothing, even if it lists the image: mounting
    // it would fail where the bare image still opens.
    if (!sheet.usable()) return false;
    return std::any_of(sheet.files.begin(), sheet.files.end(),
                       [&](const CueFileRef &f) { return same_file_path(f.resolved, image); });
}

std::string quoted_name(const fs::path &p) { return "\"" + path_to_utf8(p.filename()) + "\""; }

fs::path data_file_of(const CueSheet &sheet, const fs::path &otherwise) {
    const u64 index = sheet.data_file_index();
    // The index is 0 both for the first FILE and for "no data track", so the bounds test is what
    // covers a sheet without any FILE.
    return index < sheet.files.size() ? sheet.files[index].resolved : otherwise;
}

// Goes from the best evidence to the weakest: the data track's own FILE, another BINARY file that
// is present, an image named like the sheet, and last a folder search. That search also finds
// "Game.BIN" for "Game.cue" where file names are case-sensitive.
std::optional<fs::path> find_fallback(const CueSheet &sheet, const fs::path &requested) {
    const u64 index = sheet.data_file_index();
    if (index < sheet.files.size() && sheet.files[index].binary && sheet.files[index].exists)
        return sheet.files[index].resolved;
    for (const CueFileRef &f : sheet.files)
        if (f.binary && f.exists) return f.resolved;
    for (const char *ext : kImageExtensions) {
        fs::path candidate = requested;
        candidate.replace_extension(ext);
        if (exists_as_file(candidate)) return candidate;
    }
    const fs::path dir = requested.parent_path();
    if (is_folder(dir))
        for (const fs::path &entry : sorted_entries(dir))
            if (entry.stem() == requested.stem() && is_image_extension(entry)) return entry;
    return std::nullopt;
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path &path) {
    DiscPathResolution r;
    r.requested = absolute_or_self(path);
    r.mount_path = r.data_path = r.requested;
    if (r.requested.empty() || path_has_extension_ci(r.requested, ".chd")) return r;

    if (!path_has_extension_ci(r.requested, ".cue")) {
        if (!is_image_extension(r.requested)) return r;
        fs::path sibling = r.requested;
        sibling.replace_extension(".cue");
        std::optional<fs::path> owner;
        // The sheet of the same name is tried before the folder is listed, and the loop below
        // skips it so that a refused sheet is not parsed twice.
        if (exists_as_file(sibling) && owns_image(sibling, r.requested)) owner = sibling;
        const fs::path dir = r.requested.parent_path();
        if (!owner && is_folder(dir))
            for (const fs::path &entry : sorted_entries(dir))
                if (path_has_extension_ci(entry, ".cue") && !same_file_path(entry, sibling) &&
                    owns_image(entry, r.requested)) {
                    owner = entry;
                    break;
                }
        if (!owner) return r;
        const CueSheet sheet = parse_cue_sheet(*owner);
        r.mount_path = absolute_or_self(*owner);
        // The data file need not be the one asked for: choosing the second track's .bin mounts the
        // sheet and points data_path at the first data track's FILE.
        r.data_path = data_file_of(sheet, r.requested);
        r.via_cue = r.redirected = true;
        // A one-track sheet is swapped in without a message; redirected still records it.
        if (sheet.tracks.size() > 1)
            r.message = "Mounting " + quoted_name(r.mount_path) + " instead of " + quoted_name(r.requested) +
                        " so the disc's " + std::to_string(sheet.tracks.size()) +
                        " tracks (including CD audio) are available.";
        return r;
    }

    const CueSheet sheet = parse_cue_sheet(r.requested);
    if (sheet.usable()) {
        r.via_cue = true;
        r.data_path = data_file_of(sheet, r.requested);
        return r;
    }
    if (const std::optional<fs::path> fallback = find_fallback(sheet, r.requested)) {
        // Both paths become the image and via_cue stays false, so a netplay requirement for the
        // full cue will refuse this disc.
        r.mount_path = r.data_path = absolute_or_self(*fallback);
        r.fell_back = true;
        // One text for every fallback, a sheet that cannot be read included: what matters to the
        // player is which file is mounted instead and that the sheet's CD audio is lost.
        r.message = "The cue sheet " + quoted_name(r.requested) +
                    " does not resolve to a usable BINARY payload; falling back to " + quoted_name(r.mount_path) +
                    ". CD audio tracks described by the cue will not be available.";
        return r;
    }
    const std::string f = quoted_name(r.requested);
    // From here both paths still name the sheet, and only the reason is left to find. An unread
    // sheet has no entries either, so this test has to come before the one for an empty list.
    if (!sheet.parsed) {
        r.message = "The cue sheet " + f + " could not be read.";
    } else if (sheet.has_non_binary_file()) {
        r.message = "The cue sheet " + f +
                    " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                    "cannot be mounted.";
    } else if (sheet.files.empty()) {
        r.message = "The cue sheet " + f + " names no FILE.";
    } else {
        // With the other causes ruled out, the sheet is unusable only because a FILE is absent, so
        // the list gets at least one name.
        std::string missing;
        for (const CueFileRef &file : sheet.files) {
            if (file.exists) continue;
            if (!missing.empty()) missing += ", ";
            missing += "\"" + file.name + "\"";
        }
        r.message = "The cue sheet " + f + " references files that are not next to it: " + missing + ".";
    }
    return r;
}

}  // namespace QuillmereV4
