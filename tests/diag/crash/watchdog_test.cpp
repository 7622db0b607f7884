// The freeze watchdog's classifier, its sample window and the dump policy, as tables.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "crash_children.h"
#include "diag/freeze_watchdog.h"
#include "headless_tool.h"
#include "support.h"

namespace {

HeartbeatSample sample(u64 frame, u64 exc_re = 0, u32 cur_fn = 0x80010000u, u32 store_pc = 0x80010010u,
                       u64 dirty = 0, u32 dispatches = 0) {
    HeartbeatSample s{};
    s.frame = s.frames_run = frame;
    s.exc_re = exc_re;
    s.cur_fn = cur_fn;
    s.store_pc = store_pc;
    s.dirty_insns = dirty;
    s.dispatches = dispatches;
    return s;
}

// The sample as a self-check replay leaves it: the frame count set back to frame_count, the
// host frames run counted on.
HeartbeatSample replayed(HeartbeatSample s, u64 frame_count) {
    s.frame = frame_count;
    return s;
}

u32 s_mdec_frames_asked = 0;
int mdec_idle(u32 frames) {
    s_mdec_frames_asked = frames;
    return 0;
}
int mdec_busy(u32 frames) {
    s_mdec_frames_asked = frames;
    return 1;
}

TEST(FreezeClassify, Kinds) {
    struct Case {
        const char *what;
        HeartbeatSample older, newer;
        FreezeMdecRecentFn mdec;
        u32 kind;
    };
    const Case cases[] = {
        {"no new frame", sample(100), sample(100, 0, 1, 2, 3), mdec_idle, WEDGE_HARD_FREEZE},
        {"frame went back", sample(100), sample(90), mdec_idle, WEDGE_HARD_FREEZE},
        // A replay sets the frame count back (1019 to 906 here); the frames it runs are progress.
        {"replay set the frame count back, 60 frames run", replayed(sample(500), 1019),
         replayed(sample(560, 0, 1, 2, 3), 906), mdec_idle, WEDGE_NONE},
        {"replay set the frame count back, 5 frames run", replayed(sample(500), 1019),
         replayed(sample(505, 0, 1, 2, 3), 906), mdec_idle, WEDGE_SLOW_FRAMES},
        {"replay set the frame count back, then nothing ran", replayed(sample(560), 906),
         replayed(sample(560, 0, 1, 2, 3), 906), mdec_idle, WEDGE_HARD_FREEZE},
        {"replay set the frame count back, 60 frames on the same code", replayed(sample(500, 0, 7, 8, 9), 1019),
         replayed(sample(560, 0, 7, 8, 9), 906), mdec_idle, WEDGE_SPIN_FREEZE},
        {"700,000 re-entries in 30 frames", sample(100, 5), sample(130, 700005, 1, 2, 3), mdec_idle,
         WEDGE_REENTRY_STORM},
        {"600,000 re-entries in 30 frames", sample(100, 5), sample(130, 600005, 1, 2, 3), mdec_idle, WEDGE_NONE},
        {"9 frames, everything else moving", sample(100), sample(109, 0, 1, 2, 3), mdec_idle, WEDGE_SLOW_FRAMES},
        {"30 frames on the same code", sample(100, 0, 7, 8, 9), sample(130, 0, 7, 8, 9), mdec_idle,
         WEDGE_SPIN_FREEZE},
        {"30 frames on the same code, MDEC decoding", sample(100, 0, 7, 8, 9), sample(130, 0, 7, 8, 9), mdec_busy,
         WEDGE_NONE},
        {"30 frames, interpreter moving", sample(100, 0, 7, 8, 9), sample(130, 0, 7, 8, 10), mdec_idle, WEDGE_NONE},
        {"30 frames, store PC moving", sample(100, 0, 7, 8, 9), sample(130, 0, 7, 9, 9), mdec_idle, WEDGE_NONE},
        // Native code: no interpreted instruction and no store PC noted, but the guest calls on.
        {"30 frames, only guest calls moving", sample(100, 0, 7, 8, 9, 500), sample(130, 0, 7, 8, 9, 2300), mdec_idle,
         WEDGE_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(freeze_classify(&c.older, &c.newer, c.mdec), c.kind);
    }
    // The MDEC is asked about the window's frames plus one.
    const HeartbeatSample a = sample(100, 0, 7, 8, 9), b = sample(130, 0, 7, 8, 9);
    freeze_classify(&a, &b, mdec_busy);
    EXPECT_EQ(s_mdec_frames_asked, 31u);
}

u32 observe(FreezeWindow &w, HeartbeatSample s, int paused) { return freeze_window_observe(&w, &s, paused, mdec_idle); }

TEST(FreezeWindow, ComparesWithTheSample19BackAndRestartsAfterAPause) {
    FreezeWindow w{};
    // A frozen frame counter: the first 19 samples only fill the window.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(observe(w, sample(5), 0), 0u);
    EXPECT_EQ(observe(w, sample(5), 0), WEDGE_HARD_FREEZE);
    // Paused: no classification, and the window starts again.
    EXPECT_EQ(observe(w, sample(5), 1), 0u);
    EXPECT_EQ(w.count, 0u);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(observe(w, sample(5), 0), 0u);
    EXPECT_EQ(observe(w, sample(5), 0), WEDGE_HARD_FREEZE);
    // The ring wraps at 64 and keeps comparing 19 back: 3 frames a sample is 57 per window.
    for (int i = 0; i < 100; ++i) observe(w, sample(1000 + 3 * i, 0, i), 0);
    EXPECT_EQ(w.count, 64u);
    EXPECT_EQ(observe(w, sample(1000 + 300, 0, 1), 0), 0u);
}

// The frame numbers of the heartbeat's ring, in the order written.
std::vector<u64> ring_frames(const FreezeWindow &w) {
    FreezeValues v{};
    FreezeDumpPolicy p{};
    std::vector<char> buf(64 * 1024);
    const size_t n = freeze_heartbeat_format(buf.data(), buf.size(), &v, &w, &p);
    const std::string text(buf.data(), n);
    std::vector<u64> frames;
    const size_t ring = text.find("\"ring\":[");
    for (size_t at = text.find("\"frame\":", ring); ring != std::string::npos && at != std::string::npos;
         at = text.find("\"frame\":", at + 1))
        frames.push_back(std::stoull(text.substr(at + 8)));
    return frames;
}

// The ring lists the window's own samples, oldest first: after a pause (start-up has one, and
// every menu), the samples taken since, not the slots from 0 up, which hold older ones.
TEST(FreezeWindow, TheHeartbeatRingListsTheSamplesSinceThePause) {
    FreezeWindow w{};
    for (u64 f = 1; f <= 30; ++f) observe(w, sample(f), 0);
    EXPECT_EQ(ring_frames(w), (std::vector<u64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                                 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}));
    observe(w, sample(31), 1);
    for (u64 f = 100; f <= 102; ++f) observe(w, sample(f), 0);
    EXPECT_EQ(ring_frames(w), (std::vector<u64>{100, 101, 102}));
    // Full: the 64 newest, from the head.
    for (u64 f = 200; f < 300; ++f) observe(w, sample(f), 0);
    const std::vector<u64> full = ring_frames(w);
    ASSERT_EQ(full.size(), 64u);
    EXPECT_EQ(full.front(), 236u);
    EXPECT_EQ(full.back(), 299u);
}

HeartbeatSample at_cycle(u64 frames_run, u64 cycle) {
    HeartbeatSample s = sample(frames_run);
    s.cycle = cycle;
    return s;
}

// Until the first host frame since the window started, the guest runs towards its first vblank
// (on a slow machine its picture's first-use graphics work may take seconds): only a cycle count
// that stood still too is a hard freeze. From the first host frame on, no host frame in the
// window is one whatever the cycle count does. A pause (a second session starting, a menu)
// starts the window again, with the host frames run it finds.
TEST(FreezeWindow, BeforeTheFirstHostFrameOnlyAGuestThatStoodStillIsAHardFreeze) {
    const struct {
        const char *what;
        u64 start_frames;   // host frames run when the window starts
        u64 host_frame_at;  // sample from which one host frame more is run (0: none)
        u64 cycle_step;     // guest cycles per sample from the 10th sample on
        u32 kind;           // of the 40th sample, whose window lies wholly after the 10th
    } cases[] = {
        {"no host frame yet, the guest runs", 0, 0, 30000, WEDGE_NONE},
        {"no host frame yet, the guest stands still", 0, 0, 0, WEDGE_HARD_FREEZE},
        {"a later session, no host frame of its own yet, the guest runs", 5000, 0, 30000, WEDGE_NONE},
        {"a later session, no host frame of its own yet, the guest stands still", 5000, 0, 0, WEDGE_HARD_FREEZE},
        {"one host frame, then none while the guest runs", 0, 2, 30000, WEDGE_HARD_FREEZE},
        {"one host frame, then none while the guest stands still", 0, 2, 0, WEDGE_HARD_FREEZE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FreezeWindow w{};
        EXPECT_EQ(observe(w, at_cycle(c.start_frames, 0), 1), 0u);
        u64 cycle = 0;
        u32 kind = 0;
        for (u64 i = 0; i < 40; ++i) {
            const u64 frames = c.start_frames + (c.host_frame_at && i >= c.host_frame_at ? 1 : 0);
            cycle += i < 10 ? 1000 : c.cycle_step;
            kind = observe(w, at_cycle(frames, cycle), 0);
        }
        EXPECT_EQ(kind, c.kind);
    }
}

// A present pauses the classification only once it has taken half a second (a driver compiling
// a shader), and only until its tenth second: a present that never ends is a freeze.
TEST(FreezeWindow, ALongPresentPausesTheClassificationForTenSecondsAtMost) {
    const struct {
        u64 since, now;
        int excused;
    } cases[] = {{0, 5000, 0},     {1000, 1499, 0},  {1000, 1500, 1}, {1000, 10999, 1},
                 {1000, 11000, 0}, {1000, 900, 0}};
    for (const auto &c : cases) EXPECT_EQ(freeze_present_excused(c.since, c.now), c.excused) << c.since << " " << c.now;
}

struct Step {
    u32 kind;
    int fatal;
    int want_dump;
    int result;  // booked when a dump is allowed: 1 ok, 0 failed
};

FreezeDumpPolicy run(const std::vector<Step> &steps) {
    FreezeDumpPolicy p{};
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &s = steps[i];
        const int dump = freeze_dump_policy_observe(&p, s.kind, s.fatal);
        EXPECT_EQ(dump, s.want_dump) << "step " << i;
        if (dump) freeze_dump_policy_record_result(&p, s.result);
    }
    return p;
}

std::vector<Step> quiet(int n) { return std::vector<Step>(static_cast<size_t>(n), Step{0, 0, 0, 0}); }

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FreezeDumpPolicy, EventsClassesAndFailures) {
    {
        SCOPED_TRACE("one dump per event; 20 quiet samples end it, then a closed class only counts");
        const FreezeDumpPolicy p =
            run(std::vector<Step>{{3, 0, 1, 1}, {3, 0, 0, 0}, {5, 0, 0, 0}} + quiet(20) + std::vector<Step>{{5, 0, 0, 0}});
        EXPECT_EQ(p.dumps_written, 1u);
        EXPECT_EQ(p.suppressed, 1u);
        EXPECT_EQ(p.closed_other, 1u);
        EXPECT_EQ(p.closed_hard, 0u);
    }
    {
        SCOPED_TRACE("19 quiet samples do not end the event");
        const FreezeDumpPolicy p = run(std::vector<Step>{{3, 0, 1, 1}} + quiet(19) + std::vector<Step>{{3, 0, 0, 0}});
        EXPECT_EQ(p.suppressed, 0u);
        EXPECT_EQ(p.in_event, 1u);
    }
    {
        SCOPED_TRACE("a hard freeze during a slow-frames event dumps while the hard class is open");
        const FreezeDumpPolicy p = run({{3, 0, 1, 1}, {1, 0, 1, 1}, {1, 0, 0, 0}, {2, 0, 0, 0}});
        EXPECT_EQ(p.dumps_written, 2u);
        EXPECT_EQ(p.event_kind, WEDGE_HARD_FREEZE);
        EXPECT_EQ(p.closed_hard, 1u);
    }
    {
        SCOPED_TRACE("three failures close a class; each failure ends the event");
        const FreezeDumpPolicy p = run(std::vector<Step>{{1, 0, 1, 0}, {1, 0, 1, 0}, {1, 0, 1, 0}, {1, 0, 0, 0}} + quiet(20) +
                                       std::vector<Step>{{2, 0, 1, 1}});
        EXPECT_EQ(p.dumps_failed, 3u);
        EXPECT_EQ(p.failures_hard, 3u);
        EXPECT_EQ(p.closed_hard, 1u);
        EXPECT_EQ(p.suppressed, 1u);
        EXPECT_EQ(p.dumps_written, 1u);
    }
    {
        SCOPED_TRACE("a fatal reason stops automatic dumps; the fatal kind never dumps here");
        const FreezeDumpPolicy p = run({{1, 1, 0, 0}, {5, 1, 0, 0}, {4, 0, 0, 0}, {9, 0, 0, 0}});
        EXPECT_EQ(p.in_event, 0u);
        EXPECT_EQ(p.dumps_written + p.dumps_failed + p.suppressed, 0u);
    }
}

