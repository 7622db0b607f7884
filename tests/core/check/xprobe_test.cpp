// Cross-probe: watch lists, crossing notes, the armed trip, and the bounded JSON reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/check/xprobe.h"
#include "core/time/cycles.h"
#include "diag/debug_server.h"

namespace {

// Brackets and braces of a report balance and its end is the report's closing text.
void expect_closed(const std::string &s, const char *closing) {
    // The sums catch a report cut inside an entry: each '{' adds one and each '}' takes one away,
    // so an entry without its end leaves a count above zero. The order of the brackets is not
    // checked.
    int curly = 0, square = 0;
    for (char ch : s) {
        curly += ch == '{' ? 1 : ch == '}' ? -1 : 0;
        square += ch == '[' ? 1 : ch == ']' ? -1 : 0;
    }
    EXPECT_EQ(curly, 0) << s;
    EXPECT_EQ(square, 0) << s;
    // The size test comes first because the subtraction is unsigned: with a report shorter than
    // the closing text it would wrap, and compare would throw for a position past the end.
    EXPECT_TRUE(s.size() >= std::strlen(closing) && s.compare(s.size() - std::strlen(closing), std::string::npos, closing) == 0)
        << s;
}

TEST(XprobeWatch, ListsParseToMaskedAddressesUpToThirtyTwo) {
    struct Case {
        const char *text;
        std::vector<u32> want;
    };
    // Decimal addresses 256 to 288 joined by semicolons, 33 in all, one more than the list holds;
    // 288 is expected to be dropped. The string must outlive the table below, which keeps a
    // pointer into it.
    std::string many;
    std::vector<u32> first32;
    for (u32 i = 0; i < 33; ++i) {
        many += std::to_string(0x100 + i) + ";";
        if (i < 32) first32.push_back(0x100 + i);
    }
    // The segment bits are dropped from what is stored: 0x8001A954 becomes 0x0001A954, and
    // 0xA0000010 becomes 0x10. A leading zero means octal, so 010 is 8. A word that is no number
    // ends the list, while a number past 32 bits is skipped and parsing goes on after it.
    const Case cases[] = {
        {"0x8001A954, 0x80046264", {0x0001A954, 0x00046264}},
        {" 1;2\t3 ,4", {1, 2, 3, 4}},
        {"010, 0xA0000010", {8, 0x10}},
        {"0x10 junk 0x20", {0x10}},
        {"0x8001A954 0x18001A958,0x80046264", {0x0001A954, 0x00046264}},  // past 32 bits: passed over
        {"", {}},
        {nullptr, {}},
        {many.c_str(), first32},
    };
    for (const Case &c : cases) {
        dirty_ram_xprobe_watch_set(c.text);
        std::vector<u32> got;
        u32 a = 0;
        // The getter returns 0 for the first index past the end, which ends the loop, so the
        // addresses are compared in list order and a surplus one would show up as well.
        for (int i = 0; dirty_ram_xprobe_watch_get(i, &a); ++i) got.push_back(a);
        EXPECT_EQ(got, c.want) << (c.text ? c.text : "(null)");
        EXPECT_EQ(dirty_ram_xprobe_watch_count(), static_cast<int>(c.want.size()));
    }
    // The last case left the list full with indices 0 to 31, so 32 is the first index out of
    // range.
    EXPECT_EQ(dirty_ram_xprobe_watch_get(32, nullptr), 0);

    dirty_ram_xprobe_watch_set("0x8001A954, 0x80046264");
    EXPECT_EQ(g_xprobe_watch(0x8001A954), 1);
    EXPECT_EQ(g_xprobe_watch(0xA001A954), 1);  // KSEG1 alias
    EXPECT_EQ(g_xprobe_watch(0x00046264), 1);
    EXPECT_EQ(g_xprobe_watch(0x8001A958), 0);
    dirty_ram_xprobe_watch_set(nullptr);
    EXPECT_EQ(g_xprobe_watch(0x8001A954), 0);
}

TEST(XprobeWatch, EnvironmentListIsReadByTheFirstQuery) {
    // The threadsafe style starts the test binary afresh for the child. The environment is read
    // once, at the first query, and in this process earlier tests may already have set the list.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_XPROBE_WATCH", "0x80046264", 1);
            const bool ok = g_xprobe_watch(0x00046264) == 1 && dirty_ram_xprobe_watch_count() == 1;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(XprobeNote, UnwatchedTargetsRecordNothingAndWatchedOnesFillTheRings) {
    dirty_ram_xprobe_watch_set("0x8001A954");
    // Zeros arm no threshold of their own. A trip ends the process, so tests that cross many times
    // in the main process disarm it first.
    dirty_ram_xprobe_arm(0, 0, 0);
    CPUState ctx{};
    // Every register gets a different value, so the checks show which one was noted: a0 (0x44) by
    // a note before the call, v0 (0x22) by one after it.
    ctx.gpr[4] = 0x44;
    ctx.gpr[2] = 0x22;
    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[31] = 0x80012345;
    // The sequence numbers keep running from test to test. Each test therefore takes the value
    // beforehand, checks the difference, and finds its entries by the old number modulo the ring
    // size.
    const u64 det = g_xdet_seq;
    EXPECT_EQ(dirty_ram_xprobe_call_note(&ctx, 0x80046264, 0x80010000, 0), 0);
    EXPECT_EQ(g_xdet_seq, det);

    s_frame_count = 1000;
    g_mixed_depth = 3;  // a new frame restarts the depth count
    dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80010008, 0);
    g_mixed_depth = 2;
    dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80010008, 1);
    ASSERT_EQ(g_xdet_seq, det + 2);
    const XprobeDetail &before = g_xdet[det % PSX_XPROBE_DETAIL_RING];
    const XprobeDetail &after = g_xdet[(det + 1) % PSX_XPROBE_DETAIL_RING];
    EXPECT_EQ(before.frame, 1000u);
    EXPECT_EQ(before.ds, 0x44u);
    EXPECT_EQ(before.site, 20);
    EXPECT_EQ(before.depth, 0);
    EXPECT_EQ(after.ds, 0x22u);
    EXPECT_EQ(after.site, 21);
    EXPECT_EQ(after.depth, 2);
    EXPECT_EQ(after.src, 0x80010008u);
    EXPECT_EQ(after.sp, 0x801FFF00u);
    EXPECT_EQ(after.op, 6);

