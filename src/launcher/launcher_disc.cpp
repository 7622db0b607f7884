// The disc the session mounts: per-disc expectations from game.toml keyed by the disc key (the
// upper-cased file stem), the multi-disc roster rules, and the identity check every candidate
// image passes with its warning and refusal boxes.
#include <cctype>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "util/echo_text.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_path.h"
#include "launcher/launcher.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

namespace {

// Holds entries only for discs with a non-empty serial, so an empty map means no disc named one;
// expected_serial_for_disc() relies on that.
std::unordered_map<std::string, std::string> &disc_serials() {
    static std::unordered_map<std::string, std::string> m;
    return m;
}
std::unordered_map<std::string, std::string> &disc_netplay_fps() {
    static std::unordered_map<std::string, std::string> m;
    return m;
}
// The base expectation shared by all discs. netplay_expect_for_disc() works on a copy, in which a
// per-disc fingerprint replaces required_toc_sha256 and nothing else.
NetplayDiscExpect s_netplay_disc_expect;

}  // namespace

std::string g_session_disc_fp;

// Directory and last extension are dropped, so "a/Game1.cue" and "b/game1.bin" both give "GAME1";
// images with the same stem share one entry in the maps. The unsigned char cast is needed because
// toupper() is undefined for negative values.
std::string disc_key(const fs::path &path) {
    std::string key = path.stem().string();
    for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

void launcher_netplay_disc_expect_set(const NetplayDiscExpect &expect) { s_netplay_disc_expect = expect; }

NetplayDiscExpect netplay_expect_for_disc(const fs::path &disc) {
    NetplayDiscExpect e = s_netplay_disc_expect;
    const auto it = disc_netplay_fps().find(disc_key(disc));
    if (it != disc_netplay_fps().end()) e.required_toc_sha256 = it->second;
    return e;
}

// Both lists run parallel to the roster and may be shorter; surplus entries are ignored. The maps
// are cleared first so that nothing from an earlier roster survives. If two images share a key,
// the later non-empty value wins.
void launcher_disc_maps_fill(const std::vector<fs::path> &roster, const std::vector<std::string> &serials,
                             const std::vector<std::string> &fingerprints) {
    disc_serials().clear();
    disc_netplay_fps().clear();
    for (size_t i = 0; i < roster.size() && i < serials.size(); ++i)
        if (!serials[i].empty()) disc_serials()[disc_key(roster[i])] = serials[i];
    for (size_t i = 0; i < roster.size() && i < fingerprints.size(); ++i)
        if (!fingerprints[i].empty()) disc_netplay_fps()[disc_key(roster[i])] = fingerprints[i];
}

// The default applies only while no disc has a serial of its own. Once one has, a disc without an
// entry gets an empty string, which validate_disc_for_launch() takes as "do not check the serial".
std::string expected_serial_for_disc(const fs::path &disc, const std::string &default_serial) {
    if (disc_serials().empty()) return default_serial;
    const auto it = disc_serials().find(disc_key(disc));
    return it == disc_serials().end() ? std::string() : it->second;
}

int roster_index_for_disc(const std::vector<fs::path> &roster, const fs::path &path) {
    if (path.empty()) return -1;
    const std::string key = disc_key(path);
    for (size_t i = 0; i < roster.size(); ++i)
        if (disc_key(roster[i]) == key) return static_cast<int>(i);
    return -1;
}

// disc_number counts from 1, so 2 picks roster[1]. A selected path with the same key as that entry
// is kept, which lets the player's copy in another folder or format stand; a different disc gives
// way to the roster's.
fs::path resolve_selected_disc(const std::vector<fs::path> &roster, int disc_number, const fs::path &selected) {
    if (roster.size() < 2 || disc_number < 1 || disc_number > static_cast<int>(roster.size())) return selected;
    const fs::path &r = roster[static_cast<size_t>(disc_number - 1)];
    if (selected.empty()) return r;
    return disc_key(selected) == disc_key(r) ? selected : r;
}

fs::path normalize_disc_path_for_launch(const fs::path &path) {
    const DiscPathResolution r = resolve_disc_path(path);
    // A sheet that cannot be used is replaced by its data file, which loses the CD audio the
    // sheet describes: said in one line, once for each sheet however often it is resolved.
    static std::unordered_set<std::string> s_fell_back;
    // insert().second is true only on the first insertion, which is what limits the message to one
    // per sheet.
    if (r.fell_back && s_fell_back.insert(r.requested.string()).second) {
        std::fprintf(stderr, "quillmere: %s\n", echo_path(r.message).c_str());
        std::fflush(stderr);
    }
    return r.mount_path;
}

bool validate_disc_for_launch(const fs::path &disc, const std::string &default_serial) {
    const std::string expected = expected_serial_for_disc(disc, default_serial);
    const DiscIdentity id = identify_disc(disc, expected, 0, false, false, nullptr);
    const bool serial_ok = expected.empty() || id.serial_match;
    std::string message = id.error;
    // The serial message is used only when identify_disc() left no error text of its own.
    if (id.mounted && id.iso9660 && !serial_ok && message.empty()) {
        std::string upper = expected;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        message = "The disc header is readable, but it does not contain the expected game ID " + upper +
                  " in the early disc metadata.";
    }
    // An image that did not mount is the one case that stops the launch; the mismatches below only
    // warn and still return true.
    if (!id.mounted) {
        launcher_warning("Disc Image Not Found", message + "\n\nSelected path:\n" + echo_path(disc.string()).str());
        return false;
    }
    if (!id.iso9660 || !serial_ok) {
        launcher_warning("Disc Image Warning",
                         message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    }
    return true;
}

}  // namespace QuillmereV4