TEST(FreezeDumpPath, FormatsAndRefuses) {
    char buf[128];
    ASSERT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1765000000, 3), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1765000000_3.json");
    EXPECT_EQ(freeze_dump_format_path(buf, 20, "psx-runtime", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(nullptr, 20, "x", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, nullptr, 1, 0), 0);
}

// The name is taken whenever it fits the buffer, however long the tag: the answer depends on
// the name's length against the buffer's size alone, and nothing is written past the buffer.
TEST(FreezeDumpPath, AnyTagThatFitsIsTaken) {
    const std::string rest = "_-1765000000_4294967295.json";
    for (const size_t tag_length : {size_t{0}, size_t{31}, size_t{256}, size_t{257}, size_t{480}, size_t{3000}}) {
        const std::string tag(tag_length, 't');
        const std::string want = "psx_freeze_dump_" + tag + rest;
        for (const size_t size : {want.size(), want.size() + 1, want.size() + 2, size_t{4096}}) {
            SCOPED_TRACE(testing::Message() << "tag " << tag_length << ", buffer " << size);
            std::vector<char> buf(size + 8, '#');
            const int fits = freeze_dump_format_path(buf.data(), size, tag.c_str(), -1765000000, 4294967295u);
            EXPECT_EQ(fits, want.size() < size ? 1 : 0);
            EXPECT_STREQ(buf.data(), fits ? want.c_str() : "");
            EXPECT_EQ(std::string(buf.end() - 8, buf.end()), "########");
        }
    }
}


