// The stand-in title with its overlay shards, asked over loopback while it plays: the answers
// come from the running machine. A first run compiles the overlay into the shard cache; the
// served run reads a shard image ahead (the image warm), runs the overlay natively through RAM
// code dispatch, names its game.toml, and writes a run report with every section when the
// debug client ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "debug_client.h"
#include "json_reader.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::Json;

namespace {

Json ask(int port, const std::string &line) {
    const std::string text = qmtest::debug_request(port, line).text;
    std::string joined;
    for (char c : text)
        if (c != '\n') joined.push_back(c);
    Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(joined, &j, &error)) << text.substr(0, 300) << ": " << error;
    return j;
}

// Asks until done(reply) holds (up to five minutes, 100 ms apart: a sanitizer build on a busy
// machine takes over a minute to play the opening movie); the last reply.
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

TEST(DebugServedTitle, LiveAnswersFromTheRunningTitle) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_with_shard_cache(inst, QM_TITLE_DIR, QM_OVERLAY_TOOLCHAIN);
    // The first run compiles the overlay's shard into the cache (the compile finishes before the
    // guest goes on). It has the allowance of the other 900-frame runs that compile: a sanitizer
    // build on a busy machine plays them at a few frames a second.
    const qmtest::LauncherRun build =
        qmtest::run_launcher(inst.exe(), {"--headless"}, {{"QM_TEST_AUTOCOMPILE_SYNC", "1"}}, 900, {}, 300000);
    ASSERT_EQ(build.status, 0) << build.err;
    // The image warm reads ahead the small shards of the first overlay region (0x10000); the
    // title's overlay lies higher, so its shard (image and manifest) is filed there once more,
    // older than the original so that the title's own calls load the original.
    fs::path shard;
    for (const auto &e : fs::recursive_directory_iterator(inst.dir() / "cache"))
        if (e.path().filename().string().size() == 20 && e.path().filename().string()[8] == '_' &&
            e.path().extension() == ".so")
            shard = e.path();
    ASSERT_FALSE(shard.empty()) << build.err;
    const std::string key = shard.filename().string().substr(8);  // "_<key>.so" of "<region>_<key>.so"
    for (const char *ext : {".so", ".ranges"}) {
        const fs::path from = fs::path(shard).replace_extension(ext);
        const fs::path to = shard.parent_path() / ("00010000" + fs::path(key).replace_extension(ext).string());
        fs::copy_file(from, to);
        fs::last_write_time(to, fs::last_write_time(from) - std::chrono::hours(24));
    }

    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--headless"}, inst.dir().string());
    ASSERT_GT(prog.port, 0) << prog.out;
    const int port = prog.port;

    // The warm thread reads the cached shard's library image ahead of its first call.
    const Json status = ask_until(port, "{\"id\":1,\"cmd\":\"overlay_loader_status\"}\n",
                                  [](const Json &j) { return j["image_warm_loaded"].u64() > 0; });
    EXPECT_GT(status["image_warm_loaded"].u64(), 0u) << prog.out;
    EXPECT_EQ(status["image_warm_pending"].u64(), 0u);

    // The title plays: its overlay runs natively, entered through RAM code dispatch.
    const Json native = ask_until(port, "{\"id\":2,\"cmd\":\"overlay_loader_status\"}\n",
                                  [](const Json &j) { return j["dispatch_native"].u64() > 100; });
    EXPECT_GT(native["dispatch_native"].u64(), 100u);
    const Json block = ask(port, "{\"id\":3,\"cmd\":\"dirty_block_log\"}\n");
    EXPECT_GT(block["total"].u64(), 100u);
    ASSERT_EQ(block["emitted"].u64(), 1u);
    EXPECT_EQ(block["entries"][0]["seq"].u64(), block["total"].u64() - 1);
    EXPECT_NE(block["entries"][0]["sp"].text, "0x00000000");
    EXPECT_GT(block["entries"][0]["frame"].u64(), 0u);
    // The table's functions ran natively and were counted; interrupts were delivered with the
    // interrupted code's resume address.
    EXPECT_GT(ask(port, "{\"id\":4,\"cmd\":\"dispatch_stats\"}\n")["static_hits"].u64(), 0u);
    EXPECT_GT(ask(port, "{\"id\":4,\"cmd\":\"freeze_check\"}\n")["async_rfe_set"].u64(), 0u);

    // The configuration in force is the install's game.toml.
    const Json fmv = ask(port, "{\"id\":5,\"cmd\":\"fmv_state\"}\n");
    EXPECT_EQ(fs::path(fmv["config_path"].text), inst.dir() / "game.toml");

    EXPECT_EQ(qmtest::debug_request(port, "{\"id\":6,\"cmd\":\"quit\"}\n").text, "{\"id\":6,\"ok\":true}\n");
    EXPECT_EQ(prog.wait(30000), 0);
    Json report;
    ASSERT_TRUE(qmtest::json_read_file((inst.dir() / "psx_last_run_report.json").string(), &report));
    EXPECT_EQ(report["exit_origin"].text, "tcp_quit");
    EXPECT_EQ(report["ce_profile"]["cur_frame"].text, "4294967295");
    EXPECT_GT(report["dirty_block_tail"]["total"].u64(), 100u);
    EXPECT_EQ(report["dirty_block_tail"]["count"].u64(), 1u);
}

}  // namespace
