// Where the program's written files live, judged as another user than the owner of the
// program's folder (root passes every permission check): the player's folder made 0700 with
// its missing parents, each path beside the program mapped into it and nothing else, settings
// read from the player's copy once there is one, and a line that says where files went or
// that nowhere could take them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/program_files.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// One line per answer: "<what> <path>".
void say(const char *what, const fs::path &p) { std::printf("%s %s\n", what, p.c_str()); }

}  // namespace

TEST(ProgramFiles, AFolderThePlayerCannotWriteSendsItsWrittenFilesToThePlayersFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "the test switches to another user, which only root can";
    qmtest::TempDir program;  // root's, mode 755
    qmtest::TempDir home;
    ASSERT_EQ(::chown(home.path().c_str(), qmtest::kOtherUser, qmtest::kOtherUser), 0);
    const fs::path p = program.path(), data = home.path() / "data", mine = data / "quillmere";
    std::ofstream(p / "beside.ini") << "shipped\n";

    const auto r = qmtest::run_in_child({{"XDG_DATA_HOME", data.string()}, {"HOME", "/nonexistent"}}, [&] {
        if (!qmtest::become_user(qmtest::kOtherUser)) return 2;
        const ProgramFilesPlace &place = platform_program_files_settle(p);
        std::printf("relocated %d\n", place.relocated ? 1 : 0);
        say("folder", place.written);
        for (const fs::path &in : {p / "settings.toml", p, p / "cache/x/../y", p / ".." / "elsewhere",
                                   fs::path(p.string() + "-sibling") / "card1.mcd", fs::path("relative.ini")})
            say("written", platform_written_place(in));
        say("read", platform_read_place(p / "beside.ini"));
        std::ofstream(mine / "beside.ini") << "mine\n";
        say("read", platform_read_place(p / "beside.ini"));
        fs::create_symlink("nowhere", mine / "link.ini");  // the player's, though it names nothing
        say("read", platform_read_place(p / "link.ini"));
        say("read", platform_read_place(p / "absent.ini"));
        std::printf("%s\n", platform_program_files_line(place).c_str());
        return 0;
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "relocated 1\nfolder " + mine.string() + "\nwritten " + (mine / "settings.toml").string() +
                            "\nwritten " + mine.string() + "\nwritten " + (mine / "cache/y").string() + "\nwritten " +
                            (p / ".." / "elsewhere").string() + "\nwritten " + p.string() +
                            "-sibling/card1.mcd\nwritten relative.ini\nread " + (p / "beside.ini").string() +
                            "\nread " + (mine / "beside.ini").string() + "\nread " + (mine / "link.ini").string() +
                            "\nread " + (p / "absent.ini").string() + "\nquillmere: the program's folder " +
                            p.string() + " cannot be written (Permission denied); the files it writes are kept in " +
                            mine.string() + "\n");
    // Made for the player alone, the missing folder above it too.
    for (const fs::path &made : {data, mine}) {
        struct stat st{};
        ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
        EXPECT_EQ(st.st_uid, qmtest::kOtherUser) << made;
    }
    EXPECT_FALSE(fs::exists(p / "settings.toml"));
}

// A relative XDG_DATA_HOME is passed over for HOME; with neither naming a folder the files stay
// beside the program (where saves then fail, each in its own words) and the line says why.
TEST(ProgramFiles, TheVariablesThatNameThePlayersFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "the test switches to another user, which only root can";
    qmtest::TempDir program;
    qmtest::TempDir home;
    ASSERT_EQ(::chown(home.path().c_str(), qmtest::kOtherUser, qmtest::kOtherUser), 0);
    const struct {
        const char *xdg;
        std::string home;
        std::string written;
        std::string line_end;
    } cases[] = {
        {"data", home.path().string(), (home.path() / ".local/share/quillmere").string(),
         "; the files it writes are kept in " + (home.path() / ".local/share/quillmere").string()},
        {"", "relative", program.path().string(),
         ", and neither XDG_DATA_HOME nor HOME names a folder of yours to keep them in; settings, memory cards, save "
         "states and caches cannot be kept this run"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written);
        const auto r = qmtest::run_in_child({{"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}}, [&] {
            if (!qmtest::become_user(qmtest::kOtherUser)) return 2;
            const ProgramFilesPlace &place = platform_program_files_settle(program.path());
            std::printf("%s\n%s\n", place.written.c_str(), platform_program_files_line(place).c_str());
            return 0;
        });
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output, c.written + "\nquillmere: the program's folder " + program.path().string() +
                                " cannot be written (Permission denied)" + c.line_end + "\n");
    }
}
