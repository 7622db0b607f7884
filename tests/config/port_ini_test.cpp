#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>

#include "alloc_failure.h"
#include "kill_at_each_call.h"
#include "config/port_ini.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"
#include "platform/program_files.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path &p, const std::string &text) {
    qmtest::write_file(p, std::vector<unsigned char>(text.begin(), text.end()));
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every variable the export may write, plus the switch that narrows it.
const char *const k_vars[] = {
    "PS1_KESTRIX_FILL_SCREEN", "PS1_KESTRIX_OUTPUT_ASPECT", "PS1_KESTRIX_WINDOW_WIDTH", "PS1_KESTRIX_WINDOW_HEIGHT",
    "PS1_KESTRIX_REFRESH_HZ",  "PSX_INTERNAL_RESOLUTION",   "PSX_AA_MODE",              "PSX_TEXTURE_FILTER",
    "PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",        "PSX_PGXP_COLOR",
    "PSX_TEXTURE_LOD",         "PSX_ANISO",                 "PSX_FMV_CHROMA",           "PSX_VSYNC",
    "PSX_BLOOM",               "PSX_POST_SHADER",
};

// Loads `ini` (none when null) and exports it in a child process whose environment holds
// exactly `preset` among the variables above; returns the child's view of the variables
// that are set, one "NAME=value" line each. The test process's own environment is never
// touched.
std::string export_in_child(const fs::path &file, const char *ini, const std::map<std::string, std::string> &preset) {
    if (ini) write_text(file, ini);
    const auto r = qmtest::run_in_child({}, [&] {
        for (const char *v : k_vars) unsetenv(v);
        unsetenv("PS1_KESTRIX_TEST_ORIGINAL");
        for (const auto &[k, v] : preset) setenv(k.c_str(), v.c_str(), 1);
        kestrix_port.load(file);
        kestrix_port_environment();
        for (const char *v : k_vars) {
            if (const char *value = platform_env_get(v)) std::printf("%s=%s\n", v, value);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    return r.output;
}

class PortIni : public testing::Test {
protected:
    fs::path file() const { return tmp_.path() / "kestrix-port.ini"; }
    KestrixPortConfig load(const std::string &text) {
        write_text(file(), text);
        KestrixPortConfig c;
        c.load(file());
        return c;
    }
    qmtest::TempDir tmp_;
};

}  // namespace

TEST_F(PortIni, LineRules) {
    const KestrixPortConfig c = load(
        "\xEF\xBB\xBF" "fill=1\n"
        "empty=\n"
        "=x\n"
        "#a=b\n"
        "[section]\n"
        "a=b=c\n"
        "spaced = v \n"
        "twice=1\n"
        "twice=2\r\n");
    // A byte-order mark (Windows editors write one) is no part of the first key.
    EXPECT_EQ(c.get("fill", "fb"), "1");
    EXPECT_EQ(c.values.count("\xEF\xBB\xBF" "fill"), 0u);
    EXPECT_EQ(c.get("empty", "fb"), "");
    EXPECT_EQ(c.number("empty", 9), 9);
    EXPECT_EQ(c.values.count(""), 0u);
    EXPECT_EQ(c.values.count("#a"), 0u);
    EXPECT_EQ(c.get("a", ""), "b=c");
    EXPECT_EQ(c.get("spaced ", ""), " v ");
    EXPECT_EQ(c.get("twice", ""), "2");
    EXPECT_EQ(c.values.size(), 5u);
    EXPECT_EQ(c.path, file());
}

TEST_F(PortIni, Number) {
    struct Case {
        const char *text;
        int expected;
    };
    const int fb = 77;
    const Case cases[] = {
        {"5", 5},      {"+5", 5},         {" 5", 5},  {"5 ", fb},          {"-1", -1},
        {"-2", fb},    {"32767", 32767},  {"32768", fb}, {"0x10", fb},     {"0", 0},
        // Would wrap into range if narrowed before the test.
        {"4294967301", fb}, {"99999999999999999999999", fb}, {"x", fb},
    };
    for (const Case &c : cases) {
        KestrixPortConfig p;
        p.values["k"] = c.text;
        EXPECT_EQ(p.number("k", fb), c.expected) << c.text;
    }
    EXPECT_EQ(KestrixPortConfig().number("absent", fb), fb);
}

TEST_F(PortIni, SaveReplacesThroughTmpAndKeepsBak) {
    KestrixPortConfig c = load("# hand-edited\nwidth=1280\n\nheight=720\n");
    c.values["vsync"] = "0";
    c.values["aspect"] = "16:9";
    ASSERT_TRUE(c.save());
    EXPECT_EQ(read_text(file()), "# Brackenfold native port settings\naspect=16:9\nheight=720\nvsync=0\nwidth=1280\n");
    EXPECT_EQ(read_text(tmp_.path() / "kestrix-port.ini.bak"), "# hand-edited\nwidth=1280\n\nheight=720\n");
    EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"kestrix-port.ini", "kestrix-port.ini.bak"}));

    KestrixPortConfig again;
    again.load(file());
    EXPECT_EQ(again.values, c.values);

    // A new file is created where load found none.
    KestrixPortConfig fresh;
    fresh.load(tmp_.path() / "new.ini");
    fresh.values["fill"] = "0";
    ASSERT_TRUE(fresh.save());
    EXPECT_EQ(read_text(tmp_.path() / "new.ini"), "# Brackenfold native port settings\nfill=0\n");
    EXPECT_FALSE(fs::exists(tmp_.path() / "new.ini.bak"));
}

