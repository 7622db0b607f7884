// The caches whose files the program loads (overlay shards, BIOS modules, derived discs): a
// library is mapped, and a file a child reads by its path handed to it, only from a file and a
// folder that the player or root owns and no one else may write, whatever else is wrong with
// it; the folders and files made for them are the player's alone whatever the umask, the
// builder the program starts included.
#include "platform/file_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_publish.h"
#include "platform/process.h"
#include "platform/shared_library.h"
#include "planted_files.h"
#include "support.h"

namespace fs = std::filesystem;
using qmtest::mode_of;

// Each way another user of the machine could have put a library in the cache or changed it is
// refused, with its reason, before the file is read or judged damaged (a damaged shard is
// removed; a planted one is not the program's to remove), and the file stays as it was. Runs as
// root here: another owner is given with chown, and a group that is not the user's own (the
// group of nobody, shared by system users) with chown too.
TEST(PlatformFileTrust, ALibraryIsMappedOnlyFromAFileAndFolderOfThePlayersOwn) {
    const uid_t other = 65534;
    const gid_t shared_group = 65534;
    struct Case {
        const char *what;
        mode_t folder_mode, file_mode;
        bool folder_other, file_other;
        const char *why;  // after the folder's path, for a folder's reason
        bool shared = false;  // folder and file in a group not the user's own
    };
    const Case cases[] = {
        {"the player's file in the player's folder", 0755, 0644, false, false, nullptr},
        {"a file a group not yours may write", 0700, 0664, false, false,
         "is writable by its group or by others (mode 0664)", true},
        {"a file others may write", 0700, 0602, false, false, "is writable by its group or by others (mode 0602)"},
        {"a file another user owns", 0700, 0600, false, true, "is owned by user 65534, neither you nor root"},
        {"a folder a group not yours may write", 0770, 0600, false, false,
         ", which is writable by its group or by others (mode 0770)", true},
        {"a folder anyone may write", 0777, 0600, false, false,
         ", which is writable by its group or by others (mode 0777)"},
        {"a sticky folder anyone may write", 01777, 0600, false, false,
         ", which is writable by its group or by others (mode 1777)"},
        {"a folder another user owns", 0755, 0600, true, false, ", which is owned by user 65534, neither you nor root"},
    };
    ASSERT_NE(::getegid(), shared_group);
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
        if (c.shared) {
            ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), shared_group), 0);
            ASSERT_EQ(::chown(lib.c_str(), static_cast<uid_t>(-1), shared_group), 0);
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

namespace {

// The users and groups of a machine where each user has a group of their own (as Debian makes
// them, and the umask 002 then leaves files and folders open to that group), and the groups
// that only look like one.
constexpr char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "ada:x:4201:4201::/:/bin/sh\n"  // her own group, no member listed
    "bea:x:4202:4202::/:/bin/sh\n"  // her own group, listing her alone
    "cal:x:4203:4203::/:/bin/sh\n"  // a group of his name that lists dan too
    "dan:x:4204:4220::/:/bin/sh\n"
    "eve:x:4205:4205::/:/bin/sh\n"  // a group of her name that is fay's primary group too
    "fay:x:4206:4205::/:/bin/sh\n"
    "gus:x:4207:4207::/:/bin/sh\n";  // a primary group of another name
constexpr char kGroup[] =
    "root:x:0:\n"
    "ada:x:4201:\n"
    "bea:x:4202:bea\n"
    "cal:x:4203:cal,dan\n"
    "eve:x:4205:\n"
    "builds:x:4207:\n"
    "crew:x:4220:ada,dan\n";

struct GroupCase {
    const char *what;
    uid_t user;
    gid_t group;       // of the folder and the file
    mode_t folder_mode, file_mode;
    const char *why;  // null when trusted; after the folder's path for a folder's reason
};

const GroupCase kGroupCases[] = {
    {"a folder her own group may write", 4201, 4201, 0770, 0600, nullptr},
    {"a folder and a file her own group may write (the umask 002)", 4201, 4201, 0775, 0664, nullptr},
    {"a folder others may write too", 4201, 4201, 0773, 0600, ", which is writable by its group or by others (mode 0773)"},
    {"a file others may write too", 4201, 4201, 0700, 0666, "is writable by its group or by others (mode 0666)"},
    {"a folder a shared group she is in may write", 4201, 4220, 0770, 0600,
     ", which is writable by its group or by others (mode 0770)"},
    {"a file a shared group she is in may write", 4201, 4220, 0700, 0660, "is writable by its group or by others (mode 0660)"},
    {"her own group listing her alone", 4202, 4202, 0770, 0660, nullptr},
    {"a group of his name listing another member", 4203, 4203, 0770, 0600,
     ", which is writable by its group or by others (mode 0770)"},
    {"a group of her name that is another user's primary group", 4205, 4205, 0770, 0600,
     ", which is writable by its group or by others (mode 0770)"},
    {"his primary group under another name", 4207, 4207, 0770, 0600,
     ", which is writable by its group or by others (mode 0770)"},
};

// In a child with the lists above: each case judged as its user, its mismatches on stderr, their
// count the exit status.
int judge_group_cases(const fs::path &top) {
    const fs::path passwd = top / "passwd", group = top / "group";
    std::ofstream(passwd) << kPasswd;
    std::ofstream(group) << kGroup;
    if (!qmtest::use_user_lists(passwd.c_str(), group.c_str())) {
        std::fprintf(stderr, "cannot put the test's user lists in place: %s\n", std::strerror(errno));
        return 100;
    }
    ::chmod(top.c_str(), 0755);
    int wrong = 0;
    int n = 0;
    for (const GroupCase &c : kGroupCases) {
        const fs::path folder = top / ("case" + std::to_string(++n)), lib = folder / "00010000_00000001_00000002.so";
        fs::create_directory(folder);
        std::ofstream(lib) << "x";
        if (::chown(folder.c_str(), c.user, c.group) != 0 || ::chown(lib.c_str(), c.user, c.group) != 0 ||
            ::chmod(folder.c_str(), c.folder_mode) != 0 || ::chmod(lib.c_str(), c.file_mode) != 0 ||
            ::seteuid(c.user) != 0) {
            std::fprintf(stderr, "%s: cannot set up: %s\n", c.what, std::strerror(errno));
            return 100;
        }
        const int fd = ::open(lib.c_str(), O_RDONLY | O_CLOEXEC);
        std::string why;
        const bool got = fd >= 0 && platform_loaded_file_trusted(fd, lib, &why);
        const bool bare = fd >= 0 && platform_loaded_file_trusted(fd, lib.c_str(), nullptr);
        const bool folder_got = platform_folder_trusted(folder.c_str(), nullptr);
        if (fd >= 0) ::close(fd);
        if (::seteuid(0) != 0) return 100;
        const std::string want =
            !c.why ? "" : c.why[0] == ',' ? "is in the folder " + folder.string() + c.why : std::string(c.why);
        const bool want_folder = !c.why || c.why[0] != ',';
        if (got != !c.why || bare != got || folder_got != want_folder || (c.why && why != want)) {
            std::fprintf(stderr, "%s: %s%s%s (want %s)\n", c.what, got ? "trusted" : "refused: it ", why.c_str(),
                         bare != got ? ", the C string form answers otherwise" : "",
                         c.why ? want.c_str() : "trusted");
            ++wrong;
        }
    }
    return wrong;
}

}  // namespace