    // A new frame closes the previous one into the summary.
    const u64 sum = g_xsum_seq;
    // Changing the frame count does not close the frame by itself; the next note does. That note
    // belongs to frame 1001, so the summary of frame 1000 holds just the two crossings before it,
    // with 2 as the greatest depth.
    s_frame_count = 1001;
    dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80010008, 0);
    ASSERT_EQ(g_xsum_seq, sum + 1);
    const XprobeSummary &s = g_xsum[sum % PSX_XPROBE_SUMMARY_RING];
    EXPECT_EQ(s.frame, 1000u);
    EXPECT_EQ(s.crossings, 2u);
    EXPECT_EQ(s.a954, 2u);
    EXPECT_EQ(s.depth_max, 2u);
    // The depth is a global that later tests would otherwise inherit.
    g_mixed_depth = 0;
}

// A state load (or the self-check's reload) puts guest time back behind the counted frame's
// first crossing; the frame's summary, closed by the next frame's note or by a report, then
// holds no wrapped span.
TEST(XprobeNote, AFrameClosedAfterGuestTimeWentBackHasNoWrappedSpan) {
    dirty_ram_xprobe_watch_set("0x8001A954");
    dirty_ram_xprobe_arm(0, 0, 0);
    CPUState ctx{};
    const u64 saved_cycles = psx_cycle_count;
    for (const bool by_report : {false, true}) {
        // The frame opens at cycle 900000 and is closed at 1000. An unsigned 1000 - 900000 would
        // wrap to a huge span; the summary must say 0. The frame number goes back too, from 5000
        // to 4000, and still counts as a new frame.
        s_frame_count = 5000;
        psx_cycle_count = 900000;
        dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0, 0);
        psx_cycle_count = 1000;  // the load
        s_frame_count = 4000;
        // Read after the first note, not before it: in the second round that note itself closes
        // frame 4000, left open by the first round, and would add a summary of its own.
        const u64 sum = g_xsum_seq;
        if (by_report) {
            std::vector<char> buf(400000);
            dirty_ram_xprobe_json(buf.data(), static_cast<int>(buf.size()));
        } else {
            dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0, 0);
        }
        ASSERT_EQ(g_xsum_seq, sum + 1) << by_report;
        const XprobeSummary &s = g_xsum[sum % PSX_XPROBE_SUMMARY_RING];
        EXPECT_EQ(s.frame, 5000u) << by_report;
        EXPECT_EQ(s.cycles, 0u) << by_report;
    }
    psx_cycle_count = saved_cycles;
}

