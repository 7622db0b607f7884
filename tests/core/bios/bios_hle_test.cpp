// Native BIOS calls and boot skip: the plan, the switches, the B0 event functions over event
// control blocks in guest RAM, the shell skip through the dispatcher and the call log.
#include <gtest/gtest.h>

#include "bios_fixture/bios_fixture.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bus/bus.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "support.h"

namespace {

using namespace bios_fixture;

// These index cpu.gpr by MIPS register number. A BIOS vector call takes its function number in kT1
// and its arguments in kA0 to kA3, and answers in kV0.
constexpr u32 kV0 = 2, kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7, kT1 = 9, kSp = 29, kRa = 31;
// An address in the cached segment. Each block takes 28 bytes, so block i starts at kTable + i *
// 28 and block 2 at 0x80002038.
constexpr u32 kTable = 0x80002000u;       // EvCB table
constexpr u32 kAnchor = 0xBFC00F00u;      // return address inside DeliverEvent
constexpr u32 kShellEntry = 0x80030064u;  // the fixture's shell function S
constexpr u32 kFree = 0, kDisabled = 0x1000, kEnabled = 0x2000, kArrived = 0x4000;

// The five words sit in guest memory in this order, at offsets 0, 4, 8, 12 and 16 of a block. Rows
// that give only class and status leave the rest zero.
struct EvCB {
    u32 cls = 0, status = 0, spec = 0, mode = 0, handler = 0;
};

// Each case runs on a freshly booted machine with a backend whose two anchors it can choose. A
// case first calls psx_bios_hle_configure, which installs the hook, then lays out a table with
// write_table, makes calls with b0 and reads the outcome back from guest RAM. The hook, the
// game-started flag and the cycle count are process globals, so SetUp and TearDown have to put
// them back between cases.
class BiosHleTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = 1000000000ull;  // no device service inside a case
        psx_icache_reset();
        fntrace_restore_game_started(0);
        // The image holds the shell entry as a physical address: masking off the segment bits
        // turns 0x80030064 into 0x00030064. Both features are still off after this, until a case
        // configures them.
        activate(kAnchor, kShellEntry & 0x1FFFFFFFu);
        cpu.gpr[kSp] = 0x801FFF00u;
    }
    // With both requests off no hook stays installed, so a later test in the same process does not
    // run into this one's configuration.
    void TearDown() override { psx_bios_hle_configure(0, 0); }

    // The fixture unit with the two anchors of the image set as given.
    void activate(u32 deliver_event_ret, u32 shell_entry_phys) {
        // The anchors are edited in the fixture's own copies, and the backend copy must be pointed
        // at the image copy. Otherwise activation would see the shared descriptor with its
        // original anchors.
        image = FixtureBIOS_psx_bios_image;
        image.deliver_event_ret = deliver_event_ret;
        image.shell_entry_phys = shell_entry_phys;
        backend = FixtureBIOS_psx_bios_backend;
        backend.image = &image;
        ASSERT_EQ(psx_bios_activate(&backend), 1);
        FixtureBIOS_cps_mark();
    }
    // Low RAM holds the table's address at 0x120 and its size in bytes, not in blocks, at 0x124:
    // five blocks give 140. Writing a shorter table later leaves the old blocks beyond the new
    // size in RAM.
    void write_table(const std::vector<EvCB> &evcbs) {
        psx_write_word(0xA0000120u, kTable);
        psx_write_word(0xA0000124u, static_cast<u32>(evcbs.size() * 28));
        for (size_t i = 0; i < evcbs.size(); ++i) {
            const u32 e = kTable + static_cast<u32>(i) * 28;
            const EvCB &v = evcbs[i];
            // Offsets 20 and 24 of each 28-byte block are not written here, so no case may rely on
            // what they hold.
            for (const auto &[off, val] : {std::pair{0u, v.cls}, {4u, v.status}, {8u, v.spec}, {12u, v.mode},
                                           {16u, v.handler}})
                psx_write_word(e + off, val);
        }
    }
    static u32 status(u32 i) { return psx_read_word(kTable + i * 28 + 4); }
    // One B0 call through the hook: its answer, v0 and cycles charged.
    struct Answer {
        // 1 when the native code answered the call, 0 when it is left to the recompiled BIOS.
        int handled;
        u32 v0;
        u64 cycles;
    };
    // Calls the hook directly, without the dispatcher, so the cycle difference is the hook's own
    // charge plus that of any handler it runs. The hook pointer must be set: a case has to turn on
    // native calls or the shell skip first.
    Answer b0(u32 fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
        cpu.gpr[kT1] = fn;
        cpu.gpr[kA0] = a0;
        cpu.gpr[kA1] = a1;
        cpu.gpr[kA2] = a2;
        cpu.gpr[kA3] = a3;
        // A value none of the tested calls returns, so an expected answer of 0 shows that v0 was
        // really written.
        cpu.gpr[kV0] = 0xCCCCCCCCu;
        const u64 before = psx_get_cycle_count();
        const int handled = g_psx_bios_hle_hook(&cpu, 0xB0u);
        return {handled, cpu.gpr[kV0], psx_get_cycle_count() - before};
    }

    CPUState cpu{};
    PSXBiosImage image{};
    PSXBiosBackend backend{};
};