// What stands at a dump's temporary name is never waited on or written through: a FIFO there
// would hold the watchdog (or the fatal-signal dump) for ever, and a link would have its target
// truncated and overwritten. The dump is written in a child so that a hang fails the case.
TEST(FreezeDump, WhatStandsAtTheTemporaryNameIsReplaced) {
    const qmtest::TempDir tmp;
    const std::string dir = tmp.path().string();
    const std::string victim = dir + "/victim.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(10);
        if (FILE *f = std::fopen(victim.c_str(), "w")) {
            std::fputs("keep me", f);
            std::fclose(f);
        }
        FreezeValues v{};
        v.wall = 1765000000;
        char name[160], suffix[32];
        // The temporary name is the dump's with this process's id.
        std::snprintf(suffix, sizeof suffix, ".%d.tmp", static_cast<int>(getpid()));
        for (const bool fifo : {true, false}) {
            for (u32 n = 0; n < 64; ++n) {
                if (!freeze_dump_format_path(name, sizeof name - sizeof suffix, "psx-runtime", v.wall, n)) _exit(11);
                std::strcat(name, suffix);
                unlink(name);
                if (fifo ? mkfifo(name, 0644) != 0 : symlink(victim.c_str(), name) != 0) _exit(12);
            }
            if (freeze_dump_write(&v) != 1) _exit(13);
        }
        std::FILE *f = std::fopen(victim.c_str(), "r");
        char text[16] = {};
        const bool kept = f && std::fgets(text, sizeof text, f) && std::string(text) == "keep me";
        if (f) std::fclose(f);
        _exit(kept ? 0 : 14);
    }
    int status = 0;
    ASSERT_TRUE(crash_test::wait_child_for(pid, &status, std::chrono::seconds(30)))
        << "the dump waited on the FIFO at its temporary name";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10-13: set-up or dump failed; 14: the link's target was written";
    size_t dumps = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.rfind("psx_freeze_dump_psx-runtime_1765000000_", 0) == 0 && n.size() > 5 &&
            n.compare(n.size() - 5, 5, ".json") == 0) {
            EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << n;
            ++dumps;
        }
    }
    EXPECT_EQ(dumps, 2u);
}