// A file or folder its group may write is trusted when that group is the user's own private
// group, as a system that gives each user a group of their own makes them under the umask 002
// (the program's folder 0775, an environment file 0664): the user's primary group, of their
// name, with no other member. A group with another member (listed, or as their primary group),
// a shared group the user is in, and a primary group of another name are not; and others may
// never write. Judged in a child with user lists of its own, as each case's user.
TEST(PlatformFileTrust, AFileOrFolderItsGroupMayWriteIsTrustedOnlyInTheUsersOwnGroup) {
    std::string cannot;
    if (!qmtest::can_write_user_lists(&cannot)) GTEST_SKIP() << cannot << " (the test needs users and groups of its own)";
    if (::geteuid() != 0) GTEST_SKIP() << "the test needs root to give files to its users";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qmtest::TempDir dir;
    // The child ends without unwinding: it removes what it made itself.
    EXPECT_EXIT(
        {
            const int wrong = judge_group_cases(dir.path());
            std::error_code ec;
            fs::remove_all(dir.path(), ec);
            ::_exit(wrong);
        },
        testing::ExitedWithCode(0), "");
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
// keeps its mode, unless the cache's own folders made open by an older version are tightened), a
// file published into it is 0600 even where a file open to all stood, a file a child left there
// becomes 0600, and the builder the program starts makes its files and folders its user's alone.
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

    // The folders of a cache an older version left open to others' writes are the player's again,
    // from the cache's root down, each named in one line: what lies above the root, a folder no
    // one else may write, one another user owns and a link (and the folder it names) are left.
    {
        const fs::path program = dir.path() / "program", root = program / "cache", game = root / "SLXQ-07731",
                       tier = game / "gcc", theirs = tier / "theirs", elsewhere = dir.path() / "elsewhere";
        fs::create_directories(theirs);
        fs::create_directory(elsewhere);
        fs::create_directory_symlink(elsewhere, tier / "link");
        const std::pair<fs::path, mode_t> before[] = {{program, 0777}, {root, 0777},  {game, 0775},
                                                      {tier, 0755},    {theirs, 0777}, {elsewhere, 0777}};
        for (const auto &[p, mode] : before) ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
        ASSERT_EQ(::chown(theirs.c_str(), qmtest::kPlanterUid, qmtest::kPlanterUid), 0);
        testing::internal::CaptureStderr();
        platform_tighten_cache_folders(root.c_str(), (theirs / "not there").c_str());
        platform_tighten_cache_folders(root.c_str(), (tier / "link" / "not there").c_str());
        platform_tighten_cache_folders(root.c_str(), (program / "beside the cache").c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  qmtest::tightened_line(root) + qmtest::tightened_line(game, "0775"));
        const std::pair<fs::path, mode_t> after[] = {{program, 0777}, {root, 0700},  {game, 0700},
                                                     {tier, 0755},    {theirs, 0777}, {elsewhere, 0777}};
        for (const auto &[p, mode] : after) EXPECT_EQ(mode_of(p), mode) << p;
        testing::internal::CaptureStderr();
        platform_tighten_cache_folders(root.c_str(), theirs.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said once: they are the player's now";

        // A folder named from the environment (XDG_DATA_HOME) starts no line of its own.
        const fs::path odd = dir.path() / "data\nKESTRIX_DISPLAY renderer=forged" / "cache";
        fs::create_directories(odd);
        ASSERT_EQ(::chmod(odd.c_str(), 0777), 0);
        testing::internal::CaptureStderr();
        platform_tighten_cache_folders(odd.c_str(), odd.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "quillmere: cache folder " + (dir.path() / "data\\nKESTRIX_DISPLAY renderer=forged").string() +
                      "/cache made 0700: it was writable by its group or by others (mode 0777)\n");
    }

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
