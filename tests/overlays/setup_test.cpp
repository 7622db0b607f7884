// The overlay set-up on the launch thread: where the capture store goes, the compiler tier,
// the builder's default command and its overrides, and the refusal of a store path that
// cannot fit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/launch_timing.h"
#include "core/dispatch/dispatch.h"
#include "overlay_fixture.h"
#include "overlays/autocompile.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlay_launch.h"
#include "overlays/overlays_test_seams.h"

namespace overlay_test {
namespace {

namespace fs = std::filesystem;
using QuillmereV4::OverlaySetupInputs;

// Two temporary folders, one as the program's and one as the project's, with the inputs pointing
// at them. No toolchain and no environment file exists until a test writes one, so each test adds
// just what it checks.
struct LaunchSetup {
    qmtest::TempDir exe, project;
    OverlaySetupInputs in;
    LaunchSetup() {
        in.exe_dir = exe.path();
        in.project_root = project.path();
        in.game_id = kGame;
        // The file is named but not written here: the tests compare the path's text in the
        // builder's command.
        in.game_config_path = (project.path() / "game.toml").string();
    }
    fs::path tc() const { return exe.path() / "overlay_toolchain"; }
    // A toolchain folder with a python and, when given, compiler.txt's text.
    void toolchain(const std::string &compiler_txt = std::string()) {
        fs::create_directories(tc() / "python");
        // An empty file is enough for tests that only read the command and whether one is
        // configured.
        write_file(tc() / "python" / "python3", "");
        // Empty text means no compiler.txt at all, so this helper cannot make an empty one.
        if (!compiler_txt.empty()) write_file(tc() / "compiler.txt", compiler_txt);
    }
    // Returns what the set-up printed on stdout. When the set-up throws, the capture is still
    // open, and the caller has to close it before the next one starts.
    std::string run() {
        testing::internal::CaptureStdout();
        QuillmereV4::run_overlay_setup(in);
        return testing::internal::GetCapturedStdout();
    }
};

// Adds quotes and escapes nothing, so it suits only paths without quotes or backslashes. Folders
// with odd names are checked through the split arguments instead.
std::string q(const fs::path &p) { return "\"" + p.string() + "\""; }

TEST_F(OverlayTest, DefaultCommandOfBothTiersNamesTheBundledToolchain) {
    LaunchSetup s;
    // The space in the name has to survive both the reading of compiler.txt and the quoting in the
    // command.
    const fs::path gcc = s.exe.path() / "my gcc";
    write_file(gcc, "");
    // The blanks and the CR LF after the path must be gone from the command, while the space
    // inside "my gcc" stays.
    s.toolchain(gcc.string() + "  \r\n");
    // Accounts for the --cps in the expected command; with 0, as in the next test, the flag is
    // absent.
    g_psx_cps_mode = 1;
    const fs::path tc = s.tc(), store = s.exe.path() / "overlay_captures.json";
    // The part both tiers share, ending in "--compiler " so that each tier appends its own word.
    // Whole strings are compared, so the order of the flags counts too.
    const std::string common = q(tc / "python/python3") + " " + q(tc / "compile_overlays.py") + " --captures " + q(store) +
                               " --game-toml " + q(s.in.game_config_path) + " --recompiler " + q(tc / "quillmere-game") +
                               " --runtime-include " + q(tc / "include") + " --project-root " + q(tc) + " --out-dir " +
                               q(s.exe.path() / "cache") + " --cps --compiler ";

    s.in.backend_preference = "gcc";
    const std::string out = s.run();
    EXPECT_NE(out.find("quillmere: gcc tier using bundled toolchain (" + tc.string() + ") with " + gcc.string() + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::string(autocompile_command()), common + "gcc --gcc " + q(gcc));
    EXPECT_NE(out.find("quillmere: overlay autocompile enabled (gcc); cache=" + (s.exe.path() / "cache").string() +
                       "; captures=" + store.string() + "\n"),
              std::string::npos);

    // The second run on the same folders replaces the gcc command without a reset. compiler.txt is
    // still there but adds nothing for tcc, whose path is named although no such file was made.
    s.in.backend_preference = "tcc";
    s.run();
    EXPECT_EQ(std::string(autocompile_command()), common + "tcc --tcc " + q(tc / "tcc/tcc"));
    // Calls the builder directly and cuts the expectation out of the shared part: everything
    // before --game-toml, the plain name, then everything from --recompiler on, with the tier as
    // the last word.
    EXPECT_EQ(QuillmereV4::build_default_autocompile_command("gcc", s.exe.path(), store.string(), "", ""),
              common.substr(0, common.find(" --game-toml ")) + " --game-toml \"game.toml\"" +
                  common.substr(common.find(" --recompiler ")) + "gcc")
        << "no game.toml names \"game.toml\"; no gcc path adds no --gcc";
}

// The default command names the toolchain in the program's folder, whatever that folder is
// called: each argument the builder gets (split as the child's argv) is the path as it is, and
// the configure checks find the recompiler and the include folder where they are.
TEST_F(OverlayTest, TheBuildersArgumentsHoldAnyFolderName) {
    // Each name holds something that could upset quoting or splitting: blanks, a quote, a
    // backslash, line ends, multi-byte characters, a byte that is not valid UTF-8. The last one
    // contains a flag's own text, so a plain text search for --recompiler would hit the first
    // argument's path before the real flag.
    const char *const names[] = {"sp ace",     "q\"uote",    "back\\slash", "new\nline",     "car\rriage",
                                 "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC", "\xFF",      "trailing\\", "--recompiler x"};
    g_psx_cps_mode = 0;
    for (const char *name : names) {
        LaunchSetup s;
        const fs::path exe = s.exe.path() / name, tc = exe / "overlay_toolchain";
        fs::create_directories(tc / "python");
        fs::create_directories(tc / "include");
        // A link to the host's real interpreter, not an empty file, because this test also expects
        // no degraded reason.
        fs::create_symlink("/usr/bin/python3", tc / "python" / "python3");
        write_file(tc / "quillmere-game", "");
        s.in.exe_dir = exe;
        s.in.backend_preference = "gcc";
        // Clears the command and state of the previous name, so that each check sees this run's
        // result.
        autocompile_reset_for_tests();
        s.run();
        // The arguments as the child would get them, without quotes. No compiler.txt is written
        // here, so nothing follows "gcc".
        const std::vector<std::string> want = {(tc / "python/python3").string(),
                                               (tc / "compile_overlays.py").string(),
                                               "--captures",
                                               (exe / "overlay_captures.json").string(),
                                               "--game-toml",
                                               s.in.game_config_path,
                                               "--recompiler",
                                               (tc / "quillmere-game").string(),
                                               "--runtime-include",
                                               (tc / "include").string(),
                                               "--project-root",
                                               tc.string(),
                                               "--out-dir",
                                               (exe / "cache").string(),
                                               "--compiler",
                                               "gcc"};
        EXPECT_EQ(autocompile_split_command(autocompile_command()), want) << name;
        // The message is streamed only when the check fails, which means the pointer is not null
        // by then.
        const char *degraded = autocompile_degraded_reason();
        EXPECT_EQ(degraded, nullptr) << name << ": " << degraded;
    }
    // Keeps the last name's command from staying configured for the tests that follow.
    autocompile_reset_for_tests();
}

// The results 1 and 3 stand for gcc and tcc. A named tier is taken even when gcc is absent ("gcc"
// with 0 gives 1), while "auto" takes gcc if present and tcc otherwise. An unknown preference acts
// like "auto"; an unknown environment word leaves the preference in force, so "tcc" with "weird"
// gives 3 although gcc is present.
TEST(OverlayBackend, ResolutionFollowsTheEnvironmentThenThePreference) {
    struct Case {
        const char *pref, *env;
        int gcc;
        int want;
    } cases[] = {
        {nullptr, nullptr, 1, 1}, {nullptr, nullptr, 0, 3},       {"auto", nullptr, 1, 1},
        {"bogus", nullptr, 0, 3}, {"gcc", nullptr, 0, 1},         {"auto-no-gcc", nullptr, 1, 3},
        {"gcc", "auto-no-gcc", 1, 3}, {"tcc", "auto", 1, 1},      {"tcc", "weird", 1, 3},
        {"gcc", "tcc", 1, 3},
    };
    for (const Case &c : cases) {
        // The environment belongs to the whole process, so a case without a value has to remove
        // the one the case before it set.
        if (c.env) setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(c.pref, c.gcc), c.want) << (c.pref ? c.pref : "(none)") << " / " << (c.env ? c.env : "-");
        // Resolving also stores the result, which the active tier then reports.
        EXPECT_EQ(overlay_backend_active(), c.want);
    }
    unsetenv("PSX_OVERLAY_BACKEND");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(7), "auto");
}

TEST_F(OverlayTest, EnvironmentFileInTheExecutableFolderNamesTheStore) {
    LaunchSetup s;
    // A setting behind # must not count; if it did, the store could end up as ignored.json.
    write_file(s.project.path() / ".quillmere.env", "# PSX_OVERLAY_CAPTURES=ignored.json\n");
    // Blanks around the name, the equals sign and the value are dropped, and so are the quotes,
    // but the space inside them is part of the file name.
    write_file(s.exe.path() / ".quillmere.env", "  PSX_OVERLAY_CAPTURES = \"my caps.json\"  \n");
    s.run();
    EXPECT_EQ(fs::path(overlay_capture_path()), s.exe.path() / "my caps.json") << "resolved against the file's own folder";

    // The file from the first run is still in place, so this run has both sources to choose from.
    setenv("PSX_OVERLAY_CAPTURES", (s.project.path() / "env.json").c_str(), 1);
    s.run();
    unsetenv("PSX_OVERLAY_CAPTURES");
    EXPECT_EQ(fs::path(overlay_capture_path()), s.project.path() / "env.json") << "the real environment wins";
}

// An environment file is taken only when it is a regular file of a sane size that no one but the
// player (or root) could have written; any other candidate is skipped with one line that says
// why, and the search goes on to the next folder up. A FIFO does not hold the start.
TEST_F(OverlayTest, EnvironmentFilesThatCannotBeTrustedAreSkippedInWords) {
    // One unfit candidate: make creates it at the given path, and reason is the exact text
    // expected after "skipped: ".
    struct Case {
        const char *what;
        std::function<void(const fs::path &)> make;
        std::string reason;
    };
    // Had a bad candidate been read, the store would be bad.json and the path check below would
    // fail.
    const std::string line = "PSX_OVERLAY_CAPTURES = bad.json\n";
    const std::vector<Case> cases = {
        // A group that is not the player's own (nobody's, shared by system users); one that is
        // passes (file_trust_test).
        {"group-writable",
         [&](const fs::path &p) {
             // The mode is set after the write, so the umask has no say in it. The owner -1 leaves
             // the user as it is and changes only the group.
             write_file(p, line), fs::permissions(p, fs::perms(0664)), (void)!chown(p.c_str(), -1, 65534);
         },
         "it is writable by its group or by others (mode 0664)"},
        {"others-writable", [&](const fs::path &p) { write_file(p, line), fs::permissions(p, fs::perms(0602)); },
         "it is writable by its group or by others (mode 0602)"},
        {"another user's", [&](const fs::path &p) { write_file(p, line), (void)!chown(p.c_str(), 12345, 12345); },
         "it is owned by user 12345, neither you nor root"},
        {"a folder", [](const fs::path &p) { fs::create_directory(p); }, "it is a directory"},
        {"too large", [&](const fs::path &p) { write_file(p, line + std::string(65536, '#')); },
         "it is " + std::to_string(line.size() + 65536) + " bytes, over the limit of 65536"},
        {"a FIFO", [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "it is a FIFO"},
    };
    // With game.toml beside the program, the project's folder is the program's: its file is one
    // candidate, looked at (and said) once.
    for (const bool beside : {false, true})
        for (const Case &c : cases) {
            // Only root gives a file away, or to a group it is not in.
            if ((c.what == std::string("another user's") || c.what == std::string("group-writable")) && geteuid() != 0)
                continue;
            LaunchSetup s;
            // The program sits two folders down, so the search has to pass the bad file in b and
            // the empty folder a before it reaches the good file at the top.
            const fs::path exe = s.exe.path() / "a" / "b", candidate = exe / ".quillmere.env";
            fs::create_directories(exe);
            s.in.exe_dir = exe;
            if (beside) s.in.project_root = exe;
            write_file(s.exe.path() / ".quillmere.env", "PSX_OVERLAY_CAPTURES = good.json\n");
            c.make(candidate);
            testing::internal::CaptureStderr();
            // The FIFO has no writer, so an ordinary blocking open for reading would hang the test
            // here.
            s.run();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(fs::path(overlay_capture_path()), s.exe.path() / "good.json") << c.what;
            const std::string want = "quillmere: environment file " + candidate.string() + " skipped: " + c.reason + "\n";
            EXPECT_NE(err.find(want), std::string::npos) << c.what << "\n" << err;
            // Looks on from the end of the expected line, so a second mention of an environment
            // file fails the test.
            EXPECT_EQ(err.find("environment file", err.find(want) + want.size()), std::string::npos)
                << c.what << (beside ? " beside" : "") << ": one line: " << err;
        }
}

TEST_F(OverlayTest, CaptureRootPutsTheStoreUnderTheGameId) {
    LaunchSetup s;
    // A relative root, which is taken from the project's folder and not from the program's.
    setenv("PSX_OVERLAY_CAPTURE_ROOT", "D", 1);
    s.run();
    unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
    EXPECT_EQ(fs::path(overlay_capture_path()), s.project.path() / "D" / kGame / "overlay_captures.json");
    // The test makes neither folder, so the set-up must have created them.
    EXPECT_TRUE(fs::is_directory(s.project.path() / "D" / kGame));
}

TEST_F(OverlayTest, AutocompileOffOnlyWhenTheSwitchIsNotZero) {
    LaunchSetup s;
    // With a toolchain present, the switch alone explains why nothing is configured at the end.
    s.toolchain();
    s.in.backend_preference = "tcc";
    setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "0", 1);
    s.run();
    EXPECT_EQ(autocompile_configured(), 1);
    // Drops the first run's command, so the last check sees only what the second run configured.
    autocompile_reset_for_tests();
    setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
    const std::string out = s.run();
    unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
    EXPECT_NE(out.find("quillmere: overlay autocompile disabled by environment\n"), std::string::npos);
    EXPECT_EQ(autocompile_configured(), 0);
}

TEST_F(OverlayTest, OverrideFollowsTheMissingToolchainLine) {
    // No toolchain is written, so the default command has nothing to name and the override is the
    // only source of one.
    LaunchSetup s;
    s.in.backend_preference = "tcc";
    setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "sh -c true", 1);
    const std::string out = s.run();
    unsetenv("PSX_OVERLAY_AUTOCOMPILE_CMD");
    const size_t missing = out.find("quillmere: tcc tier active but no bundled toolchain at " + s.tc().string() +
                                    " (overlay gaps -> interpreter)\n");
    const size_t over = out.find("quillmere: overlay autocompile command overridden by environment\n");
    ASSERT_NE(missing, std::string::npos) << out;
    // Must stop the test: npos is the largest size_t, so with this line missing the order check
    // below would pass.
    ASSERT_NE(over, std::string::npos);
    EXPECT_LT(missing, over);
    EXPECT_STREQ(autocompile_command(), "sh -c true");
}

