// The allocation-free folder reader: every entry but "." and "..", each with its kind (links
// settled on request), and the error of a folder that cannot be opened.
#include "platform/dir_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <string>

#include "support.h"

namespace fs = std::filesystem;

TEST(PlatformDirReader, ListsEveryEntryWithItsKind) {
    qmtest::TempDir dir;
    const fs::path p = dir.path();
    std::ofstream(p / "file.bin") << "x";
    fs::create_directory(p / "folder");
    fs::create_symlink(p / "file.bin", p / "to_file");
    fs::create_directory_symlink(p / "folder", p / "to_folder");
    // The target "gone" is never made; a symlink can be created without one, which gives the link
    // that cannot be settled.
    fs::create_symlink(p / "gone", p / "dangling");
    ASSERT_EQ(mkfifo((p / "pipe").c_str(), 0600), 0);

    // Folder order is unspecified, so entries are gathered by name before they are compared.
    std::map<std::string, PlatformEntryKind> seen;
    PlatformDirReader reader(p.c_str());
    ASSERT_TRUE(reader.is_open());
    PlatformDirEntry e;
    while (reader.next(e)) {
        // The recorded kind is the entry's own; the file says the same when the folder keeps none.
        EXPECT_EQ(platform_entry_kind((p / e.name).c_str(), PlatformEntryKind::unknown, false),
                  platform_entry_kind((p / e.name).c_str(), e.kind, false))
            << e.name;
        // With true, a link takes its target's kind: "to_file" is recorded as regular, not
        // symlink.
        seen[e.name] = platform_entry_kind((p / e.name).c_str(), e.kind, true);
    }
    // next() also returns false on a reader that failed, so the zero error tells a finished
    // listing from a broken one.
    EXPECT_EQ(reader.error(), 0);

    // The maps must match exactly, so "." or ".." turning up would fail too. "dangling" is unknown
    // because following it reaches nothing.
    const std::map<std::string, PlatformEntryKind> want = {
        {"file.bin", PlatformEntryKind::regular},  {"folder", PlatformEntryKind::directory},
        {"to_file", PlatformEntryKind::regular},   {"to_folder", PlatformEntryKind::directory},
        {"dangling", PlatformEntryKind::unknown},  {"pipe", PlatformEntryKind::other},
    };
    EXPECT_EQ(seen, want);
    // The same link that counted as a directory above stays a symlink when following is off.
    EXPECT_EQ(platform_entry_kind((p / "to_folder").c_str(), PlatformEntryKind::unknown, false),
              PlatformEntryKind::symlink);
}

TEST(PlatformDirReader, AFolderThatCannotBeOpenedSaysWhy) {
    qmtest::TempDir dir;
    std::ofstream(dir.path() / "plain") << "x";
    const struct {
        fs::path path;
        int error;
    } cases[] = {{dir.path() / "missing", ENOENT}, {dir.path() / "plain", ENOTDIR}};
    for (const auto &c : cases) {
        PlatformDirReader reader(c.path.c_str());
        EXPECT_FALSE(reader.is_open()) << c.path;
        EXPECT_EQ(reader.error(), c.error) << c.path;
        PlatformDirEntry e;
        // A reader that never opened yields no entries, so a plain while loop over it ends at
        // once.
        EXPECT_FALSE(reader.next(e));
    }
}
