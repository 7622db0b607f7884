// The autocompile child with fake builders (shell scripts): publication one shard per poll,
// the run's judgement and back-off, the summary grammar, shutdown of a stalled builder and
// its grandchild, the child's environment and the status report.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alloc_failure.h"
#include "overlay_fixture.h"
#include "planted_files.h"
#include "support.h"
#include "overlays/autocompile.h"
#include "overlays/overlays_test_seams.h"
#include "platform/clock.h"
#include "platform/platform_test_seams.h"
#include "platform/process.h"

namespace overlay_test {
namespace {

namespace fs = std::filesystem;

class ChildTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        load_guest_code();
        init_loader();
    }
    void TearDown() override { autocompile_reset_for_tests(); }
    // Configures a builder whose script body is given.
    void builder(const std::string &body) {
        const fs::path script = root.path() / "builder.sh";
        write_file(script, body);
        testing::internal::CaptureStdout();
        autocompile_configure(("/bin/sh \"" + script.string() + "\"").c_str(), root.path().c_str());
        testing::internal::GetCapturedStdout();
    }
    // Polls once per "frame" until the run is judged; the registered counts after each poll
    // that changed them.
    std::vector<int> run_to_idle() {
        std::vector<int> changes;
        const u64 until = platform_mono_ms() + 20000;
        while (autocompile_busy() && platform_mono_ms() < until) {
            const int before = overlay_loader_registered_count();
            autocompile_poll_main();
            if (overlay_loader_registered_count() != before) changes.push_back(overlay_loader_registered_count());
            platform_sleep_ms(2);
        }
        EXPECT_FALSE(autocompile_busy());
        return changes;
    }
    std::string status() {
        char buf[16384];
        autocompile_status_json(buf, sizeof buf);
        return buf;
    }
};

TEST_F(ChildTest, TwoPublishedShardsCommitOnePerPollThenTheRunSucceeds) {
    const std::string man = manifest_text(fixture_functions());
    const std::string a = place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", man.c_str());
    const std::string b = place(QM_SHARD_TCC, tier_dir("tcc"), "00100000_00000001.so", man.c_str());
    builder("echo building\necho 'PSX_SHARD_PUBLISHED " + a + "'\necho 'PSX_SHARD_PUBLISHED " + b +
            "'\necho 'PSX_SHARD_RESULT ok=2 failed=0 skipped=0'\n");
    ASSERT_EQ(autocompile_request(), 1);
    EXPECT_EQ(autocompile_request(), 0) << "a request while running";
    const std::vector<int> changes = run_to_idle();
    ASSERT_EQ(changes.size(), 2u) << "one shard per poll";
    EXPECT_EQ(changes[0], 4);
    EXPECT_EQ(changes[1], 8);
    u32 runs = 0, fails = 0, consecutive = 9, rescans = 0;
    int exit_code = -2;
    autocompile_get_counters(&runs, &fails, &consecutive, &rescans, &exit_code);
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(fails, 0u);
    EXPECT_EQ(consecutive, 0u);
    EXPECT_EQ(rescans, 3u) << "two commits and the rescan at the end";
    EXPECT_EQ(exit_code, 0);
    EXPECT_NE(status().find("\"shard_ok\":2,\"shard_fail\":0,\"shard_skipped\":0"), std::string::npos) << status();
}

// The run's last shard is committed and the run judged in one poll: a poll finding the child
// gone and every shard prepared commits the waiting shard, rescans and is idle again, rather
// than leaving the judgement to the next frame.
TEST_F(ChildTest, ThePollThatCommitsTheLastShardJudgesTheRun) {
    const std::string man = manifest_text(fixture_functions());
    const std::string a = place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", man.c_str());
    builder("echo 'PSX_SHARD_PUBLISHED " + a + "'\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n");
    ASSERT_EQ(autocompile_request(), 1);
    // No poll until the child has ended and its shard waits, prepared.
    const u64 until = platform_mono_ms() + 20000;
    while (status().find("\"state\":\"done\"") == std::string::npos && platform_mono_ms() < until) platform_sleep_ms(2);
    ASSERT_NE(status().find("\"state\":\"done\",\"runs\":1"), std::string::npos) << status();
    ASSERT_NE(status().find("\"publish_ready\":1"), std::string::npos) << status();
    autocompile_poll_main();
    EXPECT_EQ(overlay_loader_registered_count(), 4);
    EXPECT_FALSE(autocompile_busy()) << status();
    u32 runs = 0, fails = 9, consecutive = 9, rescans = 0;
    autocompile_get_counters(&runs, &fails, &consecutive, &rescans, nullptr);
    EXPECT_EQ(fails, 0u);
    EXPECT_EQ(rescans, 2u) << "the commit and the rescan at the run's end";
}

