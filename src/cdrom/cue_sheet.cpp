/*
 * Turns the text of a cue sheet into a CueSheet: the files it names, each looked up on disk, and
 * the tracks laid out in them. parse_cue_sheet walks the text line by line, trying an upper-cased
 * copy against LineScanner while taking file names from the original line. A track is held in
 * local state from its TRACK line and appended only at INDEX 01, so the order of lines decides
 * what is kept. The CueSheet queries at the end of this chain only read the finished lists.
 */
#include "cdrom/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "config/value_readers.h"
#include "util/number_reader.h"
#include "platform/dir_reader.h"
#include "platform/file_read.h"

namespace QuillmereV4 {
namespace fs = std::filesystem;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Maps byte for byte, so an offset found in the result is valid in the source line too. The cast
// to unsigned char is needed because toupper is undefined for negative char values other than EOF.
std::string upper_ascii(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool equal_ci(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A small scanf-like reader over one upper-cased line: every item skips leading white space,
// numbers saturate instead of overflowing.
class LineScanner {
public:
    // Keeps a reference, so the string must outlive the scanner.
    explicit LineScanner(const std::string &s) : s_(s) {}

    // Matches a prefix, not a whole word: "TRACK01 AUDIO" passes and leaves "01 AUDIO" to be read.
    bool keyword(const char *word) {
        skip_space();
        const size_t n = std::char_traits<char>::length(word);
        if (s_.compare(pos_, n, word) != 0) return false;
        pos_ += n;
        return true;
    }
    // Unlike the other items this skips no white space, so "00: 02:00" is accepted as a time but
    // "00 :02:00" is not.
    bool literal(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // scanf's %d: an optional sign and digits, held within 32 bits.
    bool integer(s64 &out) {
        skip_space();
        const NumRead<s32> r = num_read<s32>(std::string_view(s_).substr(pos_), kNumDecLeading);
        if (!r.is_number()) return false;
        pos_ += r.used;
        out = r.value;
        return true;
    }
    // Stops after max_len characters and leaves the rest of the word unread.
    bool word(std::string &out, size_t max_len) {
        skip_space();
        const size_t start = pos_;
        while (pos_ < s_.size() && !is_space(s_[pos_]) && pos_ - start < max_len) ++pos_;
        out = s_.substr(start, pos_ - start);
        return !out.empty();
    }
    // m:s:f as a sector count; negative parts or a count beyond 32 bits do not match.
    bool msf(u32 &out) {
        s64 m, s, f;
        if (!integer(m) || !literal(':') || !integer(s) || !literal(':') || !integer(f)) return false;
        if (m < 0 || s < 0 || f < 0) return false;
        // 75 sectors a second and 4500 a minute: 00:02:00 gives 2 * 75 = 150. The parts are not
        // held to 59 or 74, so 00:75:00 counts as 5625. Each part fits 32 bits, so the 64-bit sum
        // cannot overflow before the check below.
        const s64 total = m * 4500 + s * 75 + f;
        if (total > 0xFFFFFFFFll) return false;
        out = static_cast<u32>(total);
        return true;
    }

private:
    void skip_space() {
        while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
    }
    const std::string &s_;
    size_t pos_ = 0;
};

// First white-space separated word of line at or after pos; npos start when there is none.
std::string next_word(const std::string &line, size_t pos, size_t *word_start) {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    size_t end = pos;
    while (end < line.size() && !is_space(line[end])) ++end;
    if (word_start) *word_start = pos;
    return line.substr(pos, end - pos);
}

// Audio is 2352 whatever the mode word says. Otherwise the number after the slash counts:
// MODE1/2048 gives 2048. Without a slash, or with a size other than the three listed, the result
// is 0, meaning not known.
u32 declared_sector_size(const std::string &mode_word, bool audio) {
    if (audio) return 2352;
    const size_t slash = mode_word.find('/');
    if (slash == std::string::npos) return 0;
    const NumRead<u32> v =
        num_read<u32>(std::string_view(mode_word).substr(slash + 1), NumRule{.text = NumText::leading, .sign = false});
    return v.ok() && (v.value == 2048 || v.value == 2336 || v.value == 2352) ? v.value : 0;
}

}  // namespace

// Going through u8string makes the path read the bytes as UTF-8 instead of the platform's narrow
// encoding.
fs::path path_from_utf8(const std::string &text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const fs::path &path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

// The extension must include its dot, as path::extension() returns it.
bool path_has_extension_ci(const fs::path &path, const std::string &extension) {
    return equal_ci(path_to_utf8(path.extension()), extension);
}

// An exact match wins at once; only then is the folder searched without regard to case. Just the
// last component is matched that way, so folder names must exist as written. When nothing fits,
// the unmatched candidate comes back, and the caller has to test whether it exists.
fs::path resolve_cue_relative_file(const fs::path &directory, const std::string &name) {
    std::string written = name;
    std::replace(written.begin(), written.end(), '\\', '/');
    const fs::path as_path = path_from_utf8(written);
    const fs::path candidate = host_path_is_absolute(as_path) ? as_path : directory / as_path;

    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
    const fs::path parent = candidate.parent_path();
    if (!fs::is_directory(parent.empty() ? fs::path(".") : parent, ec)) return candidate;

    const std::string wanted = path_to_utf8(candidate.filename());
    // Listing order depends on the file system; take the first by name instead. A listing that
    // cannot be read, memory for it included, leaves the candidate.
    std::vector<fs::path> entries;
    if (!platform_sorted_listing(parent.empty() ? fs::path(".") : parent, entries, ec)) return candidate;
    for (const fs::path &found : entries)
        if (equal_ci(path_to_utf8(found.filename()), wanted)) return parent.empty() ? found.filename() : found;
    return candidate;
}

// The empty test is needed because all_of is true for an empty list. Tracks are not looked at, so
// a sheet with files but no tracks passes.
bool CueSheet::usable() const {
    if (!parsed || files.empty()) return false;
    return std::all_of(files.begin(), files.end(), [](const CueFileRef &f) { return f.binary && f.exists; });
}

bool CueSheet::has_non_binary_file() const {
    return std::any_of(files.begin(), files.end(), [](const CueFileRef &f) { return !f.binary; });
}

// 0 also stands for no data track, so it does not prove that file 0 holds data or even exists.
u64 CueSheet::data_file_index() const {
    for (const CueTrackRef &t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

CueSheet parse_cue_sheet(const fs::path &sheet_path) {
    CueSheet sheet;
    // Read whole as a file, at most kCueSheetMaxBytes: a FIFO, a folder or a device named .cue
    // (also one in the folder an image's owner is looked for in) is refused at once, never waited
    // on or read without end, and counts as a sheet that cannot be read.
    std::string text;
    try {
        if (!platform_read_file(sheet_path, kCueSheetMaxBytes, text)) return sheet;
    } catch (const std::bad_alloc &) {
        return sheet;
    }
    sheet.parsed = true;
    const fs::path base = sheet_path.parent_path();

    // pending is the number of the track still waiting for its INDEX 01, and committed that of the
    // track just appended, which a POSTGAP may still change; -1 means none.
    s32 pending = -1;
    s32 committed = -1;
    bool pending_audio = false;
    u32 pending_size = 0;
    u32 index00 = 0;
    bool index00_seen = false;
    u32 pregap = 0;
    auto reset_track_state = [&] {
        committed = -1;
        index00 = 0;
        index00_seen = false;
        pregap = 0;
    };

    std::string line;
    u64 line_number = 0;
    for (size_t at = 0; at < text.size(); ++line_number) {
        // find gives npos on a last line without a newline; the minimum turns that into the end of
        // the text, and the step past it ends the loop.
        const size_t end = std::min(text.find('\n', at), text.size());
        line.assign(text, at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string upper = upper_ascii(line);

        const size_t file_kw = upper.find("FILE");
        if (file_kw != std::string::npos) {
            // Any line holding the letters FILE is a FILE line, whatever stands before them.
            size_t pos = file_kw + 4;
            size_t p = pos;
            while (p < line.size() && is_space(line[p])) ++p;
            std::string name;
            bool keep = false;
            size_t name_begin = 0;
            if (p < line.size() && line[p] == '"') {
                const size_t close = line.find('"', p + 1);
                if (close != std::string::npos && close > p + 1) {
                    name = line.substr(p + 1, close - p - 1);
                    name_begin = p;
                    pos = close + 1;
                    keep = true;
                }
            } else {
                name = next_word(line, pos, &name_begin);
                if (!name.empty()) {
                    pos = name_begin + name.size();
                    keep = true;
                }
            }
            if (keep) {
                CueFileRef ref;
                ref.name = name;
                ref.line = line_number;
                ref.name_begin = name_begin;
                // The range from name_begin to name_end includes the quotes: in FILE "a.bin"
                // BINARY it runs from 5 to 12, while name holds only a.bin.
                ref.name_end = pos;
                ref.binary = upper_ascii(next_word(line, pos, nullptr)) == "BINARY";
                ref.resolved = resolve_cue_relative_file(base, name);
                std::error_code ec;
                ref.exists = fs::exists(ref.resolved, ec) && !fs::is_directory(ref.resolved, ec);
                sheet.files.push_back(std::move(ref));
            }
            // Even a FILE line without a usable name drops a track still waiting for INDEX 01; a
            // later INDEX is ignored until the next TRACK.
            pending = -1;
            reset_track_state();
            continue;
        }

        s64 number = 0;
        std::string mode;
        u32 value = 0;
        // Each attempt builds a fresh scanner, so a failed match never leaves the next one
        // starting mid-line.
        if (LineScanner sc(upper); sc.keyword("TRACK") && sc.integer(number) && sc.word(mode, 31)) {
            pending = static_cast<s32>(number);
            pending_audio = mode.find("AUDIO") != std::string::npos;
            pending_size = declared_sector_size(mode, pending_audio);
            reset_track_state();
        } else if (LineScanner sc(upper); sc.keyword("PREGAP") && sc.msf(value)) {
            if (pending > 0) pregap = value;
        } else if (LineScanner sc(upper); sc.keyword("POSTGAP") && sc.msf(value)) {
            if (committed != -1 && !sheet.tracks.empty() && sheet.tracks.back().number == committed)
                sheet.tracks.back().postgap = value;
        } else if (LineScanner sc(upper); sc.keyword("INDEX") && sc.integer(number) && sc.msf(value)) {
            // Also covers indexes after INDEX 01, where pending is already -1, so a repeated INDEX
            // 01 adds no second track. The files test keeps size() - 1 below from wrapping.
            if (pending <= 0 || sheet.files.empty()) continue;
            if (number == 0) {
                index00 = value;
                index00_seen = true;
            } else if (number == 1) {
                CueTrackRef t;
                t.number = pending;
                t.audio = pending_audio;
                t.file_index = sheet.files.size() - 1;
                t.index01 = value;
                t.index00 = index00;
                // Tells an INDEX 00 at 00:00:00 from a missing one, as index00 is 0 in both cases.
                t.has_index00 = index00_seen;
                t.pregap = pregap;
                t.sector_size = pending_size;
                sheet.tracks.push_back(t);
                committed = pending;
                pending = -1;
            }
        }
    }
    return sheet;
}

}  // namespace QuillmereV4