TEST(BiosHlePlan, RequestsBecomeSettings) {
    // Each row gives the requests and facts about the image on the left and the resulting switches
    // and reports on the right.
    const struct {
        PlanIn in;
        PlanOut out;
    } rows[] = {
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},
        {{0, 0, 1, 1, 0, 1}, {0, 0, 0, 1}},
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},
        {{0, 0, 1, 1, 1, 0}, {0, 0, 0, 0}},
    };
    for (const auto &r : rows) {
        // 9 is neither on nor off, so a field the plan leaves unwritten fails the comparison.
        PlanOut out{9, 9, 9, 9};
        psx_bios_hle_plan(&out, &r.in);
        EXPECT_EQ((std::array{out.call_hle_on, out.boot_skip_on, out.report_call_hle_unavailable,
                              out.report_boot_skip_unavailable}),
                  (std::array{r.out.call_hle_on, r.out.boot_skip_on, r.out.report_call_hle_unavailable,
                              r.out.report_boot_skip_unavailable}))
            << r.in.call_hle_requested << r.in.keep_intro << r.in.fast_boot << r.in.has_deliver_event_anchor
            << r.in.has_shell_anchor << r.in.game_entry_known;
    }
}

TEST_F(BiosHleTest, EachFeatureNeedsItsAnchor) {
    // Both features are requested in most rows, and an absent anchor, given as 0, turns off only
    // the feature that needs it. The hook is there if either feature is on, while the backend name
    // follows native calls alone: the first row skips the shell and is still called LLE.
    const struct {
        u32 deliver, shell;
        int call, skip;
        int enabled, skip_on;
        bool hook;
        const char *name;
    } rows[] = {
        {0, 0x30064u, 1, 1, 0, 1, true, "LLE (recompiled BIOS)"},  // the built-in image's case
        {kAnchor, 0, 1, 1, 1, 0, true, "HLE (LLE fallback)"},
        {kAnchor, 0x30064u, 0, 0, 0, 0, false, "LLE (recompiled BIOS)"},
        {0, 0, 1, 1, 0, 0, false, "LLE (recompiled BIOS)"},
    };
    for (const auto &r : rows) {
        // Activation has to come before configuring, since it clears the switches, as the end of
        // this test checks.
        activate(r.deliver, r.shell);
        psx_bios_hle_configure(r.call, r.skip);
        EXPECT_EQ(psx_bios_hle_enabled(), r.enabled);
        EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), r.skip_on);
        EXPECT_EQ(psx_bios_hle_boot_turbo_active(), r.skip_on);
        EXPECT_EQ(g_psx_bios_hle_hook != nullptr, r.hook);
        EXPECT_STREQ(psx_bios_hle_backend_name(), r.name);
    }
    // Activating a backend switches everything off again.
    activate(kAnchor, 0x30064u);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
}

TEST_F(BiosHleTest, OpenEventTakesTheFirstFreeBlock) {
    psx_bios_hle_configure(1, 0);
    // Blocks 0 and 1 are in use, so the search must stop at block 2 and leave block 3 alone.
    write_table({{1, kDisabled}, {2, kEnabled}, {0, kFree}, {0, kFree}});
    const Answer a = b0(0x08, 0xF0000003u, 0x20u, 0x2000u, 0x80001234u);
    EXPECT_EQ(a.handled, 1);
    // The handle is 0xF1000000 plus the block's index, here 2.
    EXPECT_EQ(a.v0, 0xF1000002u);
    // The cost is 40 plus 6 for each block looked at: blocks 0, 1 and 2 give 6 * 3 + 40 = 58.
    EXPECT_EQ(a.cycles, 58u);
    EXPECT_EQ(psx_read_word(kTable + 2 * 28), 0xF0000003u);
    // An opened event starts out disabled; it takes an EnableEvent call before it can arrive.
    EXPECT_EQ(status(2), kDisabled);
    EXPECT_EQ(psx_read_word(kTable + 2 * 28 + 8), 0x20u);
    EXPECT_EQ(psx_read_word(kTable + 2 * 28 + 12), 0x2000u);
    EXPECT_EQ(psx_read_word(kTable + 2 * 28 + 16), 0x80001234u);
    EXPECT_EQ(status(3), kFree);

    // With no free block among the five, the whole table is searched, which costs 6 * 5 + 40 = 70,
    // and the answer is -1 instead of a handle.
    write_table({{1, kDisabled}, {1, kEnabled}, {1, kArrived}, {1, kDisabled}, {1, kEnabled}});
    const Answer full = b0(0x08, 1, 2, 3, 4);
    EXPECT_EQ(full.v0, 0xFFFFFFFFu);
    EXPECT_EQ(full.cycles, 6u * 5 + 40);
}

