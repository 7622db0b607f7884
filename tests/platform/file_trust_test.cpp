// The caches whose files the program loads (overlay shards, BIOS modules, derived discs): a
// library is mapped, and a file a child reads by its path handed to it, only from a file and a
// folder that the player or root owns and no one else may write, whatever else is wrong with
// it; the folders and files made for them are the player's alone whatever the umask, the
// builder the program starts included.
#include "platform/file_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_publish.h"
#include "platform/process.h"
#include "platform/shared_library.h"
#include "planted_files.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path &p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace

// Each way another user of the machine could have put a library in the cache or changed it is
// refused, with its reason, before the file is read or judged damaged (a damaged shard is
// removed; a planted one is not the program's to remove), and the file stays as it was. Runs as
// root here: another owner is given with chown.
TEST(PlatformFileTrust, ALibraryIsMappedOnlyFromAFileAndFolderOfThePlayersOwn) {
    const uid_t other = 65534;
    struct Case {
        const char *what;
        mode_t folder_mode, file_mode;
        bool folder_other, file_other;
        const char *why;  // after the folder's path, for a folder's reason
    };
    const Case cases[] = {
        {"the player's file in the player's folder", 0755, 0644, false, false, nullptr},
        {"a file its group may write", 0700, 0664, false, false, "is writable by its group or by others (mode 0664)"},
        {"a file others may write", 0700, 0602, false, false, "is writable by its group or by others (mode 0602)"},
        {"a file another user owns", 0700, 0600, false, true, "is owned by user 65534, neither you nor root"},
        {"a folder anyone may write", 0777, 0600, false, false,
         ", which is writable by its group or by others (mode 0777)"},
        {"a sticky folder anyone may write", 01777, 0600, false, false,
         ", which is writable by its group or by others (mode 1777)"},
        {"a folder another user owns", 0755, 0600, true, false, ", which is owned by user 65534, neither you nor root"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::TempDir dir;
        const fs::path folder = dir.path() / "shards";
        fs::create_directory(folder);
        const fs::path lib = folder / "00010000_00000001_00000002.so";
        std::ofstream(lib) << "not an ELF object: the loader would judge it";
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        ASSERT_EQ(::chmod(lib.c_str(), c.file_mode), 0);
        if (c.folder_other) {
            ASSERT_EQ(::chown(folder.c_str(), other, other), 0);
        }
        if (c.file_other) {
            ASSERT_EQ(::chown(lib.c_str(), other, other), 0);
        }
        // A record the file does not match: a trusted file is damaged, an untrusted one is
        // refused as such before its bytes are looked at.
        PlatformLibraryRecord record;
        record.size = 1;
        std::string why, read_why;
        const PlatformLibraryCheck got = platform_library_check(lib, &record, 1 << 20, &why);
        // The file a child reads by its path is judged alike.
        EXPECT_EQ(platform_read_path_trusted(lib, &read_why), !c.why) << read_why;
        if (!c.why) {
            EXPECT_EQ(got, PlatformLibraryCheck::damaged) << why;
            EXPECT_EQ(platform_library_check(lib, nullptr, 1 << 20, &why), PlatformLibraryCheck::whole) << why;
            continue;
        }
        EXPECT_EQ(got, PlatformLibraryCheck::untrusted);
        const std::string want = c.why[0] == ',' ? "is in the folder " + folder.string() + c.why : std::string(c.why);
        EXPECT_EQ(why, want);
        EXPECT_EQ(read_why, want);
        EXPECT_TRUE(fs::is_regular_file(lib));
        // With the file gone, its folder alone decides.
        fs::remove(lib);
        EXPECT_EQ(platform_read_path_trusted(lib, &read_why), c.why[0] != ',') << read_why;
        if (c.why[0] == ',') {
            EXPECT_EQ(read_why, want);
        }
        ::chown(folder.c_str(), 0, 0);
        ::chmod(folder.c_str(), 0700);
    }
}

// A file a child reads by its path, as the builder reads the capture store: nothing there, even
// its folder, passes (no one else could have put anything there); what is there and is no file
// does not, a FIFO another user could feed above all.
TEST(PlatformFileTrust, APathAChildReadsIsJudgedForWhatStandsThere) {
    qmtest::TempDir dir;
    std::string why;
    EXPECT_TRUE(platform_read_path_trusted(dir.path() / "missing.json", &why)) << why;
    EXPECT_TRUE(platform_read_path_trusted(dir.path() / "no folder" / "missing.json", &why)) << why;
    const fs::path fifo = dir.path() / "store.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(platform_read_path_trusted(fifo, &why));
    EXPECT_EQ(why, "is a FIFO");
}

// Under the umask 0 of a shared session: the folders made for a cache are 0700 (one that is there
// keeps its mode), a file published into it is 0600 even where a file open to all stood, a file
// a child left there becomes 0600, and the builder the program starts makes its files and
// folders its user's alone.
TEST(PlatformFileTrust, CacheFoldersAndFilesAreThePlayersWhateverTheUmask) {
    qmtest::TempDir dir;
    const qmtest::ScopedUmask umask0(0);
    const fs::path there = dir.path() / "there";
    fs::create_directory(there);
    ASSERT_EQ(::chmod(there.c_str(), 0755), 0);
    const fs::path deep = there / "cache" / "bios" / "x64";
    std::error_code ec;
    ASSERT_TRUE(platform_make_private_folders(deep, ec)) << ec.message();
    EXPECT_EQ(mode_of(there), 0755u);
    for (const fs::path &p : {there / "cache", there / "cache" / "bios", deep}) EXPECT_EQ(mode_of(p), 0700u) << p;
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(platform_make_private_folders(dir.path() / "file" / "sub", ec));
    EXPECT_EQ(ec, std::errc::not_a_directory);

    const fs::path record = deep / "module.sum";
    std::ofstream(record) << "old";
    ASSERT_EQ(::chmod(record.c_str(), 0666), 0);
    ASSERT_TRUE(platform_publish_private_file(record.string(), {}, {"new\n"}));
    EXPECT_EQ(mode_of(record), 0600u);
    const fs::path named = deep / "named.cue";
    ASSERT_TRUE(platform_publish_private_file(named.string(), named.string() + ".tmp", {"FILE"}));
    EXPECT_EQ(mode_of(named), 0600u);

    const fs::path left = deep / "module.so";
    std::ofstream(left) << "x";
    EXPECT_EQ(mode_of(left), 0666u);
    ASSERT_TRUE(platform_make_file_private(left, ec)) << ec.message();
    EXPECT_EQ(mode_of(left), 0600u);

    for (const bool private_files : {false, true}) {
        SCOPED_TRACE(private_files ? "a builder of the cache" : "another child");
        const fs::path out = dir.path() / (private_files ? "private" : "shared");
        fs::create_directory(out);
        const std::string script = "mkdir '" + (out / "d").string() + "' && echo x > '" + (out / "f").string() + "'";
        int err = 0;
        const ChildStart child =
            platform_spawn_child("/bin/sh", {"sh", "-c", script}, {"PATH=/usr/bin:/bin"}, "", 0, &err, private_files);
        ASSERT_GT(child.pid, 0) << err;
        ::close(child.out_fd);
        EXPECT_EQ(platform_child_wait_group(child.pid), 0);
        EXPECT_EQ(mode_of(out / "d"), private_files ? 0700u : 0777u);
        EXPECT_EQ(mode_of(out / "f"), private_files ? 0600u : 0666u);
    }
}