TEST_F(OverlayTest, BlocklistLineCountsEntries) {
    LaunchSetup s;
    s.in.native_block = {0x80100000u};
    EXPECT_NE(s.run().find("quillmere: overlay native blocklist seeded with 1 entry\n"), std::string::npos);
    // The count is that of this run's list: 3 and not 4, although the first run seeded one
    // address.
    s.in.native_block = {0x80110000u, 0x80120000u, 0x80130000u};
    EXPECT_NE(s.run().find("quillmere: overlay native blocklist seeded with 3 entries\n"), std::string::npos);
}

// The set-up's launch-timing record is its stage alone, completed, with no labels: labels name
// the package and feature a plugin's stage belongs to.
TEST_F(OverlayTest, TheSetUpRecordsItsStageWithoutLabels) {
    LaunchSetup s;
    s.run();
    QuillmereV4::HostLaunchTimingRecord records[QuillmereV4::k_launch_timing_capacity];
    const u32 n = QuillmereV4::host_launch_timing_snapshot(records, QuillmereV4::k_launch_timing_capacity, nullptr, nullptr);
    // Must stop the test when there is no record, since n is unsigned and n - 1 would wrap to
    // 4294967295.
    ASSERT_GT(n, 0u);
    // The snapshot lists the newest record last, and the set-up's is the newest.
    const QuillmereV4::HostLaunchTimingRecord &r = records[n - 1];
    EXPECT_EQ(r.stage, u32{QuillmereV4::k_launch_stage_overlay_worker});
    EXPECT_EQ(r.ok, 1u);
    EXPECT_STREQ(r.package, "");
    EXPECT_STREQ(r.feature, "");
}