// The file's format is a comment line "# format_version=N", none meaning 1: this build's own and
// an older one are read as ever; a newer release's is read as no file, said once, and never
// saved over, whatever the menus then set.
TEST_F(PortIni, ANewerReleasesFileIsKept) {
    const struct {
        const char *text;
        int kept;
    } rows[] = {
        {"# Brackenfold native port settings\nwidth=800\n", 0},
        {"# format_version=1\nwidth=800\n", 0},
        {"# format_version=2\r\nwidth=800\n", 2},
        {"# Brackenfold native port settings\nwidth=800\n# format_version=12\nheight=600\n", 12},
        {"#format_version=2\nwidth=800\n", 0},  // not the line a release writes: a comment like any other
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        write_text(file(), row.text);
        KestrixPortConfig c;
        testing::internal::CaptureStderr();
        c.load(file());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.kept_newer_format, row.kept);
        if (row.kept == 0) {
            EXPECT_EQ(c.get("width", ""), "800");
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_TRUE(c.values.empty());
        EXPECT_EQ(said, "quillmere: " + file().string() + " was written by a newer release (format " +
                            std::to_string(row.kept) + "; this release reads 1); it is kept as it is and not changed "
                                                       "this run\n");
        c.values["width"] = "1024";
        EXPECT_FALSE(c.save());
        EXPECT_EQ(read_text(file()), row.text);
        EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"kestrix-port.ini"});
        // A newer file's settings stay out of the environment; the default fill still applies.
        EXPECT_EQ(export_in_child(file(), nullptr, {}), said + "PS1_KESTRIX_FILL_SCREEN=1\n");
    }
}

// Where the program's folder cannot be written, the file read is the player's copy: the line
// names that file, the one kept as it is.
TEST_F(PortIni, ANewerReleasesFileIsNamedWhereItIsRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "the test switches to another user, which only root can";
    qmtest::TempDir program;  // root's, mode 755
    qmtest::TempDir home;
    ASSERT_EQ(::chown(home.path().c_str(), qmtest::kOtherUser, qmtest::kOtherUser), 0);
    const fs::path beside = program.path() / "kestrix-port.ini";
    const fs::path mine = home.path() / "data" / "quillmere" / "kestrix-port.ini";
    write_text(beside, "width=640\n");
    const std::string newer = "# format_version=2\nwidth=800\n";
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (home.path() / "data").string()},
                                                    {"HOME", "/nonexistent"}};
    const auto r = qmtest::run_in_child(env, [&] {
        if (!qmtest::become_user(qmtest::kOtherUser)) return 2;
        if (!platform_program_files_settle(program.path()).relocated) return 3;
        write_text(mine, newer);
        KestrixPortConfig c;
        c.load(beside);
        return c.kept_newer_format == 2 && c.values.empty() ? 0 : 4;
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, "quillmere: " + mine.string() +
                            " was written by a newer release (format 2; this release reads 1); it is kept as it is and "
                            "not changed this run\n");
    EXPECT_EQ(read_text(mine), newer);
}