// Two runs that share a working folder and stall in the same second write dumps of one name and
// number at once. Each writes under a temporary name of its own, so neither removes or publishes
// the other's file: both dumps are published whole, under two numbers, and no temporary file
// stays behind. Each round starts a fresh pair at one moment, both counting from the same number.
TEST(FreezeDump, TwoRunsOfOneSecondKeepEachOthersDumps) {
    const qmtest::TempDir tmp;
    const std::filesystem::path &dir = tmp.path();
    constexpr int kRounds = 24;
    constexpr s64 kWall = 1765000000;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pids[2];
        for (pid_t &pid : pids) {
            pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(go[1]);
                char byte = 0;
                if (chdir(dir.c_str()) != 0 || read(go[0], &byte, 1) != 1) _exit(10);
                FreezeValues v{};
                v.wall = kWall + round;
                _exit(freeze_dump_write(&v) == 1 ? 0 : 11);
            }
        }
        close(go[0]);
        ASSERT_EQ(write(go[1], "gg", 2), 2);
        close(go[1]);
        for (const pid_t pid : pids) {
            int status = 0;
            ASSERT_TRUE(crash_test::wait_child_for(pid, &status, std::chrono::seconds(30))) << "a dump did not end";
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_NE(WEXITSTATUS(status), 10) << "set-up failed";
            if (WEXITSTATUS(status) != 0) ++refused;
        }
    }
    EXPECT_EQ(refused, 0) << "dumps that failed: a run's temporary file was removed or taken by the other";
    int dumps = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        EXPECT_EQ(n.rfind("psx_freeze_dump_psx-runtime_17650000", 0), 0u) << n;
        EXPECT_EQ(n.substr(n.size() - 5), ".json") << n;
        const std::string text = qmtest::read_text(e.path());
        ASSERT_GE(text.size(), 3u) << n << " is not whole";
        EXPECT_EQ(text.substr(text.size() - 3), "\n}\n") << n << " is not whole";
        ++dumps;
    }
    EXPECT_EQ(dumps, 2 * kRounds);
}

