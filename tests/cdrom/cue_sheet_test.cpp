// CUE sheet parsing: the table runs tiny sheets written here through the parser.
#include <gtest/gtest.h>

#include <functional>

#include "alloc_failure.h"
#include "cdrom/cue_sheet.h"
#include "disc/disc_builder.h"
#include "support.h"

namespace {
namespace fs = std::filesystem;
using QuillmereV4::CueSheet;

// One row of the table. The sheet's text and its companion files go into a folder of their own,
// and check receives that folder because resolved paths can only be compared against it.
struct CueCase {
    const char *name;
    const char *text;
    std::vector<const char *> present;  // files created beside the sheet
    // An ASSERT that fails in here leaves only this callback, so the remaining rows still run. The
    // size assertions come first because the lines after them index the vectors.
    std::function<void(const CueSheet &, const fs::path &dir)> check;
};

// Each row isolates one parsing rule. Rows with an empty file list leave the named BIN missing on
// purpose: tracks and positions must still come out, since parsing doesn't depend on the files
// being there.
TEST(CueSheet, ParsesLinesAsWritten) {
    const std::vector<CueCase> cases = {
        {"quoted name with spaces", "FILE \"Game (Track 1).bin\" BINARY\n", {"Game (Track 1).bin"},
         [](const CueSheet &s, const fs::path &) {
             ASSERT_EQ(s.files.size(), 1u);
             EXPECT_EQ(s.files[0].name, "Game (Track 1).bin");
             EXPECT_TRUE(s.files[0].binary);
             EXPECT_TRUE(s.files[0].exists);
             // Usable with no TRACK line at all: a binary file that exists is enough here.
             EXPECT_TRUE(s.usable());
         }},
        {"unquoted name", "FILE game.bin BINARY\r\n", {},
         [](const CueSheet &s, const fs::path &) {
             ASSERT_EQ(s.files.size(), 1u);
             EXPECT_EQ(s.files[0].name, "game.bin");
             EXPECT_TRUE(s.files[0].binary);
             EXPECT_FALSE(s.files[0].exists);
             // The only difference that matters from the row above is the missing file, which
             // makes the sheet unusable though its FILE line was understood.
             EXPECT_FALSE(s.usable());
         }},
        {"all lower case", "file \"game.bin\" binary\n  track 01 mode2/2352\n    index 01 00:00:00\n", {"game.bin"},
         [](const CueSheet &s, const fs::path &) {
             ASSERT_EQ(s.files.size(), 1u);
             EXPECT_TRUE(s.files[0].binary);
             ASSERT_EQ(s.tracks.size(), 1u);
             EXPECT_EQ(s.tracks[0].sector_size, 2352u);
             // MM:SS:FF positions become frame counts at 75 frames per second, so 00:00:00 is 0.
             EXPECT_EQ(s.tracks[0].index01, 0u);
         }},
        {"WAVE file", "FILE \"track02.wav\" WAVE\n", {"track02.wav"},
         [](const CueSheet &s, const fs::path &) {
             ASSERT_EQ(s.files.size(), 1u);
             EXPECT_FALSE(s.files[0].binary);
             // The file is on disk, so it is the WAVE type alone that makes the sheet unusable.
             EXPECT_FALSE(s.usable());
             EXPECT_TRUE(s.has_non_binary_file());
         }},
        {"empty quoted name resets the track", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nFILE \"\" BINARY\nINDEX 01 00:00:00\n", {},
         [](const CueSheet &s, const fs::path &) {
             // The nameless line adds no file, yet it ends track 01 before its INDEX 01, which
             // then has no track to complete.
             EXPECT_EQ(s.files.size(), 1u);
             EXPECT_TRUE(s.tracks.empty());
         }},
        {"lone quote resets the track", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nFILE \"lonely.bin BINARY\nINDEX 01 00:00:00\n", {},
         [](const CueSheet &s, const fs::path &) {
             EXPECT_EQ(s.files.size(), 1u);
             EXPECT_TRUE(s.tracks.empty());
         }},
        {"TITLE PROFILE counts as a FILE line", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nTITLE \"PROFILE\"\nINDEX 01 00:00:00\n", {},
         [](const CueSheet &s, const fs::path &) {
             // The letters FILE inside PROFILE are enough: the title adds no file but still
             // discards the open track.
             EXPECT_EQ(s.files.size(), 1u);
             EXPECT_TRUE(s.tracks.empty());
         }},
        {"mode words",
         "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 MODE2/2324\nINDEX 01 00:01:00\n"
         "TRACK 03 CDG\nINDEX 01 00:02:00\nTRACK 04 MODE2/2336\nINDEX 01 00:03:00\n",
         {},
         [](const CueSheet &s, const fs::path &) {
             ASSERT_EQ(s.tracks.size(), 4u);
             EXPECT_EQ(s.tracks[0].sector_size, 2048u);
             // A mode word without a supported size gives 0 rather than dropping the track, so
             // sector_size must be checked before dividing by it.
             EXPECT_EQ(s.tracks[1].sector_size, 0u);
             EXPECT_EQ(s.tracks[2].sector_size, 0u);
             EXPECT_EQ(s.tracks[3].sector_size, 2336u);
             // 00:03:00 is 3 * 75 = 225 frames.
             EXPECT_EQ(s.tracks[3].index01, 225u);
         }},
        {"PREGAP of an audio track", "FILE a.bin BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n", {},
         [](const CueSheet &s, const fs::path &) {
             ASSERT_EQ(s.tracks.size(), 1u);
             EXPECT_EQ(s.tracks[0].number, 2);
             EXPECT_TRUE(s.tracks[0].audio);
             // The PREGAP is a length, 2 * 75 = 150 frames, and is kept apart from index01.
             EXPECT_EQ(s.tracks[0].pregap, 150u);
             EXPECT_EQ(s.tracks[0].sector_size, 2352u);
         }},
        {"INDEX 00 then INDEX 01", "FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 03:00:00\nINDEX 01 03:02:00\n", {},
         [](const CueSheet &s, const fs::path &) {
             ASSERT_EQ(s.tracks.size(), 1u);
             EXPECT_TRUE(s.tracks[0].has_index00);
             // Minutes count too: 3 * 60 * 75 = 13500, and INDEX 01 lies two seconds later at
             // 13500 + 150 = 13650.
             EXPECT_EQ(s.tracks[0].index00, 13500u);
             EXPECT_EQ(s.tracks[0].index01, 13650u);
         }},
        {"POSTGAP counts only after INDEX 01; a track without INDEX 01 is dropped",
         "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nPOSTGAP 00:01:00\nINDEX 01 00:00:00\nPOSTGAP 00:02:00\n"
         "TRACK 02 AUDIO\nINDEX 00 00:09:00\n",
         {},
         [](const CueSheet &s, const fs::path &) {
             ASSERT_EQ(s.tracks.size(), 1u);
             // The first POSTGAP would have given 75; it precedes INDEX 01 and is ignored, so the
             // value is the second one's 2 * 75 = 150.
             EXPECT_EQ(s.tracks[0].postgap, 150u);
         }},
        {"INDEX before any FILE", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE a.bin BINARY\n", {},
         [](const CueSheet &s, const fs::path &) {
             // The FILE line that comes afterwards doesn't bring the earlier track back.
             EXPECT_EQ(s.files.size(), 1u);
             EXPECT_TRUE(s.tracks.empty());
         }},
        {"name resolved ignoring case", "FILE \"GAME.BIN\" BINARY\n", {"game.bin"},
         [](const CueSheet &s, const fs::path &dir) {
             ASSERT_EQ(s.files.size(), 1u);
             // The resolved path carries the spelling found on disk, not the sheet's capitals.
             EXPECT_EQ(s.files[0].resolved, dir / "game.bin");
             EXPECT_TRUE(s.files[0].exists);
         }},
        {"backslash separators", "FILE \"disc\\track01.bin\" BINARY\n", {"disc/track01.bin"},
         [](const CueSheet &s, const fs::path &dir) {
             ASSERT_EQ(s.files.size(), 1u);
             EXPECT_EQ(s.files[0].resolved, dir / "disc/track01.bin");
             EXPECT_TRUE(s.files[0].exists);
         }},
        {"data file after an audio file",
         "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n", {},
         [](const CueSheet &s, const fs::path &) {
             ASSERT_EQ(s.tracks.size(), 2u);
             EXPECT_EQ(s.tracks[1].file_index, 1u);
             // The answer is the file that holds the data track, not simply the first file: file 0
             // has only audio, so the index is 1.
             EXPECT_EQ(s.data_file_index(), 1u);
         }},
    };
    for (const CueCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so that a game.bin made for one can't satisfy another that
        // expects it to be missing.
        qmtest::TempDir dir;
        for (const char *f : c.present) qmdisc::write_text(dir.path() / f, "x");
        qmdisc::write_text(dir.path() / "sheet.cue", c.text);
        const CueSheet sheet = QuillmereV4::parse_cue_sheet(dir.path() / "sheet.cue");
        // Holds for every row, including those that end without tracks or with missing files:
        // parsed says nothing about whether the sheet can be used.
        EXPECT_TRUE(sheet.parsed);
        c.check(sheet, dir.path());
    }
}

TEST(CueSheet, MissingSheetIsNotParsed) {
    qmtest::TempDir dir;
    const CueSheet sheet = QuillmereV4::parse_cue_sheet(dir.path() / "absent.cue");
    EXPECT_FALSE(sheet.parsed);
    EXPECT_FALSE(sheet.usable());
    // 0 is also the answer when there are no files, so it must not be used as an index without
    // checking the file list.
    EXPECT_EQ(sheet.data_file_index(), 0u);
}

TEST(CueSheet, ExtensionComparisonIgnoresCase) {
    struct {
        const char *path, *ext;
        bool expected;
    } cases[] = {{"disc.CUE", ".cue", true}, {"disc.cue.bin", ".cue", false}, {"dir.cue/disc", ".cue", false},
                 {"noext", "", true}, {"disc.ChD", ".chd", true}};
    for (const auto &c : cases)
        EXPECT_EQ(QuillmereV4::path_has_extension_ci(c.path, c.ext), c.expected) << c.path;
}

// Every allocation of a case-insensitive look-up fails in turn. A folder whose listing runs out
// of memory leaves the name as written, as one that cannot be read, and never ends the process
// (the standard directory iterator does when an entry's path cannot be allocated); memory
// failing outside the listing may throw std::bad_alloc to the caller.
TEST(CueSheet, AListingOutOfMemoryLeavesTheNameAsWritten) {
    const struct {
        const char *what;
        bool beside_sheet;  // else the sheet's folder is the current one (an empty directory)
    } cases[] = {{"beside the sheet", true}, {"in the current folder", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The second case enters the temporary folder, so that the empty path used below refers to
        // it.
        qmtest::TempDir dir(/*enter=*/!c.beside_sheet);
        qmdisc::write_text(dir.path() / "game.bin", "x");
        const fs::path folder = c.beside_sheet ? dir.path() : fs::path();
        // With the empty folder both are bare relative names. They differ only in case, which
        // tells a successful listing from one that gave up.
        const fs::path found = folder / "game.bin", written = folder / "GAME.BIN";
        qmtest::alloc_fail_answers([&] { return QuillmereV4::resolve_cue_relative_file(folder, "GAME.BIN"); },
                                   found, written);
    }
}

}  // namespace