int failing_rename(const char *, const char *) {
    errno = EIO;
    return -1;
}

TEST_F(PortIni, FailedSaveKeepsTheFile) {
    KestrixPortConfig c = load("width=640\n");
    c.values["width"] = "800";
    const PlatformFileOps failing = {[](const char *p, int f, int m) { return ::open(p, f, m); }, ::write, ::fsync,
                                     ::close, failing_rename};
    platform_file_ops_set(&failing);
    EXPECT_FALSE(c.save());
    platform_file_ops_set(nullptr);
    EXPECT_EQ(read_text(file()), "width=640\n");
    EXPECT_EQ(read_text(tmp_.path() / "kestrix-port.ini.bak"), "width=640\n");
    EXPECT_FALSE(KestrixPortConfig().save());  // never loaded: nowhere to write

    // What an earlier version's killed save left under its temporary name is in no one's way.
    fs::create_directory(tmp_.path() / "kestrix-port.ini.tmp");
    EXPECT_TRUE(c.save());
    EXPECT_EQ(read_text(file()), "# Brackenfold native port settings\nwidth=800\n");
    EXPECT_TRUE(fs::is_directory(tmp_.path() / "kestrix-port.ini.tmp"));
}

// A kill at any moment of a save (as each of its system calls begins, in turn) leaves settings
// that the next start reads without a word: the old ones or the new, never the defaults. Once
// the new file is in place the old text is kept as ".bak".
TEST_F(PortIni, AKillAtAnyMomentOfASaveLeavesSettingsTheNextStartReads) {
    const std::string old_text = "width=640\n";
    KestrixPortConfig c = load(old_text);
    c.values["width"] = "1280";
    const int runs = qmtest::kill_at_each_call(
        [&] {
            fs::remove_all(tmp_.path());
            fs::create_directories(tmp_.path());
            write_text(file(), old_text);
        },
        [&] { c.save(); },
        [&](int, bool killed) {
            testing::internal::CaptureStderr();
            KestrixPortConfig next;
            next.load(file());
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            const std::string width = next.get("width", "none");
            EXPECT_TRUE(width == "640" || width == "1280") << width;
            if (!killed) {
                EXPECT_EQ(width, "1280");
                EXPECT_EQ(read_text(file().string() + ".bak"), old_text);
            }
        });
    EXPECT_GT(runs, 5);
}

// Two copies of the program saving their settings at the same moment: every save of each
// succeeds, and the file ends whole, as one of them wrote it, with no temporary file left.
TEST_F(PortIni, TwoCopiesSavingAtOnceBothSucceed) {
    load("width=640\n");
    const auto saves = [&](const char *width) {
        KestrixPortConfig c;
        c.load(file());
        c.values["width"] = width;
        int failed = 0;
        for (int i = 0; i < 200; ++i) failed += c.save() ? 0 : 1;
        return failed;
    };
    std::fflush(nullptr);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) _exit(saves("800") == 0 ? 0 : 1);
    EXPECT_EQ(saves("1024"), 0);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other copy's saves failed";
    const std::string header = "# Brackenfold native port settings\n";
    const std::string now = read_text(file());
    EXPECT_TRUE(now == header + "width=800\n" || now == header + "width=1024\n") << now;
    EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"kestrix-port.ini", "kestrix-port.ini.bak"}));
}

