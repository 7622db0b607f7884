// CUE sheets: the FILE and TRACK entries of a sheet with their INDEX, PREGAP and POSTGAP
// positions, read leniently (lines that are not understood are ignored).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "util/types.h"

namespace QuillmereV4 {

struct CueFileRef {
    std::string name;                // as written in the sheet
    std::filesystem::path resolved;  // the file found for it next to the sheet
    bool binary = false;             // type word "BINARY", any case
    bool exists = false;             // resolved exists and is not a directory
    u64 line = 0;                    // the sheet's line (counted from 0) that names it
    size_t name_begin = 0;           // where the name stands on that line, with its quotes
    size_t name_end = 0;             // (a carriage return ending the line not counted)
};

// Positions are sector counts from the start of the track's FILE.
struct CueTrackRef {
    s32 number = 0;
    bool audio = false;
    u64 file_index = 0;  // FILE entry in force when INDEX 01 was read
    u32 index01 = 0;
    u32 index00 = 0;
    bool has_index00 = false;
    u32 pregap = 0;   // sectors stored nowhere, before the track
    u32 postgap = 0;  // sectors stored nowhere, after the track
    u32 sector_size = 0;  // 2352 for audio; 2048/2336/2352 from the mode word; else 0
};

struct CueSheet {
    bool parsed = false;  // the sheet file could be opened
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;  // each added when its INDEX 01 is read

    // Read, at least one FILE, and every FILE binary and present.
    bool usable() const;
    // Some FILE is not BINARY.
    bool has_non_binary_file() const;
    // File index of the first data track that names an existing FILE entry; 0 when none.
    u64 data_file_index() const;
};

// The largest sheet read: ninety-nine tracks with every kind of line take a few kilobytes.
inline constexpr u64 kCueSheetMaxBytes = 1 << 20;

// A sheet that is not a regular file of at most kCueSheetMaxBytes, or cannot be read, is not
// parsed (parsed false, no entries).
CueSheet parse_cue_sheet(const std::filesystem::path &sheet);

// The file a sheet in directory means by name. Backslashes count as separators; when the
// exact path is missing, the last component is matched ignoring ASCII case (the folder's
// entries are compared in name order, so the choice is reproducible).
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path &directory, const std::string &name);

// The path's extension equals extension ignoring ASCII case (".cue", ".chd").
bool path_has_extension_ci(const std::filesystem::path &path, const std::string &extension);

// Narrow strings are UTF-8 on every host.
std::filesystem::path path_from_utf8(const std::string &text);
std::string path_to_utf8(const std::filesystem::path &path);

}  // namespace QuillmereV4
