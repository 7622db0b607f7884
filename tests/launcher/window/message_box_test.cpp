// Message boxes answer the keyboard, so a player without a mouse is never held in one: the real
// program in a window, a box opened by a menu key (F1, F9) or by start-up (a disc that is not
// there), and the box's own window sent Return or Escape as the X server would deliver them.
// The run must go on (or end) by itself afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "launcher_runner.h"
#include "x11/box_answer.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

namespace {

const std::string k_title = QM_TITLE_DIR;

// The program windowed (software renderer) with env over the test's environment and a frame
// limit (0: none), while the box titled title is waited for and answered with key.
qmtest::AnsweredRun run_answering(const LauncherInstall &inst, std::map<std::string, std::string> env, int frames,
                                  const std::string &title, const std::string &key) {
    env["SDL_VIDEODRIVER"] = "x11";
    env["SDL_AUDIODRIVER"] = "dummy";
    return qmtest::run_answering(inst, {"--renderer", "software"}, env, frames, title, key);
}

}  // namespace

// F1's menu answers Escape with its way out ("Close") and F9's notice answers Return with its
// "OK"; the game then runs on to its frame limit and ends normally.
TEST(LauncherMessageBoxes, MenuBoxesAnswerEscapeAndReturn) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    struct Case {
        const char *key_at, *title, *answer;
    };
    for (const Case &c : {Case{"30:F1", "Game settings", "Escape"}, Case{"30:F9", "Brackenfold", "Return"}}) {
        SCOPED_TRACE(c.title);
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        const auto a = run_answering(inst, {{"QM_TEST_KEY_AT_FRAME", c.key_at}}, 90, c.title, c.answer);
        const qmtest::LauncherRun &r = a.run;
        ASSERT_TRUE(a.box.shown) << a;
        EXPECT_FALSE(r.timed_out) << r;
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.err.find("qm-test: frame 90 "), std::string::npos) << r;
    }
}

// A windowed run whose game.toml names a disc that is not there says so, naming that path, in
// a start-up box that Return closes; with no file picker on the system it then says that too
// (not that it runs headless) and ends, with why in a box of its own.
TEST(LauncherMessageBoxes, AMissingDiscIsNamedInAStartUpBoxThatAnswersReturn) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    const fs::path missing = inst.dir() / "discs" / "emberwatch.cue";
    inst.write("game.toml", "[game]\nname = \"Emberwatch\"\nid = \"SLXQ-07731\"\nexe = \"" + k_title +
                                "/SLXQ_077.31\"\ndiscs = [\"" + missing.string() +
                                "\"]\ndisc_serials = [\"SLXQ-07731\"]\n\n[recompiler]\nseeds = \"" + k_title +
                                "/seeds.txt\"\nout_stem = \"emberwatch\"\n");
    // A PATH without zenity: no file picker can appear.
    const qmtest::TempDir empty_path;
    std::map<std::string, std::string> env = {
        {"PATH", empty_path.path().string()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}};
    const auto a =
        qmtest::run_answering(inst, {"--renderer", "software"}, env, 0,
                              {{"Disc Image Not Found", "Return"}, {"Emberwatch Could Not Start", "Return"}});
    const qmtest::LauncherRun &r = a.run;
    const std::string &err = r.err;
    ASSERT_TRUE(a.box.shown) << a;
    ASSERT_EQ(a.later.size(), 1u) << a;
    EXPECT_TRUE(a.later[0].shown) << a;
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(err.find("Disc Image Not Found: no disc image found: game.toml names " + missing.string() +
                       ", and there is no such file\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("quillmere: no file picker (zenity) to ask for 'Select Emberwatch disc image"), std::string::npos)
        << err;
    EXPECT_NE(err.find("quillmere: no disc image selected; exiting.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("headless"), std::string::npos) << err;
}

// Every failure that ends a windowed start says its line in a box as well, so a player who
// started the program without a terminal learns why: a game.toml that cannot be read (before
// any name is known), a --memcard-dir that cannot be made, and a netplay start refused once the
// window is up. Return closes the box and the run ends with status 1.
TEST(LauncherMessageBoxes, AFailureThatEndsAWindowedStartIsShownInABox) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    enum class Game { broken, title, none };
    struct Case {
        const char *name;
        Game game;
        std::vector<std::string> args;
        const char *title, *line;
    };
    const Case cases[] = {
        {"broken game.toml", Game::broken, {}, "Quillmere Could Not Start", "quillmere: failed to load --game "},
        {"memcard dir",
         Game::title,
         {"--memcard-dir", "cards"},
         "Emberwatch Could Not Start",
         "quillmere: cannot create --memcard-dir "},
        {"netplay without a disc",
         Game::none,
         {"--netplay"},
         "Quillmere Could Not Start",
         "quillmere: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherInstall inst;
        if (c.game == Game::broken) inst.write("game.toml", "[game\n");
        if (c.game == Game::title) qmtest::write_title_game_toml(inst, k_title);
        inst.write("cards", "a file where the folder goes");
        std::vector<std::string> args = {"--renderer", "software"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto a = qmtest::run_answering(inst, args, {{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}}, 0,
                                             c.title, "Return");
        EXPECT_TRUE(a.box.shown) << a;
        EXPECT_EQ(a.run.status, 1) << a;
        EXPECT_NE(a.run.err.find(c.line), std::string::npos) << a;
    }
}