// A dump never replaces one already at its name: an earlier run's dumps of the same second carry
// the same numbers, since every run counts from 0. They stay as they were and the new dump takes
// the next free number.
TEST(FreezeDump, AnEarlierRunsDumpOfTheSameSecondIsKept) {
    const qmtest::TempDir tmp;
    const std::filesystem::path &dir = tmp.path();
    constexpr s64 kWall = 1765000000;
    constexpr u32 kEarlier = 64;
    for (u32 n = 0; n < kEarlier; ++n) {
        char name[160];
        ASSERT_EQ(freeze_dump_format_path(name, sizeof name, "psx-runtime", kWall, n), 1);
        std::FILE *f = std::fopen((dir / name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "earlier run %u", n);
        std::fclose(f);
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(10);
        FreezeValues v{};
        v.wall = kWall;
        _exit(freeze_dump_write(&v) == 1 ? 0 : 11);
    }
    int status = 0;
    ASSERT_TRUE(crash_test::wait_child_for(pid, &status, std::chrono::seconds(30))) << "the dump did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    u32 kept = 0, fresh = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        if (qmtest::read_text(e.path()).rfind("earlier run ", 0) == 0) {
            ++kept;
            continue;
        }
        ++fresh;
        char name[160];
        ASSERT_EQ(freeze_dump_format_path(name, sizeof name, "psx-runtime", kWall, kEarlier), 1);
        EXPECT_EQ(e.path().filename().string(), name);
    }
    EXPECT_EQ(kept, kEarlier);
    EXPECT_EQ(fresh, 1u);
}

}  // namespace
