// Disc path resolution: owner search for a given BIN, fallbacks for unusable sheets and the
// messages that explain the choice.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <tuple>

#include "alloc_failure.h"
#include "cdrom/disc_path.h"
#include "disc/disc_builder.h"
#include "odd_files.h"
#include "support.h"

namespace {
namespace fs = std::filesystem;
using QuillmereV4::resolve_disc_path;

const char *kThreeTrackSheet =
    "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "FILE \"game2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
    "FILE \"game3.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";

TEST(DiscPath, ResolvesTheImageToMount) {
    qmtest::TempDir tmp;
    struct Case {
        const char *name;
        std::map<std::string, std::string> files;  // name -> content
        const char *given;
        const char *mount;  // expected, relative to the case folder
        const char *data;
        bool via_cue, redirected, fell_back;
        std::string message;
        const char *dangling = nullptr;  // a link of this name to nothing: a file that cannot be read
    } cases[] = {
        {"three-track owner",
         {{"game.cue", kThreeTrackSheet}, {"game.bin", "x"}, {"game2.bin", "x"}, {"game3.bin", "x"}},
         "game.bin", "game.cue", "game.bin", true, true, false,
         "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 3 tracks (including CD audio) are available."},
        {"one-track owner",
         {{"game.cue", "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}, {"game.bin", "x"}},
         "game.bin", "game.cue", "game.bin", true, true, false, ""},
        {"owner of another name",
         {{"b.cue", "FILE \"track01.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"},
          {"a.cue", "FILE \"other.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"},
          {"other.bin", "x"}, {"track01.bin", "x"}},
         "track01.bin", "b.cue", "track01.bin", true, true, false, ""},
        {"unowned bin", {{"game.bin", "x"}, {"other.cue", "FILE \"x.bin\" BINARY\n"}}, "game.bin", "game.bin",
         "game.bin", false, false, false, ""},
        {"chd", {{"game.CHD", "x"}, {"game.cue", "FILE \"game.CHD\" BINARY\n"}}, "game.CHD", "game.CHD", "game.CHD",
         false, false, false, ""},
        {"iso owned",
         {{"game.cue", "FILE \"game.iso\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n"}, {"game.iso", "x"}},
         "game.iso", "game.cue", "game.iso", true, true, false, ""},
        {"usable sheet", {{"game.cue", kThreeTrackSheet}, {"game.bin", "x"}, {"game2.bin", "x"}, {"game3.bin", "x"}},
         "game.cue", "game.cue", "game.bin", true, false, false, ""},
        {"wave sheet falls back to its data file",
         {{"game.cue", "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                       "FILE \"game2.wav\" WAVE\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n"},
          {"game.bin", "x"}, {"game2.wav", "x"}},
         "game.cue", "game.bin", "game.bin", false, false, true,
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.bin\". CD "
         "audio tracks described by the cue will not be available."},
        {"missing file, image beside",
         {{"game.cue", "FILE \"lost.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}, {"game.img", "x"}},
         "game.cue", "game.img", "game.img", false, false, true,
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.img\". CD "
         "audio tracks described by the cue will not be available."},
        {"missing files, no fallback", {{"game.cue", kThreeTrackSheet}}, "game.cue", "game.cue", "game.cue", false, false,
         false,
         "The cue sheet \"game.cue\" references files that are not next to it: \"game.bin\", \"game2.bin\", "
         "\"game3.bin\"."},
        {"wave only, no fallback",
         {{"game.cue", "FILE \"game.wav\" WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"}, {"game.wav", "x"}}, "game.cue",
         "game.cue", "game.cue", false, false, false,
         "The cue sheet \"game.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted."},
        {"no FILE", {{"game.cue", "REM nothing\n"}}, "game.cue", "game.cue", "game.cue", false, false, false,
         "The cue sheet \"game.cue\" names no FILE."},
        {"sheet cannot be read", {}, "gone.cue", "gone.cue", "gone.cue", false, false, false,
         "The cue sheet \"gone.cue\" could not be read."},
        // A sheet that cannot be read: the data file beside it stands in, with the fallback's
        // one text.
        {"unreadable sheet, image beside", {{"game.bin", "x"}}, "game.cue", "game.bin", "game.bin", false, false, true,
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.bin\". CD "
         "audio tracks described by the cue will not be available.",
         "game.cue"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = tmp.path() / std::to_string(n++);
        fs::create_directories(dir);
        for (const auto &[name, content] : c.files) qmdisc::write_text(dir / name, content);
        if (c.dangling) fs::create_symlink(dir / "nowhere", dir / c.dangling);
        const auto r = resolve_disc_path(dir / c.given);
        EXPECT_EQ(r.requested, dir / c.given);
        EXPECT_EQ(r.mount_path, dir / c.mount);
        EXPECT_EQ(r.data_path, dir / c.data);
        EXPECT_EQ(r.via_cue, c.via_cue);
        EXPECT_EQ(r.redirected, c.redirected);
        EXPECT_EQ(r.fell_back, c.fell_back);
        EXPECT_EQ(r.message, c.message);
    }
}

// A sheet that is not a file (given, or in the folder an image's owner is looked for in) is read
// as a sheet that cannot be: at once, never waited on (a FIFO) or read without end (a link to
// /dev/zero). An image given alone with such a sheet beside it is mounted as it is; such a sheet
// given itself falls back to the image of its name. Each resolution runs in a child with a
// deadline.
TEST(DiscPath, SheetsThatAreNotFilesAreNotWaitedOn) {
    int n = 0;
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        qmtest::TempDir tmp;
        const fs::path dir = tmp.path() / ("case" + std::to_string(n++));
        fs::create_directories(dir);
        qmdisc::write_text(dir / "game.iso", "x");
        qmdisc::write_text(dir / "other.bin", "x");
        odd.make(dir / "game.cue");
        odd.make(dir / "zz.cue");
        const qmtest::ChildResult r = qmtest::run_in_child(
            {},
            [&] {
                const auto alone = resolve_disc_path(dir / "game.iso");
                const auto other = resolve_disc_path(dir / "other.bin");
                const auto sheet = resolve_disc_path(dir / "zz.cue");
                const auto named = resolve_disc_path(dir / "game.cue");
                std::printf("%s|%s|%s|%s|%s\n", alone.mount_path.filename().c_str(),
                            other.mount_path.filename().c_str(), sheet.message.c_str(),
                            named.mount_path.filename().c_str(), named.fell_back ? "fell back" : "");
                return 0;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(r.output, "game.iso|other.bin|The cue sheet \"zz.cue\" could not be read.|game.iso|fell back\n");
    }
}

TEST(DiscPath, RelativePathBecomesAbsolute) {
    qmtest::TempDir tmp(true);
    qmdisc::write_text(tmp.path() / "game.bin", "x");
    const auto r = resolve_disc_path("game.bin");
    EXPECT_TRUE(r.requested.is_absolute());
    EXPECT_EQ(fs::canonical(r.requested), fs::canonical(tmp.path() / "game.bin"));
    EXPECT_EQ(r.mount_path, r.requested);
}

// Every allocation of a resolution that lists the folder fails in turn. A listing that runs out
// of memory finds nothing in the folder, as one that cannot be read: no owner for an image, no
// image of the sheet's name to fall back to. It never ends the process (the standard directory
// iterator does when an entry's path cannot be allocated); memory failing outside a listing
// may throw std::bad_alloc to the caller.
TEST(DiscPath, AListingOutOfMemoryFindsNothingInTheFolder) {
    // The mounted file's name, via_cue, redirected, fell_back and the message.
    using Answer = std::tuple<std::string, bool, bool, bool, std::string>;
    const struct {
        const char *what;
        std::map<std::string, std::string> files;
        const char *given;
        Answer whole, unlisted;
    } cases[] = {
        {"owner of another name",
         {{"disc.cue", "FILE \"track01.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}, {"track01.bin", "x"}},
         "track01.bin",
         {"disc.cue", true, true, false, ""},
         {"track01.bin", false, false, false, ""}},
        {"image of the sheet's name",
         {{"Game.cue", "FILE \"lost.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}, {"Game.BIN", "x"}},
         "Game.cue",
         {"Game.BIN", false, false, true,
          "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game.BIN\". CD "
          "audio tracks described by the cue will not be available."},
         {"Game.cue", false, false, false,
          "The cue sheet \"Game.cue\" references files that are not next to it: \"lost.bin\"."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::TempDir tmp;
        for (const auto &[name, content] : c.files) qmdisc::write_text(tmp.path() / name, content);
        const fs::path given = tmp.path() / c.given;
        qmtest::alloc_fail_answers(
            [&] {
                const auto r = resolve_disc_path(given);
                return Answer{r.mount_path.filename().string(), r.via_cue, r.redirected, r.fell_back, r.message};
            },
            c.whole, c.unlisted);
    }
}

}  // namespace
