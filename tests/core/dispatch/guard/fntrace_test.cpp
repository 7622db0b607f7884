// The function trace: armed tracing, the per-dispatch hooks in order, the game-start mark,
// the always-on rings, and the segment-miss ledger.
#include "content/text_xlate.h"
#include "core/dispatch/game_text.h"
#include "diag/debug_server.h"
#include "guard_fixture.h"
#include "platform/env.h"

namespace {

using namespace guard_test;

// MIPS register numbers, used as indices into cpu.gpr; a0 to a3 sit side by side from 4 on.
constexpr u32 kA0 = 4, kS3 = 19;

// Puts the trace's process-wide state back to a known start around each test. The text hook is
// removed on both sides, so a hook that one test installs cannot show up in the call lists another
// test compares.
class FnTraceTest : public GuardTest {
protected:
    void SetUp() override {
        GuardTest::SetUp();
        // 0 means the record-all switch is settled as off; -1 would make the next record read
        // PSX_FNTRACE_ALL from the environment.
        g_fntrace_boot_all = 0;
        psx_segment_miss_reset();
        fntrace_set_text_hook(nullptr);
    }
    void TearDown() override {
        fntrace_set_text_hook(nullptr);
        GuardTest::TearDown();
    }
    // Sends one dispatch through fntrace_record and returns how far the sequence number moved: 1
    // when it was traced, 0 when it was filtered out or frozen. The call is a full dispatch, so it
    // feeds the other hooks and rings as well.
    u64 traced_after(u32 target) {
        const u64 seq = g_fntrace_seq;
        fntrace_record(&cpu, target);
        return g_fntrace_seq - seq;
    }
};

TEST_F(FnTraceTest, ArmsFromTheEnvironment) {
    struct Case {
        const char *value;
        std::vector<u32> targets;
        bool all;
    };
    // Numbers follow the C prefixes: 0x10 is hexadecimal, 12 decimal, and 017 octal, 8 + 7 = 15.
    // Commas, semicolons, blanks, tabs and newlines part the tokens. "all" in either case, or -1,
    // turns on record-all and takes no place in the target list.
    const Case cases[] = {
        {"0x80012000, all;12", {0x80012000u, 12u}, true},
        {"0", {}, false},              // clears what was armed before
        {"word 0x10", {0x10u}, false},  // a token that is no number is skipped
        {"ALL\t017\n0x11", {15u, 0x11u}, true},
        {"-1", {}, true},
        // A number past 32 bits is no target: its low bits would arm 0x34, or clear the list.
        {"0x12 0x100000034", {0x12u}, false},
        {"0x12,0x100000000", {0x12u}, false},
        // A token is read whole however long: 70 characters of leading zeros name 0x80012000.
        {"0x12 0x0000000000000000000000000000000000000000000000000000000000000080012000", {0x12u, 0x80012000u},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        fntrace_arm_clear();
        // Two targets are armed first so that the "0" row has something to clear. The other rows
        // empty the list again below, and their counts then come from the variable alone.
        fntrace_arm(0x4444);
        fntrace_arm(0x4448);
        if (std::string(c.value) != "0") fntrace_arm_clear();
        platform_env_set("QM_TEST_FNTRACE_ARM", c.value, 0);
        fntrace_arm_from_env("QM_TEST_FNTRACE_ARM");
        ASSERT_EQ(fntrace_arm_count(), c.targets.size());
        for (u32 i = 0; i < c.targets.size(); ++i) EXPECT_EQ(fntrace_arm_get(i), c.targets[i]);
        EXPECT_EQ(fntrace_arm_get(static_cast<u32>(c.targets.size())), 0u);
        // 0x80077770 is in no row's list, so a record of it can come only from record-all.
        EXPECT_EQ(traced_after(0x80077770u), c.all ? 1u : 0u);  // record-all shows on any target
    }
    fntrace_arm_clear();
    // A variable that is not set and a null name both arm nothing.
    fntrace_arm_from_env("QM_TEST_FNTRACE_UNSET");
    fntrace_arm_from_env(nullptr);
    EXPECT_EQ(fntrace_arm_count(), 0u);
}

TEST_F(FnTraceTest, ArmedTargetsAreKeptOnceAndAtMostThirtyTwo) {
    fntrace_arm(0x80012000);
    fntrace_arm(0x80012000);
    EXPECT_EQ(fntrace_arm_count(), 1u);
    for (int t = 1; t <= 40; ++t) fntrace_arm(0x100 + 4 * t);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    // 0x80012000 holds slot 0, so t = 1 to 31 fill slots 1 to 31 and t = 32 finds the list full.
    // Slot 31 is therefore 0x100 + 124 = 0x17C.
    EXPECT_EQ(fntrace_arm_get(31), 0x100u + 4 * 31);
    // Only armed targets are recorded, the raw address compared.
    EXPECT_EQ(traced_after(0x80012000u), 1u);
    // The same RAM word as the armed 0x80012000, seen through another segment, does not match.
    EXPECT_EQ(traced_after(0x00012000u), 0u);
    EXPECT_EQ(traced_after(0x100u + 4 * 31), 1u);
    EXPECT_EQ(traced_after(0x100u + 4 * 32), 0u);  // the 33rd was ignored

    cpu.gpr[kRa] = 0x11;
    for (u32 r = 0; r < 4; ++r) cpu.gpr[kA0 + r] = 0x20 + r;
    cpu.gpr[kS3] = 0x33;
    // The frame counter has 64 bits but the record keeps the low 32, so 0x100000007 is stored as
    // 7.
    s_frame_count = 0x100000007ull;
    ASSERT_EQ(traced_after(0x80012000u), 1u);
    // The sequence number already points at the next free slot, hence the - 1. Masking stands in
    // for a modulo, which works only while the record count is a power of two.
    const FnTraceRecord &rec = g_fntrace_ring[(g_fntrace_seq - 1) & (PSX_FNTRACE_RING_RECORDS - 1)];
    EXPECT_EQ(rec.frame, 7u);
    EXPECT_EQ(rec.target, 0x80012000u);
    EXPECT_EQ(rec.ra, 0x11u);
    EXPECT_EQ(rec.a0, 0x20u);
    EXPECT_EQ(rec.a3, 0x23u);
    EXPECT_EQ(rec.s3, 0x33u);
    EXPECT_EQ(rec.sp, kStack);
    s_frame_count = 0;
}

TEST_F(FnTraceTest, TheBigRingExistsOnlyOnceTracingRecords) {
    struct Case {
        const char *all;
        u64 records;
    };
    for (const Case c : {Case{"1", 3}, Case{"1yes", 3}, Case{"0", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.all);
        // The switch is read once per process, so each value gets a child of its own, and the null
        // ring set here does not reach the tests that follow.
        const auto r = qmtest::run_in_child({{"PSX_FNTRACE_ALL", c.all}}, [&] {
            g_fntrace_ring = nullptr;  // this process starts without one
            g_fntrace_seq = 0;
            g_fntrace_boot_all = -1;
            fntrace_arm_clear();
            for (u32 t : {0x80010000u, 0xBFC00000u, 0x80012000u}) fntrace_record(&cpu, t);
            const bool ring_ok = (g_fntrace_ring != nullptr) == (c.records != 0);
            // Turning the variable off after the first read must change nothing, so one more
            // dispatch is still traced. That makes 3 + 1 = 4 records in the rows that are on; the
            // rows that are off skip this step and stay at 0.
            const bool read_once = c.records == 0 || (setenv("PSX_FNTRACE_ALL", "0", 1) == 0 && traced_after(0x4) == 1);
            return ring_ok && read_once && g_fntrace_seq == c.records + (c.records ? 1 : 0) ? 0 : 1;
        });
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(FnTraceTest, WithoutMemoryForTheRingTracingStaysOffWithOneLine) {
    // Exit code 2 means the limit could not be set, 1 that the trace behaved wrongly. Even at 8
    // bytes a record, 4194304 records would take up the whole 32 MiB of headroom.
    const auto r = qmtest::run_in_child({}, [&] {
        g_fntrace_ring = nullptr;
        g_fntrace_seq = 0;
        // Room for what the process holds now and a little more, far less than the ring.
        if (!qmtest::limit_address_space(32u << 20)) return 2;
        // -1 arms record-all, so each of the three dispatches wants the ring, yet the failure may
        // be logged only once.
        fntrace_arm(-1);
        for (int i = 0; i < 3; ++i) fntrace_record(&cpu, 0x80010000u);
        return g_fntrace_ring == nullptr && g_fntrace_seq == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string line = "quillmere: function trace ring (4194304 records) could not be allocated; tracing stays off\n";
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
    // The first and the last match are at the same place only if the line occurs once.
    EXPECT_EQ(r.output.find(line), r.output.rfind(line)) << "logged more than once";
}
#endif

TEST_F(FnTraceTest, ADispatchToTheLowestAddressesFreezesLaterRecords) {
    fntrace_arm(-1);
    // 0x40 is the first address that does not freeze. Below it the segment bits are ignored:
    // 0xA000003C counts as 0x3C.
    EXPECT_EQ(traced_after(0x80000040u), 1u);
    EXPECT_EQ(g_insn_log_frozen, 0);
    EXPECT_EQ(traced_after(0xA000003Cu), 1u);  // its own record is still written
    EXPECT_EQ(g_insn_log_frozen, 1);
    EXPECT_EQ(traced_after(0x80010000u), 0u);
    // Clearing the flag by hand lets recording go on.
    g_insn_log_frozen = 0;
    EXPECT_EQ(traced_after(0u), 1u);
    EXPECT_EQ(g_insn_log_frozen, 1);
}

TEST_F(FnTraceTest, EachDispatchFeedsTheHooksInOrder) {
    fntrace_record(&cpu, 0x80010000u);  // takes note of the bails flattened so far
    gd::reset();
    gd::parity_armed = 1;
    cpu.gpr[kRa] = 0x80011111u;
    // The parity record carries the word at 0x80000100 as its second value, so a recognisable one
    // is stored there.
    psx_write_word(0x80000100u, 0xCAFEF00Du);
    fntrace_set_text_hook(text_xlate_on_dispatch);  // as text translation arms it
    fntrace_record(&cpu, 0x80012345u);
    EXPECT_EQ(gd::names(), (std::vector<std::string>{"mod_runtime_on_dispatch", "text_xlate_on_dispatch",
                                                     "parity_trace_is_armed", "parity_trace_record",
                                                     "parity_trace_record_args"}));
    EXPECT_EQ(gd::calls()[0].a, 0x80012345u);
    EXPECT_EQ(gd::calls()[3], (gd::Call{"parity_trace_record", 0x80012345u, 0xCAFEF00Du}));
    EXPECT_EQ(gd::calls()[4], (gd::Call{"parity_trace_record_args", 0, 0x80012345u}));
    // Unarmed, the parity trace is asked but not written, and text translation is not asked.
    gd::reset();
    gd::parity_armed = 0;
    fntrace_set_text_hook(nullptr);
    fntrace_record(&cpu, 0x80012345u);
    EXPECT_EQ(gd::count("parity_trace_record"), 0);
    EXPECT_EQ(gd::count("text_xlate_on_dispatch"), 0);
    // The dispatch tail keeps the newest 128 dispatches.
    const PSXDispTailRecord &tail = g_disp_tail[(g_disp_tail_seq - 1) & 127];
    // Nothing in this test arms the trace, and the tail still has the dispatch.
    EXPECT_EQ(tail.target, 0x80012345u);
    EXPECT_EQ(tail.ra, 0x80011111u);
    EXPECT_EQ(tail.sp, kStack);
    EXPECT_EQ(tail.cycle, psx_get_cycle_count());
}

TEST_F(FnTraceTest, AFlattenedBailIsNotedOnceAtTheNextDispatch) {
    // Brings the trace's remembered count up to date, so that bails counted by earlier tests are
    // not reported here.
    fntrace_record(&cpu, 0x80010000u);
    gd::reset();
    ++g_psx_bail_flattened;
    g_debug_current_func_addr = 0x1FC00100u;
    cpu.gpr[kRa] = 0x80044444u;
    // This dispatch sees the count raised by one and reports it with its own target; the next sees
    // no change and stays silent.
    fntrace_record(&cpu, 0x80055555u);
    fntrace_record(&cpu, 0x80066666u);
    EXPECT_EQ(gd::count("psx_bail_record"), 1);
    const auto &calls = gd::calls();
    const auto it = std::find_if(calls.begin(), calls.end(), [](const gd::Call &c) { return c.name == "psx_bail_record"; });
    ASSERT_NE(it, calls.end());
    EXPECT_EQ(*it, (gd::Call{"psx_bail_record", 0x1FC00100u, 0x80055555u}));
    EXPECT_EQ(*(it + 1), (gd::Call{"psx_bail_record_sp", kStack, 0x80044444u}));
}

TEST_F(FnTraceTest, AStackMovedToAnotherRegionIsRecordedWithTheCurrentThread) {
    psx_write_word(0x80000108u, 0x80001000u);  // the thread header
    psx_write_word(0x80001000u, 0x800FE000u);  // whose first word is the current TCB
    // Makes the region of kStack the known one. The sequence number is read only afterwards, so a
    // record this first dispatch may write does not count.
    fntrace_record(&cpu, 0x80010000u);
    const u64 seq = g_spdom_seq;
    cpu.gpr[kSp] = kStack - 0x8000u;  // the same 64 KiB region
    fntrace_record(&cpu, 0x80010004u);
    EXPECT_EQ(g_spdom_seq, seq);
    cpu.gpr[kSp] = 0x1F8003F0u;
    cpu.gpr[kRa] = 0x80022222u;
    fntrace_record(&cpu, 0x80010008u);
    ASSERT_EQ(g_spdom_seq, seq + 1);
    const PSXSpdomRecord &r = g_spdom_ring[seq & 511];
    EXPECT_EQ(r.seq, seq);
    // It is not kStack - 0x8000: a move within the region leaves the remembered sp alone.
    EXPECT_EQ(r.prev_sp, kStack);  // the last sp that opened a region
    EXPECT_EQ(r.new_sp, 0x1F8003F0u);
    EXPECT_EQ(r.target, 0x80010008u);
    EXPECT_EQ(r.ra, 0x80022222u);
    EXPECT_EQ(r.tcb, 0x800FE000u);
}

TEST_F(FnTraceTest, TheGameStartsOnceAtItsEntryWithTheFourStepsInOrder) {
    const std::vector<std::string> steps = {"dirty_ram_clear_image_baseline", "memory_clear_low_boot_scratch",
                                            "cdrom_notify_game_started", "boot_state_trigger_capture"};
    // Sets the entry address and also takes back the started flag, as the end of this test checks.
    fntrace_set_game_range(0x80018000u);
    psx_write_word(0x80000004u, 0x1234u);
    fntrace_record(&cpu, 0x80017FFCu);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    gd::reset();
    fntrace_record(&cpu, 0xA0018000u);  // the entry through any segment
    EXPECT_EQ(fntrace_is_game_started(), 1);
    // The start steps come after the per-dispatch hooks of the same dispatch.
    std::vector<std::string> expected = {"mod_runtime_on_dispatch", "parity_trace_is_armed"};
    expected.insert(expected.end(), steps.begin(), steps.end());
    EXPECT_EQ(gd::names(), expected);
    EXPECT_EQ(ram_word(4), 0u);  // the low boot words were cleared
    gd::reset();
    // A dispatch, the conditional mark and the direct mark must each do nothing once the game has
    // started.
    fntrace_record(&cpu, 0x80018000u);
    fntrace_maybe_mark_game_started(&cpu, 0x80018000u);
    fntrace_mark_game_started(&cpu);
    EXPECT_EQ(gd::names(steps), std::vector<std::string>{});
    // Start-up's set-up starts over; a restored flag is taken as it is.
    fntrace_set_game_range(0x80018000u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    // A non-zero flag comes back as 1, and restoring it runs none of the start steps.
    EXPECT_EQ(fntrace_restore_game_started(5), 1);
    EXPECT_EQ(gd::names(steps), std::vector<std::string>{});
}

TEST_F(FnTraceTest, NativelyRunnableGameTextStartsTheGameOnlyWhenTheEntryIsKnown) {
    register_game_text();
    // Entry unknown: never marked, even though the text could run natively.
    ASSERT_EQ(psx_game_text_native_ok(game_fixture::kF), 1);
    fntrace_record(&cpu, game_fixture::kF);
    fntrace_maybe_mark_game_started(&cpu, game_fixture::kF);
    EXPECT_EQ(fntrace_is_game_started(), 0);

    fntrace_set_game_range(0x80018000u);
    // Text that may not run natively, and addresses without a row, do not start it.
    psx_write_byte(0x800120B8u, 0x77);
    fntrace_record(&cpu, game_fixture::kF);
    fntrace_record(&cpu, 0x800120F4u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    // kH has a row and its text may still run natively, so it starts the game although the entry
    // was given as 0x80018000.
    fntrace_record(&cpu, game_fixture::kH);
    EXPECT_EQ(fntrace_is_game_started(), 1);
}

TEST_F(FnTraceTest, SegmentMissesThroughTheDispatcher) {
    struct Case {
        u32 target;
        u32 home;  // 0: no miss
    };
    // The home is the address under which the code is known. The ROM is known at 0xBFC00000, so
    // its two other mirrors miss, while kernel code is known by its plain physical address.
    const Case cases[] = {
        {0x9FC00000u, 0xBFC00000u}, {0x1FC00000u, 0xBFC00000u}, {0xBFC00000u, 0},
        {0x80000540u, 0x540u}, {0x00000540u, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        psx_segment_miss_reset();
        // Set again for each row, since the code dispatched in the row before may have changed
        // them and the recorded sp is compared with kStack.
        cpu.gpr[kRa] = 0;
        cpu.gpr[kSp] = kStack;
        psx_dispatch(&cpu, c.target);
        ASSERT_EQ(psx_segment_miss_total(), c.home ? 1u : 0u);
        if (!c.home) continue;
        const PSXSegmentMissRecord r = psx_segment_miss_get(0);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.home, c.home);
        EXPECT_EQ(r.kind, 1u);
        EXPECT_EQ(r.sp, kStack);
        EXPECT_STREQ(psx_segment_miss_kind_name(r.kind), "bios");
    }
}

TEST_F(FnTraceTest, TheUniqueTableKeepsAtMost1024TargetsAndNeverZero) {
    for (u32 k = 0; k < 1025; ++k) psx_segment_miss_record_kind(0x80100000u + 4 * k, 0x100000u + 4 * k, 0, 0, 0, 0);
    psx_segment_miss_record_kind(0x80100000u, 0x100000u, 0, 0, 0, 0);  // a repeat
    psx_segment_miss_record(0, 0x10u, 0, 0, 0);
    // 1025 different targets, one repeat and the zero target make 1027. The total counts them all,
    // while the table stops at 1024.
    EXPECT_EQ(psx_segment_miss_total(), 1027u);
    EXPECT_EQ(psx_segment_miss_unique(), 1024u);
    EXPECT_EQ(psx_segment_miss_get(1024).target, 0x80100000u + 4 * 1024);  // kept in the ring
    EXPECT_EQ(psx_segment_miss_get(1026).target, 0u);
    // More room than the table can fill, so a target kept beyond the 1024th would show up. The
    // unused tail stays zero.
    std::vector<u32> targets(1100);
    std::vector<u64> counts(1100);
    ASSERT_EQ(psx_segment_miss_summary(targets.data(), nullptr, counts.data(), nullptr, 1100), 1024u);
    // Its repeat gives this target a count of 2 and so the first place; the rest tie at 1 and
    // follow by address.
    EXPECT_EQ(targets[0], 0x80100000u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(targets[1023], 0x80100000u + 4 * 1023);
    for (u32 t : targets) EXPECT_NE(t, 0x80100000u + 4 * 1024);
}

TEST_F(FnTraceTest, TheSummaryOrdersByCountThenTarget) {
    const u32 a = 0x80000300u, b = 0x80000200u, c = 0x80000400u;
    for (int i = 0; i < 5; ++i) psx_segment_miss_record_kind(a, 0x300u, 0, 0, 0, 1);
    for (int i = 0; i < 5; ++i) psx_segment_miss_record_kind(b, 0x200u, 0, 0, 0, 0);
    for (int i = 0; i < 7; ++i) psx_segment_miss_record_kind(c, 0x400u, 0, 0, 0, 1);
    u32 targets[4] = {}, homes[4] = {}, kinds[4] = {};
    u64 counts[4] = {};
    ASSERT_EQ(psx_segment_miss_summary(targets, homes, counts, kinds, 4), 3u);
    // c leads with 7. a and b tie at 5, so the lower target, b, goes first although a was recorded
    // earlier.
    EXPECT_EQ(std::vector<u32>(targets, targets + 3), (std::vector<u32>{c, b, a}));
    EXPECT_EQ(std::vector<u64>(counts, counts + 3), (std::vector<u64>{7, 5, 5}));
    EXPECT_EQ(std::vector<u32>(homes, homes + 3), (std::vector<u32>{0x400u, 0x200u, 0x300u}));
    EXPECT_EQ(std::vector<u32>(kinds, kinds + 3), (std::vector<u32>{1, 0, 1}));
    EXPECT_EQ(psx_segment_miss_summary(targets, nullptr, nullptr, nullptr, 0), 0u);
    // The result is the number of rows that fit, here 2 of 3, even when every output array is
    // null.
    EXPECT_EQ(psx_segment_miss_summary(nullptr, nullptr, nullptr, nullptr, 2), 2u);
}

TEST_F(FnTraceTest, GameTextMissesFindTheMirrorThatHasCode) {
    struct Case {
        u32 target;
        u32 home;
    };
    const Case cases[] = {
        {0x000120B0u, 0x800120B0u},  // KUSEG form of an entry
        {0xA00120D4u, 0x800120D4u},  // KSEG1 form of a continuation point
        {0x800120B0u, 0},            // has code itself
        {0x000120B4u, 0},            // no mirror has code
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        psx_segment_miss_reset();
        // The lookup leaves the ledger alone and the note writes to it: after both calls the total
        // is 1, not 2.
        EXPECT_EQ(psx_segment_miss_home(c.target, psx_game_is_function_entry), c.home);
        EXPECT_EQ(psx_segment_miss_note(c.target, psx_game_is_function_entry, 1, 2, 3), c.home);
        ASSERT_EQ(psx_segment_miss_total(), c.home ? 1u : 0u);
        if (c.home) {
            EXPECT_EQ(psx_segment_miss_get(0).home, c.home);
            EXPECT_EQ(psx_segment_miss_get(0).kind, 0u);
            EXPECT_STREQ(psx_segment_miss_kind_name(0), "game");
        }
    }
    // Without a function to ask whether an address has code, no home is found.
    EXPECT_EQ(psx_segment_miss_note(0x000120B0u, nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(psx_segment_miss_home(0x000120B0u, nullptr), 0u);
}

}  // namespace