TEST(XprobeNote, SixthCrossingOfAFrameAfterWarmupHalts) {
    // The trip ends the process, so it has to happen in a child. With a threshold of 5 the fifth
    // crossing passes and the sixth trips. The twenty crossings of frame 1 come before warm-up
    // frame 2 and do not count towards it. Without a trip the child would exit with 0 and fail the
    // test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dirty_ram_xprobe_watch_set("0x8001A954");
            dirty_ram_xprobe_arm(5, 0, 2);
            CPUState ctx{};
            s_frame_count = 1;  // before the warm-up: never trips
            for (int i = 0; i < 20; ++i) dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0, 0);
            s_frame_count = 2;
            for (int i = 0; i < 5; ++i) dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0, 0);
            std::fprintf(stderr, "five crossings passed\n");
            dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0, 0);
            std::fprintf(stderr, "sixth crossing passed\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(1),
        "five crossings passed\n.*xprobe: interp<->compiled boundary onset trip \\(per-frame crossings/host-stack "
        "over armed threshold — see xprobe rings\\)");
}

// A threshold past 32 bits is the largest there is: 4294967301 is not a trip at the sixth
// crossing of a frame.
TEST(XprobeNote, ThresholdFromTheEnvironmentIsHeldWithinThirtyTwoBits) {
    // 4294967301 is 2^32 + 5, so plain truncation would give a threshold of 5 and the ten
    // crossings would trip with exit code 1. Exit code 2 instead means that the report shows some
    // other threshold than 2147483647. The variable is set before the first probe call, since the
    // value is read from the environment once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_XPROBE_FRAME_TRIP", "4294967301", 1);
            dirty_ram_xprobe_watch_set("0x8001A954");
            dirty_ram_xprobe_arm(0, 0, 0);
            CPUState ctx{};
            s_frame_count = 1;
            for (int i = 0; i < 10; ++i) dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0, 0);
            std::vector<char> buf(400000);
            dirty_ram_xprobe_json(buf.data(), static_cast<int>(buf.size()));
            std::_Exit(std::strstr(buf.data(), "\"frame_trip\": 2147483647,") ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(XprobeNote, WithoutThresholdsNothingTrips) {
    dirty_ram_xprobe_watch_set("0x80046264");
    dirty_ram_xprobe_arm(0, 0, 0);
    CPUState ctx{};
    s_frame_count = 2000;
    // A trip would end the process, so reaching the end of the loop is the whole check.
    for (int i = 0; i < 100; ++i) dirty_ram_xprobe_call_note(&ctx, 0x80046264, 0, 0);
    SUCCEED();
}

TEST(XprobeReport, WithoutNotesEveryListIsEmpty) {
    // A child is needed because the rings of this process may already hold notes from other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            char buf[2048];
            const int n = dirty_ram_xprobe_json(buf, sizeof buf);
            const std::string s(buf);
            const bool ok = n == static_cast<int>(s.size()) &&
                            s.find("\"watched\": [],\n    \"summary\": [],\n    \"detail\": []\n  }") != std::string::npos &&
                            s.find("\"trip_frame\": 4294967295") != std::string::npos;
            if (!ok) std::fprintf(stderr, "%s", buf);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(XprobeReport, SmallBuffersGetWholeEntriesClosedBracketsAndTheWrittenLength) {
    dirty_ram_xprobe_watch_set("0x8001A954");
    dirty_ram_xprobe_arm(0, 0, 0);
    CPUState ctx{};
    // Six frames of five crossings give 30 detail entries, enough for the smaller buffers below to
    // cut the report at different places.
    for (u32 f = 0; f < 6; ++f) {
        s_frame_count = 3000 + f;
        for (int i = 0; i < 5; ++i) dirty_ram_xprobe_call_note(&ctx, 0x8001A954, 0x80010000 + i, i & 1);
    }
    size_t prev_len = 0;
    for (int size : {1, 60, 400, 700, 1200, 2500, 6000, 400000}) {
        // The 64 bytes past the size handed over are filled with '#', so a write beyond the limit
        // shows.
        std::vector<char> buf(static_cast<size_t>(size) + 64, '#');
        const int n = dirty_ram_xprobe_json(buf.data(), size);
        const std::string s(buf.data());
        EXPECT_EQ(n, static_cast<int>(s.size())) << size;
        EXPECT_LT(n, size);
        for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << size;
        // Sizes 1 and 60 are too small for the report's frame, so they are held just to the length
        // and the bounds; size 1 leaves room for nothing but the terminator. From 400 on the
        // report must be closed, and a larger buffer must never yield less text.
        if (size >= 400) {
            expect_closed(s, "]\n  }");
            EXPECT_NE(s.find("\"summary\": ["), std::string::npos);
            EXPECT_GE(s.size(), prev_len);
            prev_len = s.size();
        }
    }
    std::vector<char> big(400000);
    dirty_ram_xprobe_json(big.data(), static_cast<int>(big.size()));
    const std::string full(big.data());
    EXPECT_NE(full.find("\"op\":\"RES\",\"site\":20"), std::string::npos);
    EXPECT_NE(full.find("\"op\":\"?\",\"site\":21"), std::string::npos);
}

TEST(SiteJson, HistoryIsCutAtEntriesAndClosed) {
    // 39 finished frames: frame f had 1 + f % 3 hits.
    SiteCounter c{};
    // The ring has 32 places, so frames 32 to 38 overwrite 0 to 6 and frame 7 is the oldest left,
    // with 1 + 7 % 3 = 2 hits.
    for (u32 f = 0; f < 39; ++f) c.history[f % 32] = SiteCounterHistory{f, 1 + f % 3, 1000ull * f};
    c.seq = 39;
    c.frame = 39;
    c.count = 1;
    c.max_per_frame = 3;
    char big[8192];
    const int full = site_json(big, sizeof big, "s", &c);
    EXPECT_EQ(full, static_cast<int>(std::strlen(big)));
    EXPECT_NE(std::string(big).find("{\"f\":7,\"n\":2,"), std::string::npos);  // oldest kept: frame 7
    EXPECT_EQ(std::string(big).find("{\"f\":6,"), std::string::npos);
    for (int size : {120, 300, 900}) {
        std::vector<char> buf(static_cast<size_t>(size) + 16, '#');
        const int n = site_json(buf.data(), size, "s", &c);
        const std::string s(buf.data());
        EXPECT_EQ(n, static_cast<int>(s.size()));
        EXPECT_LT(n, full);
        // The closing text ends in a comma because the counter is written as one member of a
        // larger object.
        expect_closed(s, "]},\n");
        for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#');
    }
    char three[16384];
    const int n3 = dirty_ram_re954_json(three, sizeof three);
    const std::string s3(three);
    EXPECT_EQ(n3, static_cast<int>(s3.size()));
    EXPECT_LT(s3.find("reentry_interp_8001A954"), s3.find("dispatch_8001A954"));
    EXPECT_LT(s3.find("dispatch_8001A954"), s3.find("dispatch_80046264"));
}

TEST(InsnLogMarker, RecordsUnlessFrozen) {
    s_frame_count = 77;
    const u64 seq = g_dirty_ram_insn_log_seq;
    dirty_ram_log_marker(1, 2, 100);
    EXPECT_EQ(g_dirty_ram_insn_log.seq, seq + 1);
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 1u);
    EXPECT_EQ(g_dirty_ram_insn_log.insn, 2u);
    EXPECT_EQ(g_dirty_ram_insn_log.frame, 77u);
    EXPECT_EQ(g_dirty_ram_insn_log.target, 44u);
    // The freeze flag is global and is cleared right after the call, so that later tests can log
    // again. The record still showing pc 1 proves that the frozen call wrote nothing.
    g_insn_log_frozen = 1;
    dirty_ram_log_marker(9, 9, 9);
    g_insn_log_frozen = 0;
    EXPECT_EQ(g_dirty_ram_insn_log.pc, 1u);
}

// The instruction log's target: a load's or store's address from the base register before the
// instruction, a branch's or jump's destination, nothing for the rest.
TEST(InsnLog, TargetOfEachKindOfInstruction) {
    CPUState cpu{};
    cpu.gpr[8] = 0x80010000u;  // t0
    cpu.gpr[31] = 0x80020000u;  // ra
    const u32 pc = 0x80030000u;
    struct Case {
        const char *name;
        u32 insn, want;
    };
    // Offsets are sign-extended: 0xFFFC is -4, giving 0x8000FFFC. Branches count words from the
    // instruction after them, so -1 leads back to pc and +2 to pc + 4 + 8. The destination is
    // given whether or not the branch is taken: t0 is negative here, so bgezal would fall through,
    // yet pc + 12 is expected.
    const Case cases[] = {
        {"lw v0, -4(t0)", 0x8D02FFFCu, 0x8000FFFCu},
        {"sw v0, 8(t0)", 0xAD020008u, 0x80010008u},
        {"jal 0x80040000", 0x0C010000u, 0x80040000u},
        {"beq zero, zero, -1", 0x1000FFFFu, pc},
        {"bgezal t0, +2", 0x05110002u, pc + 12u},
        {"jr ra", 0x03E00008u, 0x80020000u},
        {"addiu v0, t0, 1", 0x25020001u, 0u},
        {"mtc0 t0, sr", 0x40886000u, 0u},
    };
    for (const Case &c : cases) EXPECT_EQ(dirty_ram_insn_target(&cpu, pc, c.insn), c.want) << c.name;
}

}  // namespace