TEST_F(BiosHleTest, HandleFunctionsChangeOnlyTheirBlock) {
    psx_bios_hle_configure(1, 0);
    // TestEvent consumes an arrival: it answers 1 and sets the block back to enabled, so a second
    // test would answer 0. EnableEvent answers 1 even for a free block but leaves it free, so a
    // closed handle cannot bring a block back to life.
    const struct {
        const char *what;
        u32 fn, before, after, v0, cycles;
    } rows[] = {
        {"TestEvent enabled", 0x0B, kEnabled, kEnabled, 0, 40},
        {"TestEvent arrived", 0x0B, kArrived, kEnabled, 1, 40},
        {"EnableEvent free", 0x0C, kFree, kFree, 1, 40},
        {"EnableEvent disabled", 0x0C, kDisabled, kEnabled, 1, 40},
        {"DisableEvent enabled", 0x0D, kEnabled, kDisabled, 1, 40},
        {"CloseEvent", 0x09, kArrived, kFree, 1, 36},
    };
    for (const auto &r : rows) {
        // The handle 0xF1000001 names block 1. Its neighbours hold different states, so an index
        // that is off by one shows up in their status or in the answer.
        write_table({{7, kArrived}, {7, r.before}, {7, kDisabled}});
        const Answer a = b0(r.fn, 0xF1000001u);
        EXPECT_EQ(a.handled, 1) << r.what;
        EXPECT_EQ(a.v0, r.v0) << r.what;
        EXPECT_EQ(a.cycles, r.cycles) << r.what;
        EXPECT_EQ(status(1), r.after) << r.what;
        EXPECT_EQ(status(0), kArrived) << r.what;
        EXPECT_EQ(status(2), kDisabled) << r.what;
    }
}

TEST_F(BiosHleTest, DeliverEventCallsHandlersAndMarksArrivals) {
    // The call below delivers class 5, spec 9. Block 0 has mode 0x1000 and a handler, so the
    // handler is called and the block stays enabled; block 1 has mode 0x2000 and is marked
    // arrived. Block 2 differs in spec, block 3 is disabled and block 4 differs in class, so those
    // three must keep their state.
    psx_bios_hle_configure(1, 0);
    // A's prologue stores its ra on the stack, which shows the return address it was given.
    write_table({{5, kEnabled, 9, 0x1000, kA},
                 {5, kEnabled, 9, 0x2000, 0},
                 {5, kEnabled, 8, 0x2000, 0},
                 {5, kDisabled, 9, 0x2000, 0},
                 {6, kEnabled, 9, 0x2000, 0}});
    // Running the handler needs ra for its own return address, so the caller's value must be put
    // back afterwards. This one differs from the anchor, so a missed restore is seen.
    cpu.gpr[kRa] = 0x80012345u;
    g_exec_phase = 1;
    const u64 hits = g_dispatch_static_hits;
    const Answer a = b0(0x07, 5, 9);
    EXPECT_EQ(a.handled, 1);
    EXPECT_EQ(a.v0, 0u);
    EXPECT_GE(a.cycles, 12u * 5 + 36);  // the handler's own cycles come on top
    EXPECT_GT(g_dispatch_static_hits, hits) << "the handler ran";
    // The stack pointer is 0x801FFF00 from SetUp, so the saved ra is read at 0x801FFEF8.
    EXPECT_EQ(psx_read_word(0x801FFF00u - 8), kAnchor) << "the handler was entered with ra = the anchor";
    EXPECT_EQ(cpu.gpr[kRa], 0x80012345u);
    EXPECT_EQ(g_exec_phase, 1);
    EXPECT_EQ((std::array{status(0), status(1), status(2), status(3), status(4)}),
              (std::array{kEnabled, kArrived, kEnabled, kDisabled, kEnabled}));
    g_exec_phase = 0;
    // The fixed cost is 36 plus 12 per block, whether or not a block matches: 12 * 5 + 36 = 96.
    EXPECT_EQ(b0(0x07, 7, 7).cycles, 12u * 5 + 36) << "nothing matches: the fixed cost alone";
}