TEST_F(OverlayTest, StorePathTooLongTwiceEndsTheSetUp) {
    LaunchSetup s;
    // Each round adds a separator and 100 characters, so each name stays within the usual 255-byte
    // limit and the folder can really be created. From a base of 20 characters, eight rounds give
    // 828, and the store's name with its separator makes 850, over the limit of 767.
    fs::path deep = s.exe.path();
    while (deep.string().size() < 800) deep /= std::string(100, 'x');
    fs::create_directories(deep);
    s.in.exe_dir = deep;
    // The set-up first reports the long path on stderr and then throws, so both have to be caught.
    testing::internal::CaptureStderr();
    try {
        s.run();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        // The exception left run() before it closed its stdout capture. GoogleTest allows only one
        // at a time, so a later test's capture would abort if this one stayed open.
        testing::internal::GetCapturedStdout();
        // The path, its limit and the way out.
        const std::string store = (deep / "overlay_captures.json").string();
        EXPECT_EQ(std::string(e.what()),
                  "overlay capture path exceeds runtime limit: " + store + " is " + std::to_string(store.size()) +
                      " bytes, over the limit of 767; set PSX_OVERLAY_CAPTURES (in the environment or a .quillmere.env "
                      "file) to a shorter path, or move the program to a folder with a shorter path");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quillmere: overlay capture path is too long ("), std::string::npos);
}

}  // namespace
}  // namespace overlay_test