// A settings file that is a link keeps being one: the file it names is replaced, its old text
// kept beside it. What is no file to replace (a FIFO) fails the save and stays as it is.
TEST_F(PortIni, ASaveReplacesTheFileALinkNamesAndNeverAFifo) {
    const fs::path real = tmp_.path() / "dotfiles" / "port.ini";
    fs::create_directories(real.parent_path());
    write_text(real, "width=640\n");
    fs::create_symlink("dotfiles/port.ini", file());
    KestrixPortConfig c;
    c.load(file());
    c.values["width"] = "800";
    ASSERT_TRUE(c.save());
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read_text(real), "# Brackenfold native port settings\nwidth=800\n");
    EXPECT_EQ(read_text(real.string() + ".bak"), "width=640\n");

    fs::remove(file());
    ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
    EXPECT_FALSE(c.save());
    EXPECT_TRUE(fs::is_fifo(file()));
}

// A save never leaves a moment without the file, so a kill at any step finds it there: the
// folder's events (inotify) through two saves never take the name away, and the old text is
// kept as ".bak" before the new file is renamed over the name.
TEST_F(PortIni, ASaveNeverLeavesAMomentWithoutTheFile) {
    KestrixPortConfig c = load("width=640\n");
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, tmp_.path().c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);
    for (const char *width : {"800", "1024"}) {
        c.values["width"] = width;
        ASSERT_TRUE(c.save());
    }
    std::vector<std::string> steps;  // "+name" when a name appears, "-name" when it goes
    alignas(inotify_event) char buf[16384];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
        for (char *at = buf; at < buf + n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(at);
            const std::string name = e->len ? e->name : "";
            steps.push_back(((e->mask & (IN_CREATE | IN_MOVED_TO)) ? "+" : "-") + name);
            at += sizeof(inotify_event) + e->len;
        }
    }
    close(in);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "-kestrix-port.ini"), 0) << ::testing::PrintToString(steps);
    // Each save: the .bak appears, then the new file takes the name.
    std::vector<std::string> order;
    for (const std::string &s : steps)
        if (s == "+kestrix-port.ini.bak" || s == "+kestrix-port.ini") order.push_back(s);
    EXPECT_EQ(order, (std::vector<std::string>{"+kestrix-port.ini.bak", "+kestrix-port.ini", "+kestrix-port.ini.bak",
                                               "+kestrix-port.ini"}));
    EXPECT_EQ(read_text(file()), "# Brackenfold native port settings\nwidth=1024\n");
    EXPECT_EQ(read_text(tmp_.path() / "kestrix-port.ini.bak"), "# Brackenfold native port settings\nwidth=800\n");
}

