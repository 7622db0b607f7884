// The stand-in title installed where a player may put it: a folder whose name holds a blank, a
// double quote, a backslash, a line feed, "é日本" and a byte 0xFF, 600 bytes deep. The overlay
// builder starts with the bundled toolchain and its shard is loaded and run, a state is saved
// inside the install, and the debug server's replies are JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "debug_client.h"
#include "json_reader.h"
#include "launcher_runner.h"

namespace {

namespace fs = std::filesystem;
using qmtest::Json;

constexpr const char *kOddName = "odd \"quote\" back\\slash\nline \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC \xFF";

// JSON text is UTF-8: every byte sequence a well-formed one.
bool valid_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// One request; its reply must be one JSON value in UTF-8.
Json ask(int port, const std::string &line) {
    const std::string text = qmtest::debug_request(port, line).text;
    Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(text, &j, &error)) << line << " -> " << text.substr(0, 400) << ": " << error;
    EXPECT_TRUE(valid_utf8(text)) << line << " -> " << text.substr(0, 400);
    return j;
}

template <class Done>
Json ask_until(int port, const std::string &line, Done done) {
    Json j;
    for (int i = 0; i < 3000; ++i) {
        j = ask(port, line);
        if (done(j)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return j;
}

// Files under dir whose name ends with suffix.
std::vector<fs::path> files_ending(const fs::path &dir, const std::string &suffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(it->path());
    }
    return out;
}

TEST(AnyFolder, TheTitleBuildsItsShardSavesAndAnswersFromAnOddlyNamedDeepFolder) {
    qmtest::LauncherInstall inst(true, kOddName, 600);
    ASSERT_EQ(inst.dir().string().size(), 600u);
    qmtest::write_title_with_shard_cache(inst, QM_TITLE_DIR, QM_OVERLAY_TOOLCHAIN);

    // The first run starts the builder from the install's toolchain, and the shard it announces
    // is loaded and runs the overlay (the compile finishes before the guest goes on).
    const qmtest::LauncherRun build =
        qmtest::run_launcher(inst.exe(), {"--headless"}, {{"QM_TEST_AUTOCOMPILE_SYNC", "1"}}, 900, {}, 300000);
    ASSERT_EQ(build.status, 0) << build;
    EXPECT_NE(build.out.find("quillmere: overlay autocompile enabled ("), std::string::npos) << build;
    EXPECT_EQ(build.out.find("overlay autocompile has failed"), std::string::npos) << build;
    unsigned long long native = 0, interpreted = 0;
    unsigned runs = 0;
    const size_t at = build.err.find("qm-test: frame ");
    ASSERT_NE(at, std::string::npos) << build;
    std::sscanf(build.err.c_str() + at, "qm-test: frame %*d overlay native=%llu interpreted=%llu autocompile runs=%u",
                &native, &interpreted, &runs);
    EXPECT_GE(runs, 1u);
    EXPECT_GT(native, 0u) << "the overlay ran natively from the shard built in the odd folder\n" << build;
    EXPECT_FALSE(files_ending(inst.dir() / "cache", ".so").empty());
    const std::string cut = inst.dir().string().substr(0, 511);
    EXPECT_TRUE(!fs::exists(cut) || inst.dir().string()[511] == '/') << "nothing is made at a cut path";

    // A served run: the cached shard runs, a state is saved inside the install, and every
    // reply (paths in the odd folder among them) is JSON.
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;
    const Json status = ask_until(port, "{\"id\":1,\"cmd\":\"overlay_loader_status\"}\n",
                                  [](const Json &j) { return j["dispatch_native"].text != "" && j["dispatch_native"].u64() > 0; });
    EXPECT_GT(status["dispatch_native"].u64(), 0u) << prog.out;
    // The cache folder it reads, whole; the byte 0xFF is sent as \u00FF, U+00FF to a reader.
    std::string cache = (inst.dir() / "cache").string();
    cache.replace(cache.find('\xFF'), 1, "\xC3\xBF");
    EXPECT_EQ(status["cache_dir"].text, cache);

    EXPECT_EQ(ask(port, "{\"id\":2,\"cmd\":\"savestate\",\"op\":\"save\",\"slot\":1}\n")["ok"].b, true);
    const Json saved = ask_until(port, "{\"id\":3,\"cmd\":\"savestate_status\"}\n", [](const Json &j) {
        return j["pending"].text == "0" && j["last_op"].text == "save";
    });
    EXPECT_EQ(saved["last_ok"].text, "1");
    const std::vector<fs::path> states = files_ending(inst.dir(), ".pst");
    ASSERT_EQ(states.size(), 1u) << "a state saved inside the install";
    EXPECT_EQ(states[0].string().compare(0, inst.dir().string().size() + 1, inst.dir().string() + "/"), 0);

    int id = 10;
    for (const char *cmd : {"overlay_loader_status", "autocompile_status", "mc_status", "savestate_status", "fmv_state",
                            "game_options", "screenshot_file"})
        ask(port, "{\"id\":" + std::to_string(++id) + ",\"cmd\":\"" + cmd + "\"}\n");
    EXPECT_EQ(qmtest::debug_request(port, "{\"id\":99,\"cmd\":\"quit\"}\n").text, "{\"id\":99,\"ok\":true}\n");
    EXPECT_EQ(prog.wait(30000), 0);
}

// A FIFO named ".quillmere.env" two folders above the program is one of the files the overlay
// set-up looks for: it is passed over in words and the title plays.
TEST(AnyFolder, AFifoAboveTheProgramDoesNotHoldTheStart) {
    qmtest::LauncherInstall inst(true, "a/b");
    qmtest::write_title_with_shard_cache(inst, QM_TITLE_DIR, QM_OVERLAY_TOOLCHAIN);
    const fs::path fifo = inst.top() / ".quillmere.env";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const qmtest::LauncherRun r =
        qmtest::run_launcher(inst.exe(), {"--headless"}, {{"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}}, 60, {}, 120000);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.err.find("quillmere: environment file " + fifo.string() + " skipped: it is a FIFO\n"), std::string::npos)
        << r;
    EXPECT_NE(r.out.find("quillmere: additive overlay capture store = " + (inst.dir() / "overlay_captures.json").string()),
              std::string::npos)
        << r;
}

}  // namespace