TEST_F(ChildTest, FailedRunsBackOffAndTheThirdExplainsItselfOnce) {
    builder("echo compiler said no\nexit 0\n");  // no summary: a failure
    std::string out;
    const u64 want[] = {1000, 2000, 4000, 8000};
    for (int i = 0; i < 4; ++i) {
        autocompile_retry_clear();
        ASSERT_EQ(autocompile_request(), 1) << i;
        testing::internal::CaptureStdout();
        run_to_idle();
        out += testing::internal::GetCapturedStdout();
        const u64 wait = autocompile_retry_ms();
        EXPECT_LE(wait, want[i]) << i;
        EXPECT_GT(wait, want[i] - 500) << i;
        EXPECT_EQ(autocompile_request(), 0) << "waits out the back-off";
    }
    const std::string warn = "quillmere: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 0).\n";
    const size_t at = out.find(warn);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("quillmere: WARNING", at + 1), std::string::npos) << "once";
    EXPECT_NE(out.find("  Last compiler output:\ncompiler said no\n"), std::string::npos);
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile failed 3 consecutive runs (last exit 0);", 0), 0u) << autocompile_degraded_reason();
}

// An ordinary user at their limit on processes: the builder is never started, and after the
// third refused start the warning and the degraded reason name the limit, not the command in
// game.toml, which has nothing wrong with it. The user is one of this test's own, so no other
// process counts against the limit.
TEST_F(ChildTest, BuildersTheLimitOnProcessesRefusesAreBlamedOnTheLimit) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    builder("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    const uid_t user = 3200000u + static_cast<uid_t>(getpid());
    const qmtest::ChildResult r = qmtest::run_in_child({}, [user] {
        const rlimit one{1, 1};
        if (!qmtest::become_user(user) || setrlimit(RLIMIT_NPROC, &one) != 0) return 125;
        for (int i = 0; i < 3; ++i) {
            autocompile_retry_clear();
            if (autocompile_request() != 0) return 1;
        }
        const char *why = autocompile_degraded_reason();
        std::printf("degraded: %s\n", why ? why : "(none)");
        std::fflush(stdout);
        return 0;
    });
    ASSERT_NE(r.exit_code, 125) << "could not switch to another user";
    ASSERT_EQ(r.exit_code, 0) << "the builder started: " << r.output;
    const std::string limit = "Resource temporarily unavailable (the limit on processes for this user)";
    EXPECT_NE(r.output.find("quillmere: WARNING: overlay autocompile has failed 3 consecutive runs"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("  The overlay compiler could not be started: " + limit + ".\n"), std::string::npos)
        << r.output;
    const size_t at = r.output.find("degraded: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    const std::string degraded = r.output.substr(at, r.output.find('\n', at) - at);
    EXPECT_EQ(degraded.rfind("degraded: overlay autocompile failed 3 consecutive runs", 0), 0u) << degraded;
    EXPECT_NE(degraded.find("The overlay compiler could not be started: " + limit + "."), std::string::npos) << degraded;
    EXPECT_EQ(r.output.find("overlay_autocompile_cmd"), std::string::npos) << r.output;
}

// The status report is made in the caller's buffer and buffers of its own: with a degraded
// reason and compiler output to quote, it answers in full whichever allocation fails (before,
// its copies of the two texts took heap memory and a failure left the report unwritten).
TEST_F(ChildTest, TheStatusReportNeedsNoMemory) {
    // A compiler that colours its messages, quotes and names files in UTF-8 ("é日本"), lets
    // a byte of no UTF-8 through and ends its lines with CR LF: the colour codes and that byte
    // come out as lower-case \u00xx, the UTF-8 as it stands (before, each of its bytes was an
    // \u00xx: mojibake to a reader), tab and line feed as \t and \n, and the carriage return
    // not at all.
    builder("printf 'compiler said \\033[1mno\\033[0m to\\tthis \\342\\200\\230shard\\342\\200\\231 in "
            "\\303\\251\\346\\227\\245\\346\\234\\254\\377\\r\\n'\nexit 0\n");
    for (int i = 0; i < 3; ++i) {
        autocompile_retry_clear();
        ASSERT_EQ(autocompile_request(), 1) << i;
        testing::internal::CaptureStdout();
        run_to_idle();
        testing::internal::GetCapturedStdout();
    }
    autocompile_retry_clear();  // the report's back-off figure then stays 0 from run to run
    const std::string whole = status();
    ASSERT_NE(whole.find("\"degraded\":1,\"degraded_reason\":\"overlay autocompile failed 3"), std::string::npos) << whole;
    ASSERT_NE(whole.find("\"output_tail\":\"compiler said \\u001b[1mno\\u001b[0m to\\tthis "
                         "\xE2\x80\x98shard\xE2\x80\x99 in \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC\\u00ff\\n\"}"),
              std::string::npos)
        << whole;
    char buf[16384];
    qmtest::alloc_fail_in_turn([&] { autocompile_status_json(buf, sizeof buf); },
                               [&](bool, bool threw) {
                                   EXPECT_FALSE(threw);
                                   EXPECT_EQ(buf, whole);
                               });
}

TEST(AutocompileSummary, GrammarOfTheResultLine) {
    struct Case {
        const char *line;
        bool ok;
    } cases[] = {
        {"PSX_SHARD_RESULT ok=2 failed=0 skipped=1", true},
        {"PSX_SHARD_RESULT ok=2 failed=0 skipped=1 x12=7 time_ms=30", true},
        {"PSX_SHARD_RESULT\tok=2\tfailed=0 skipped=1\r", true},
        {"PSX_SHARD_RESULT ok=2 failed=0 skipped=1 x=", false},
        {"PSX_SHARD_RESULT ok=2 failed=0 skipped=1 n=12a", false},
        {"PSX_SHARD_RESULT ok=2 failed=0", false},
        {"PSX_SHARD_RESULT ok=two failed=0 skipped=0", false},
        {"PSX_SHARD_RESULT ok=1 failed=0 skipped=0 -x=1", false},
    };
    for (const Case &c : cases) {
        u32 ok = 99, failed = 99, skipped = 99;
        EXPECT_EQ(autocompile_parse_summary(c.line, &ok, &failed, &skipped), c.ok) << c.line;
        if (!c.ok) {
            EXPECT_EQ(ok, 99u) << "counts stay unset";
        }
    }
}

TEST_F(ChildTest, APublishedPathTooLongFailsTheRun) {
    builder("printf 'PSX_SHARD_PUBLISHED /%0767d\\n' 0\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n");
    ASSERT_EQ(autocompile_request(), 1);
    testing::internal::CaptureStderr();
    run_to_idle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("quillmere: overlay autocompile: the published shard path /" + std::string(767, '0') +
                       " is 768 bytes, over the limit of 767; it is not loaded\n"),
              std::string::npos)
        << err;
    u32 fails = 0;
    autocompile_get_counters(nullptr, &fails, nullptr, nullptr, nullptr);
    EXPECT_EQ(fails, 1u);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
}

// The builder announces a shard as "PSX_SHARD_PUBLISHED_LEN <n> " and the n bytes of its path,
// so a cache whose folder's name holds a line feed, a carriage return, a quote, a backslash and
// bytes that are not UTF-8 has its shard loaded and the run succeeds. A record whose bytes are
// not followed by its line feed loads nothing and fails the run.
TEST_F(ChildTest, AShardAnnouncedByItsLengthKeepsEveryByteOfItsPath) {
    const fs::path cache = root.path() / "odd \"na\\me\"\nwith\r \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC \xFF";
    overlay_loader_reset_for_tests();
    load_guest_code();
    overlay_loader_init(cache.c_str(), kGame, kConfigHash);
    const fs::path tier = cache.string() + tier_dir("gcc").string().substr(root.path().string().size());
    const std::string so = place(QM_SHARD_GOOD, tier, "00100000_00000001.so", manifest_text(fixture_functions()).c_str());
    const fs::path name = root.path() / "published.bin";
    write_file(name, so);
    const std::string record = "printf 'PSX_SHARD_PUBLISHED_LEN %d ' " + std::to_string(so.size()) + "\ncat '" +
                               name.string() + "'\n";
    builder(record + "printf '\\n'\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n");
    ASSERT_EQ(autocompile_request(), 1);
    run_to_idle();
    EXPECT_EQ(overlay_loader_registered_count(), 4) << status();
    u32 fails = 9;
    autocompile_get_counters(nullptr, &fails, nullptr, nullptr, nullptr);
    EXPECT_EQ(fails, 0u) << status();

    overlay_loader_reset_for_tests();
    load_guest_code();
    overlay_loader_init(cache.c_str(), kGame, kConfigHash);
    builder(record + "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n");
    autocompile_retry_clear();
    ASSERT_EQ(autocompile_request(), 1);
    run_to_idle();
    EXPECT_EQ(overlay_loader_registered_count(), 0) << status();
    autocompile_get_counters(nullptr, &fails, nullptr, nullptr, nullptr);
    EXPECT_EQ(fails, 1u) << status();
}

TEST_F(ChildTest, ShutdownKillsAStalledBuilderAndItsGrandchild) {
    const fs::path pidfile = root.path() / "grandchild.pid";
    builder("sleep 300 &\necho $! > '" + pidfile.string() + "'\nsleep 300\n");
    ASSERT_EQ(autocompile_request(), 1);
    const u64 until = platform_mono_ms() + 5000;
    while (!fs::exists(pidfile) || fs::file_size(pidfile) == 0) {
        ASSERT_LT(platform_mono_ms(), until);
        platform_sleep_ms(5);
    }
    int grandchild = 0;
    std::ifstream(pidfile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    autocompile_shutdown();
    EXPECT_FALSE(autocompile_busy());
    // Killed: gone, or a zombie waiting for its new parent. SIGKILL is
    // delivered when the kernel next schedules the process, so give it a
    // moment before calling it alive.
    auto alive = [&] {
        if (kill(grandchild, 0) != 0)
            return false;
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, comm, state;
        stat >> pid >> comm >> state;
        return !state.empty() && state != "Z" && state != "X";
    };
    const u64 grace = platform_mono_ms() + 5000;
    while (alive() && platform_mono_ms() < grace)
        platform_sleep_ms(5);
    EXPECT_FALSE(alive());
}

// A helper the builder leaves behind: its pid as it wrote it to a file, waited for (the builder
// waits for it too, so the helper is where the case puts it before the builder ends), and ended
// with the case whatever the case found.
struct Helper {
    fs::path pidfile;
    int pid = 0;
    bool wait_started() {
        const u64 until = platform_mono_ms() + 20000;
        while (!fs::exists(pidfile) || fs::file_size(pidfile) == 0) {
            if (platform_mono_ms() >= until) return false;
            platform_sleep_ms(5);
        }
        std::ifstream(pidfile) >> pid;
        return pid > 0;
    }
    // Running, not a zombie waiting for its parent.
    bool alive() const {
        if (pid <= 0 || kill(pid, 0) != 0) return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string p, comm, state;
        stat >> p >> comm >> state;
        return !state.empty() && state != "Z" && state != "X";
    }
    ~Helper() {
        if (alive()) kill(pid, SIGKILL);
    }
};

// A builder that has ended has ended its run, whatever still holds its output: a helper left in
// its group is ended with the group (as the builder's job would end it), and one started in a
// session of its own is out of reach and left running. The run is judged by the builder's exit
// and summary, and the next request starts the next run. (Before, the run waited for the pipe's
// end of file: it stayed "running" and refused every later request.)
TEST_F(ChildTest, ABuilderThatEndedEndsItsRunWhateverStillHoldsItsOutput) {
    struct Case {
        const char *name;
        const char *start;  // starts the helper, which writes its pid to $PIDFILE
        bool left_running;
    };
    const Case cases[] = {
        {"in the builder's group", "sh -c 'echo $$ > \"$PIDFILE\"; exec sleep 300' &\n", false},
        {"in a session of its own", "setsid sh -c 'echo $$ > \"$PIDFILE\"; exec sleep 300' &\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        autocompile_reset_for_tests();
        Helper helper{root.path() / "helper.pid"};
        fs::remove(helper.pidfile);
        builder("export PIDFILE='" + helper.pidfile.string() + "'\n" + c.start +
                "while [ ! -s \"$PIDFILE\" ]; do sleep 0.01; done\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
        ASSERT_EQ(autocompile_request(), 1);
        ASSERT_TRUE(helper.wait_started());
        testing::internal::CaptureStderr();
        run_to_idle();
        testing::internal::GetCapturedStderr();
        u32 runs = 0, fails = 9;
        int exit_code = -2;
        autocompile_get_counters(&runs, &fails, nullptr, nullptr, &exit_code);
        EXPECT_EQ(runs, 1u);
        EXPECT_EQ(fails, 0u);
        EXPECT_EQ(exit_code, 0);
        const u64 grace = platform_mono_ms() + 5000;
        while (helper.alive() && !c.left_running && platform_mono_ms() < grace) platform_sleep_ms(5);
        EXPECT_EQ(helper.alive(), c.left_running);
        EXPECT_EQ(autocompile_request(), 1) << "the next run";
        run_to_idle();
    }
}

// A builder the terminal stops (a prompt read from the terminal, a change of its settings) would
// never be continued: its run ends as a failed one with the kill's status and says why, and the
// next request is taken. Watched through a process descriptor or without one, and also while a
// child left in its group keeps writing, so that its output never falls silent.
TEST_F(ChildTest, ABuilderStoppedByTheTerminalEndsItsRunAsAFailure) {
    struct Case {
        const char *name, *body;
    };
    const Case builders[] = {
        {"with its output open", "kill -TTIN $$\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n"},
        {"after closing its output", "exec >/dev/null 2>&1\nkill -TTIN $$\n"},
        {"while its group keeps writing", "(while :; do echo x; done) &\nkill -TTIN $$\n"},
    };
    for (const Case &c : builders)
    for (const int without_pidfd : {0, 1}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(without_pidfd ? "without a process descriptor" : "with a process descriptor");
        autocompile_reset_for_tests();
        platform_spawn_set_without_pidfd(without_pidfd);
        builder(c.body);
        ASSERT_EQ(autocompile_request(), 1);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        run_to_idle();
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        platform_spawn_set_without_pidfd(0);
        u32 runs = 0, fails = 0;
        int exit_code = -2;
        autocompile_get_counters(&runs, &fails, nullptr, nullptr, &exit_code);
        EXPECT_EQ(runs, 1u);
        EXPECT_EQ(fails, 1u);
        EXPECT_EQ(exit_code, 137);
        EXPECT_NE(err.find("quillmere: overlay autocompile: the builder stopped on the terminal (SIGTTIN) and was ended\n"),
                  std::string::npos)
            << err;
        autocompile_retry_clear();
        builder("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
        EXPECT_EQ(autocompile_request(), 1) << "the next run";
        run_to_idle();
    }
}

// The run's end returns while a builder that is still running has a helper in a session of its
// own holding its output: the builder is killed, and its watcher ends with it.
TEST_F(ChildTest, ShutdownReturnsWhileAHelperOutsideTheGroupHoldsTheOutput) {
    Helper helper{root.path() / "helper.pid"};
    builder("setsid sh -c 'echo $$ > \"" + helper.pidfile.string() + "\"; exec sleep 300' &\nsleep 300\n");
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(helper.wait_started());
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread end([&] {
        autocompile_shutdown();
        std::lock_guard<std::mutex> g(m);
        returned = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait_for(lk, std::chrono::seconds(30), [&] { return returned; });
        EXPECT_TRUE(returned) << "the shutdown had not returned after 30 s";
    }
    kill(helper.pid, SIGKILL);  // lets a shutdown that waits for the pipe's end return
    end.join();
    EXPECT_FALSE(autocompile_busy());
}

TEST_F(ChildTest, TheChildGetsTheBuilderVariablesAndTheRuntimeKeepsItsEnvironment) {
    autocompile_set_cache_paths(root.path().c_str(), "/caps/overlay_captures.json");
    builder("echo \"ABI=$PSX_OVERLAY_ARCH_ABI FLAVOR=$PSX_OVERLAY_FLAVOR LIVE=$PSX_OVERLAY_LIVE_AUTOCOMPILE CAPS=$PSX_OVERLAY_CAPTURES\"\n"
            "echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    ASSERT_EQ(autocompile_request(), 1);
    run_to_idle();
    EXPECT_NE(status().find("ABI=linux-x64 FLAVOR=2 LIVE=1 CAPS=/caps/overlay_captures.json"), std::string::npos) << status();
    for (const char *v : {"PSX_OVERLAY_CACHE_DIR", "PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_LIVE_AUTOCOMPILE", "PSX_OVERLAY_FLAVOR",
                          "PSX_OVERLAY_ARCH_ABI"})
        EXPECT_EQ(std::getenv(v), nullptr) << v;

    // The report: one object, and within its buffer when cut.
    const std::string full = status();
    EXPECT_EQ(full.front(), '{');
    EXPECT_EQ(full.back(), '}');
    EXPECT_NE(full.find("\"state\":\"idle\",\"runs\":1,\"fails\":0,"), std::string::npos);
    char small[40];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(autocompile_status_json(small, sizeof small), 39);
    EXPECT_EQ(small[39], '\0');
}

// The builder compiles what the capture store holds into shards the loader maps: a store another
// user of the machine planted (open to anyone's writes, or theirs) is never handed to it. The
// request is refused with the store named in one line, however often it is asked again; the
// player's own store starts the builder. Before, the builder compiled whatever store it found.
TEST_F(ChildTest, APlantedCaptureStoreIsNeverHandedToTheBuilder) {
    const fs::path store = root.path() / "overlay_captures.json";
    write_file(store, "[\n\n]\n");
    autocompile_set_cache_paths(root.path().c_str(), store.c_str());
    builder("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    for (const qmtest::PlantedFile &p : qmtest::kPlantedFiles) {
        SCOPED_TRACE(p.what);
        p.plant(store);
        testing::internal::CaptureStderr();
        EXPECT_EQ(autocompile_request(), 0);
        EXPECT_EQ(autocompile_request(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "quillmere: overlay capture store " + store.string() + " refused: " + p.why +
                      "; no overlay is built from it\n");
        EXPECT_FALSE(autocompile_busy()) << "no builder started";
        qmtest::give_back_planted(store, 0600);
        ASSERT_EQ(autocompile_request(), 1) << "the player's own store";
        run_to_idle();
    }
    u32 runs = 0;
    autocompile_get_counters(&runs, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(runs, 2u);
}

// Memory that cannot be had while a run starts (the child's environment and arguments, the
// run's buffers, its threads) fails that start: no exception leaves the request, no child is
// left running, the run is idle and counted as failed; the start after it runs normally.
TEST_F(ChildTest, RunningOutOfMemoryWhileARunStartsFailsItWithNoChildLeft) {
    builder("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    u32 failed = 0;
    int r = -1;
    qmtest::alloc_fail_in_turn(
        [&] {
            autocompile_retry_clear();  // no back-off from the failure before
            r = -1;
            r = autocompile_request();
        },
        [&](bool fail, bool threw) {
            EXPECT_FALSE(threw);
            u32 fails = 0;
            autocompile_get_counters(nullptr, &fails, nullptr, nullptr, nullptr);
            if (!fail) {
                EXPECT_EQ(r, 1);
                run_to_idle();
                return;
            }
            EXPECT_EQ(r, 0);
            EXPECT_FALSE(autocompile_busy());
            EXPECT_EQ(platform_children_listed(), 0);
            EXPECT_EQ(fails, ++failed);
        });
    EXPECT_GT(failed, 0u);
}

// Without the output pipe (no descriptors left) the request is refused and nothing is
// counted: no failed run, no back-off; once descriptors are free the next request runs.
TEST_F(ChildTest, ARequestWithoutItsPipeIsRefusedWithoutCountingAFailure) {
    builder("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int fd; (fd = dup(0)) >= 0;) held.push_back(fd);
    const int r = autocompile_request();
    for (int fd : held) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(r, 0);
    u32 fails = 9, consecutive = 9;
    autocompile_get_counters(nullptr, &fails, &consecutive, nullptr, nullptr);
    EXPECT_EQ(fails, 0u);
    EXPECT_EQ(consecutive, 0u);
    EXPECT_EQ(autocompile_retry_ms(), 0u);
    EXPECT_FALSE(autocompile_busy());
    ASSERT_EQ(autocompile_request(), 1);
    run_to_idle();
}

// A published line whose queue entry cannot be had is a dropped line: the watcher goes on, the
// shard is not loaded and the run fails (before, the watcher thread ended the process).
TEST_F(ChildTest, APublishedLineWithoutMemoryForItsEntryIsDroppedAndFailsTheRun) {
    const std::string man = manifest_text(fixture_functions());
    const std::string a = place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", man.c_str());
    builder("sleep 0.2\necho 'PSX_SHARD_PUBLISHED " + a + "'\necho 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n");
    qmtest::AllocFailAfter disarm(-1);
    ASSERT_EQ(autocompile_request(), 1);
    qmtest::alloc_fail_size_any_thread(a.size() + 1);  // the entry's copy of the path
    run_to_idle();
    EXPECT_FALSE(qmtest::alloc_fail_any_thread_pending()) << "the entry was had after all";
    u32 fails = 0;
    autocompile_get_counters(nullptr, &fails, nullptr, nullptr, nullptr);
    EXPECT_EQ(fails, 1u);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_NE(status().find("\"publish_prepare_count\":0"), std::string::npos) << status();
}

}  // namespace
}  // namespace overlay_test