// The file is missing and a save that a kill stopped (in an earlier version, between moving the
// old file to ".bak" and the new one into place) left ".tmp" and ".bak": the start puts the
// whole new text back, else the old one, and says so in one line. A ".tmp" cut short is not
// taken. Nothing is restored over a file that is there.
TEST_F(PortIni, AMissingFileIsRestoredFromWhatAKilledSaveLeft) {
    const std::string header = "# Brackenfold native port settings\n";
    const std::string old_text = header + "width=640\n", new_text = header + "width=1280\n";
    const struct {
        const char *state;
        const char *file, *tmp, *bak;  // null: absent
        const char *width;             // what loads; null: nothing
        const char *from;              // the file restored from; null: none
    } cases[] = {
        {"killed between the renames", nullptr, new_text.c_str(), old_text.c_str(), "1280", ".tmp"},
        {"a cut .tmp beside the .bak", nullptr, "# Brackenfold native port settings\nwidth=12", old_text.c_str(),
         "640", ".bak"},
        {".tmp without its header", nullptr, "width=1280\n", old_text.c_str(), "640", ".bak"},
        {"only the .bak", nullptr, nullptr, "width=800\n", "800", ".bak"},
        {"only a whole .tmp", nullptr, new_text.c_str(), nullptr, "1280", ".tmp"},
        {"only a cut .tmp", nullptr, "# Brackenfold", nullptr, nullptr, nullptr},
        {"nothing at all", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"the file and both", old_text.c_str(), new_text.c_str(), "width=1\n", "640", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        for (const char *suffix : {"", ".tmp", ".bak"}) fs::remove(tmp_.path() / ("kestrix-port.ini" + std::string(suffix)));
        if (c.file) write_text(file(), c.file);
        if (c.tmp) write_text(tmp_.path() / "kestrix-port.ini.tmp", c.tmp);
        if (c.bak) write_text(tmp_.path() / "kestrix-port.ini.bak", c.bak);
        const std::string restored_text = c.from ? read_text(tmp_.path() / ("kestrix-port.ini" + std::string(c.from))) : "";
        testing::internal::CaptureStderr();
        KestrixPortConfig k;
        k.load(file());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(k.get("width", "none"), c.width ? c.width : "none");
        if (c.from) {
            EXPECT_EQ(said, "quillmere: '" + file().string() + "' was missing; restored from '" + file().string() +
                                c.from + "'\n");
            EXPECT_EQ(read_text(file()), restored_text);
            EXPECT_FALSE(fs::exists(file().string() + c.from));
        } else {
            EXPECT_EQ(said, "");
            EXPECT_EQ(fs::exists(file()), c.file != nullptr);
        }
    }
}

// What a kill in a save of this version leaves: the file whole, and temporary files of a run
// that has ended; the start reads the file and removes them (those a live run may still write
// stay).
TEST_F(PortIni, TheStartRemovesWhatKilledSavesLeft) {
    write_text(file(), "width=640\n");
    const time_t old = time(nullptr) - 3600;
    const std::string dead = "4194309";  // above the kernel's largest process id
    const std::vector<std::pair<std::string, bool>> planted = {
        {"kestrix-port.ini.tmp." + dead + ".3", true},
        {"kestrix-port.ini.bak.tmp." + dead + ".2", true},
        {"kestrix-port.ini.tmp." + std::to_string(getppid()) + ".3", false},
    };
    for (const auto &[name, removed] : planted) {
        write_text(tmp_.path() / name, "width=1\n");
        const timespec times[2] = {{old, 0}, {old, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (tmp_.path() / name).c_str(), times, 0), 0);
    }
    KestrixPortConfig c;
    c.load(file());
    EXPECT_EQ(c.get("width", ""), "640");
    for (const auto &[name, removed] : planted) EXPECT_EQ(fs::exists(tmp_.path() / name), !removed) << name;
}

// Only a regular file is read: a FIFO, a device without end, a folder or a file over 1 MiB
// keeps the defaults with one line that names it, and never holds the start. (In a child: a
// wait would hang it, not the test.)
TEST_F(PortIni, OnlyARegularFileIsRead) {
    const struct {
        const char *what;
        std::function<void(const fs::path &)> plant;
        std::string said;
    } cases[] = {
        {"FIFO", [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
        {"link to /dev/zero", [](const fs::path &p) { fs::create_symlink("/dev/zero", p); }, "is a device"},
        {"folder", [](const fs::path &p) { fs::create_directory(p); }, "is a directory"},
        {"2 MiB", [](const fs::path &p) { write_text(p, std::string(2 << 20, '#')); },
         "is 2097152 bytes, over the limit of 1048576"},
        {"dangling link", [](const fs::path &p) { fs::create_symlink("nowhere", p); }, "is a link that names nothing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file());
        c.plant(file());
        const auto r = qmtest::run_in_child({}, [&] {
            KestrixPortConfig k;
            k.load(file());
            std::fprintf(stderr, "keys=%zu\n", k.values.size());
            return 0;
        }, std::chrono::seconds(20));
        ASSERT_FALSE(r.overran);
        EXPECT_EQ(r.output, "quillmere: '" + file().string() + "' " + c.said +
                                "; the port settings keep their defaults\nkeys=0\n");
    }
}

// Running out of memory is a failed save like any other: false, the previous file as it was
// and no temporary file left; keys set together are all set or none.
TEST_F(PortIni, SaveAndAssignThatRunOutOfMemoryChangeNothing) {
    KestrixPortConfig c = load("width=640\n");
    const auto before = c.values;
    qmtest::alloc_fail_in_turn([&] { c.assign({{"width", "800"}, {"height", "600"}, {"aspect", "4:3"}}); },
                               [&](bool failed, bool threw) {
                                   if (failed) {
                                       EXPECT_TRUE(threw);
                                       EXPECT_EQ(c.values, before);
                                   } else {
                                       EXPECT_EQ(c.get("height", ""), "600");
                                   }
                               });
    bool saved = false;
    qmtest::alloc_fail_in_turn([&] { saved = c.save(); }, [&](bool failed, bool threw) {
        ASSERT_FALSE(threw);
        EXPECT_EQ(saved, !failed);
        if (saved) return;
        EXPECT_EQ(read_text(file()), "width=640\n");
        // No temporary file; a backup, when it was made, is the file as it is.
        for (const std::string &name : names_in(tmp_.path())) {
            if (name == "kestrix-port.ini") continue;
            EXPECT_EQ(name, "kestrix-port.ini.bak");
            EXPECT_EQ(read_text(tmp_.path() / name), "width=640\n");
        }
    });
    EXPECT_EQ(read_text(file()), "# Brackenfold native port settings\naspect=4:3\nheight=600\nwidth=800\n");
}

TEST_F(PortIni, EnvironmentExport) {
    const std::string all =
        "fill=0\naspect=16:9\nwidth=1920\nheight=1080\nrefresh=60\nresolution=1080p\naa=4\nfilter=xbr\n"
        "geometry=1\nperspective=1\ncpu=1\ncolor=1\nlod=1\naniso=8\nfmv=1\nvsync=0\nbloom=\nstyle=vibrant\n";
    const std::string dir = tmp_.path().string();

    // Every exported key overwrites what was there; an empty one leaves its variable.
    EXPECT_EQ(export_in_child(file(), all.c_str(), {{"PSX_VSYNC", "1"}, {"PSX_BLOOM", "keep"}}),
              "PS1_KESTRIX_FILL_SCREEN=0\nPS1_KESTRIX_OUTPUT_ASPECT=16:9\nPS1_KESTRIX_WINDOW_WIDTH=1920\n"
              "PS1_KESTRIX_WINDOW_HEIGHT=1080\nPS1_KESTRIX_REFRESH_HZ=60\nPSX_INTERNAL_RESOLUTION=1080p\n"
              "PSX_AA_MODE=4\nPSX_TEXTURE_FILTER=xbr\nPSX_GEOMETRY_CORRECTION=1\nPSX_PERSPECTIVE_TEXTURING=1\n"
              "PSX_PGXP_CPU_MODE=1\nPSX_PGXP_COLOR=1\nPSX_TEXTURE_LOD=1\nPSX_ANISO=8\nPSX_FMV_CHROMA=1\n"
              "PSX_VSYNC=0\nPSX_BLOOM=keep\nPSX_POST_SHADER=" +
                  dir + "/kestrix-postfx/vibrant.pfx\n");

    // Testing the original presentation: display keys only, no style, fill default kept.
    EXPECT_EQ(export_in_child(file(), "aspect=4:3\nvsync=0\nstyle=neutral\n", {{"PS1_KESTRIX_TEST_ORIGINAL", "1"}}),
              "PS1_KESTRIX_FILL_SCREEN=1\nPS1_KESTRIX_OUTPUT_ASPECT=4:3\n");
    EXPECT_EQ(export_in_child(file(), "style=neutral\n", {{"PS1_KESTRIX_TEST_ORIGINAL", "0"}}),
              "PS1_KESTRIX_FILL_SCREEN=1\nPSX_POST_SHADER=" + dir + "/kestrix-postfx/neutral.pfx\n");

    // Style names are exact.
    EXPECT_EQ(export_in_child(file(), "style=Vibrant\n", {}), "PS1_KESTRIX_FILL_SCREEN=1\n");

    // No file: only the fill default, and only when the player has not set it.
    const fs::path none = tmp_.path() / "absent.ini";
    EXPECT_EQ(export_in_child(none, nullptr, {}), "PS1_KESTRIX_FILL_SCREEN=1\n");
    EXPECT_EQ(export_in_child(none, nullptr, {{"PS1_KESTRIX_FILL_SCREEN", "0"}}), "PS1_KESTRIX_FILL_SCREEN=0\n");
}