TEST_F(BiosHleTest, CallsTheBiosMustAnswerArePassedOn) {
    psx_bios_hle_configure(1, 0);
    write_table({{0, kFree}});
    EXPECT_EQ(b0(0x0A, 0xF1000000u).handled, 0) << "WaitEvent";
    cpu.gpr[kT1] = 0x3F;
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0xA0u), 0);
    EXPECT_EQ(g_psx_bios_hle_hook(&cpu, 0xC0u), 0);
    // 0x1C01C is 114716 bytes, exactly 4097 blocks of 28, so the size is refused for being too
    // large and not for leaving a remainder.
    psx_write_word(0xA0000124u, 0x1C01Cu);
    EXPECT_EQ(b0(0x08).handled, 0) << "implausible table size";
    psx_write_word(0xA0000124u, 28u);
    psx_write_word(0xA0000120u, 0);
    EXPECT_EQ(b0(0x08).handled, 0) << "no table";
    // The shell skip keeps the hook installed, so b0 can still call it, but the event functions
    // are now passed on.
    psx_bios_hle_configure(0, 1);
    write_table({{0, kFree}});
    EXPECT_EQ(b0(0x08).handled, 0) << "native calls off";
}

TEST_F(BiosHleTest, ShellIsSkippedOncePerConfiguration) {
    psx_bios_hle_configure(0, 1);
    const u64 seq = psx_hle_ring_seq();
    cpu.gpr[kRa] = 0;
    // 7 is neither the 0 a skip leaves nor the 0x64 the fixture's shell returns, so v0 tells which
    // of the two happened.
    cpu.gpr[kV0] = 7;
    psx_dispatch(&cpu, kShellEntry);
    EXPECT_EQ(cpu.gpr[kV0], 0u) << "skipped";
    // The skip adds one log entry, whose vector is the physical shell entry without the segment
    // bits.
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    EXPECT_EQ(psx_hle_ring_entry(seq)->outcome, PSX_HLE_SHELL_SKIPPED);
    EXPECT_EQ(psx_hle_ring_entry(seq)->vector, 0x30064u);
    psx_dispatch(&cpu, kShellEntry);
    EXPECT_EQ(cpu.gpr[kV0], 0x64u) << "the shell ran";

    psx_bios_hle_configure(0, 1);  // a new configuration skips once more, until the game starts
    // Once the game has started, code at the shell's address may be the game's own call, so the
    // fresh skip is not used and the function runs.
    fntrace_restore_game_started(1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    cpu.gpr[kV0] = 7;
    psx_dispatch(&cpu, kShellEntry);
    EXPECT_EQ(cpu.gpr[kV0], 0x64u);
}

TEST_F(BiosHleTest, RingFoldsRepeatsOfTheSameCall) {
    // Native calls are off here, yet the hook still logs each call it passes on, which is why the
    // outcome below is 0.
    psx_bios_hle_configure(0, 1);
    // The log finds the current thread in two steps: the word at 0x108 points to the header at
    // 0x80000200, and the word there is the TCB address 0x80003000.
    psx_write_word(0xA0000108u, 0x80000200u);  // thread header, whose first word is the TCB
    psx_write_word(0xA0000200u, 0x80003000u);
    const u64 seq = psx_hle_ring_seq();
    cpu.gpr[kT1] = 0x3F;
    cpu.gpr[kA0] = 0x11;
    cpu.gpr[kRa] = 0x80010000u;
    g_psx_bios_hle_hook(&cpu, 0xA0u);
    g_psx_bios_hle_hook(&cpu, 0xA0u);
    // Two identical calls move the sequence number by one only; the second raises the repeat count
    // of the first's entry.
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    const PSXHleRingEntry *e = psx_hle_ring_entry(seq);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->repeat, 2u);
    EXPECT_EQ((std::array{e->vector, e->fn, e->a0, e->ra, e->tcb, u32{e->outcome}}),
              (std::array{0xA0u, 0x3Fu, 0x11u, 0x80010000u, 0x80003000u, 0u}));
    cpu.gpr[kA0] = 0x12;
    g_psx_bios_hle_hook(&cpu, 0xA0u);
    EXPECT_EQ(psx_hle_ring_seq(), seq + 2) << "another argument is another entry";
    // The sequence number is that of the next entry to be written, so asking for it yields null.
    EXPECT_EQ(psx_hle_ring_entry(seq + 2), nullptr);
}

}  // namespace
