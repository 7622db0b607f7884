// Dispatch into a loaded fixture shard: the native run against the interpreter, the call from
// interpreted code, live-RAM checks after writes, the self-modification blacklist, the miss
// cache, segments, the native-off switch and the range path.
#include <cstdlib>
#include <string>

#include "core/bus/bus.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "devices/dma/dma.h"
#include "overlay_fixture.h"
#include "overlays/overlay_callbacks.h"

namespace overlay_test {
namespace {

// The stub sits at 0x80101000, above the fixture functions at 0x80100000 to 0x8010004F, so writing
// it leaves their bytes alone.
constexpr u32 kCaller = 0x80101000u;
// Return address that args() puts in ra. The shard functions end with pc = ra, so finding this
// value in cpu.pc shows that a native function ran to its end.
constexpr u32 kRet = 0x80000100u;

struct Counters {
    u64 native = 0, interp = 0;
    u32 invalidations = 0, rehashes = 0;
};
// The loader's counters are running totals, so a test that has already dispatched something
// compares two of these copies instead of expecting small absolute numbers.
Counters counters() {
    Counters c;
    overlay_loader_get_counters(nullptr, &c.invalidations, nullptr, &c.native, &c.interp, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &c.rehashes, nullptr, nullptr);
    return c;
}

class DispatchTest : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        // The jal in the stub overwrites ra, so the first word saves it in s0 and jr s0 returns
        // through the copy. For kSum = 0x80100000 the target field is (0x80100000 >> 2) &
        // 0x3FFFFFF = 0x40000, which makes the word 0x0C040000. Both nops are delay slots.
        load_guest_code();
        // addu s0, ra, zero / jal kSum / nop / jr s0 / nop
        const u32 caller[] = {0x03E08021u, 0x0C000000u | ((kSum >> 2) & 0x3FFFFFFu), 0u, 0x02000008u, 0u};
        // The mask strips the segment bits, because the write takes a physical address: 0x80101000
        // becomes 0x00101000.
        ASSERT_EQ(dma_host_cdrom_write(kCaller & 0x1FFFFFFFu, caller, sizeof caller, 0), 1);
    }
    // Settings the loader takes from the environment must be in place before this call; the tests
    // that use them unset them right after it. The expected 4 is the number of functions in the
    // manifest, not of exports: func_80180000 is exported but unlisted.
    void load_shard() {
        init_loader();
        const std::string so = place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", manifest_text(fixture_functions()).c_str());
        ASSERT_EQ(load_one_dll(so.c_str(), nullptr), 4);
    }
    // Clearing v0 lets a test tell a refused call (v0 still 0) from one that ran. cpu.pc is not
    // touched, so a test that depends on it sets it itself.
    void args(u32 a0, u32 a1) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[2] = 0;
        cpu.gpr[31] = kRet;
    }
};

TEST_F(DispatchTest, NativeSumEqualsTheInterpretedOneAndRunsNoInstruction) {
    args(40, 2);
    cpu.gpr[31] = 0;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kSum, 0), 1) << "the loader is not started: the interpreter runs it";
    const u32 interpreted = cpu.gpr[2];
    EXPECT_EQ(interpreted, 42u);

    load_shard();
    args(40, 2);
    // The native call flushes whatever the interpreter left batched along with its own 2 cycles,
    // so the baseline must count both. With 100 counted and 3 batched the baseline is 103, the
    // count afterwards is 105, and the difference is the shard's 2.
    const u64 insns = g_dirty_ram_insns_run, cycles = psx_cycle_count + g_psx_cyc_batch;  // the interpreter's batch is folded in
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
    EXPECT_EQ(cpu.gpr[2], interpreted);
    EXPECT_EQ(cpu.pc, kRet);
    EXPECT_EQ(g_dirty_ram_insns_run, insns);
    EXPECT_EQ(psx_cycle_count - cycles, 2u) << "the shard's batched cycles are flushed after the call";
    EXPECT_EQ(counters().native, 1u);
    EXPECT_EQ(overlay_loader_get_inprogress(), 0u);
}

TEST_F(DispatchTest, InterpretedCallRunsTheShardNatively) {
    load_shard();
    args(7, 8);
    // The stub saves this zero in s0 and returns to it, so the interpreted run ends at address 0
    // and not at kRet.
    cpu.gpr[31] = 0;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCaller, 0), 1);
    EXPECT_EQ(cpu.gpr[2], 15u);
    EXPECT_EQ(counters().native, 1u);
    EXPECT_EQ(g_call_unit_depth, 0);
}

// Validation goes in two stages: a changed page generation only causes a re-hash, and the function
// is dropped only if the hash differs too.
TEST_F(DispatchTest, ChangedCodeIsInterpretedAndSameBytesStayValid) {
    load_shard();
    args(1, 2);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
    // Taken after the first dispatch, so a re-hash made by that call is not charged to the rewrite
    // below.
    const Counters before = counters();

    // Rewriting the same bytes changes the page generation: one re-hash, still valid.
    ASSERT_EQ(dma_host_cdrom_write(kSum & 0x1FFFFFFFu, sum_words().data(), 8, 0), 1);
    args(1, 2);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
    EXPECT_EQ(counters().rehashes, before.rehashes + 1);
    EXPECT_EQ(counters().invalidations, 0u);
    args(1, 2);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
    EXPECT_EQ(counters().rehashes, before.rehashes + 1) << "unchanged generations take the fast path";

    // One changed byte: the call is refused and counted once as an invalidation.
    psx_write_byte(kSum + 4, 0x22);  // addu v0 becomes subu v0
    args(1, 2);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum), 0);
    EXPECT_EQ(cpu.gpr[2], 0u) << "nothing ran";
    EXPECT_EQ(counters().invalidations, 1u);
    // A second refusal must not count again: the function was already dropped, which also takes
    // the registered count from 4 to 3.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum), 0);
    EXPECT_EQ(counters().invalidations, 1u);
    EXPECT_EQ(overlay_loader_registered_count(), 3);
}

// The blacklist depends on where a function writes, not on what it writes. The first call still
// completes and returns 1; only later calls are refused, although the code in RAM is unchanged, so
// the native count stays at 1.
TEST_F(DispatchTest, AStoreIntoTheRunningFunctionBlacklistsIt) {
    load_shard();
    // sw a1, 0(a0) rewrites its own word with the same value: the bytes still match.
    args(kStore + 4, store_words()[1]);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kStore), 1);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "blacklist self-mod entry 0x00100010 (write 0x00100014)");
    args(kStore + 4, store_words()[1]);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kStore), 0);
    EXPECT_EQ(counters().native, 1u);
    u32 selfmod = 0;
    overlay_loader_get_reload_debug(nullptr, &selfmod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(selfmod, 1u);
}

TEST_F(DispatchTest, ASecondMissAtOnePcMakesNoLookup) {
    load_shard();
    g_psx_cps_mode = 1;
    constexpr u32 kNothing = 0x80100200u;
    // Real code with no registered function behind it, so the dispatch has something to look up
    // and misses.
    ASSERT_EQ(dma_host_cdrom_write(kNothing & 0x1FFFFFFFu, sum_words().data(), 8, 0), 1);
    overlay_loader_cps_probe_set(kNothing);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kNothing), 0);
    // The second miss is answered from the miss cache, which is why the probe still shows one
    // lookup for two dispatches.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kNothing), 0);
    u64 lookups = 0;
    overlay_loader_cps_probe_get(nullptr, &lookups, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(lookups, 1u);
    // Forgetting the recorded misses makes the next dispatch search again, as it must once a new
    // shard could cover the address.
    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kNothing), 0);
    overlay_loader_cps_probe_get(nullptr, &lookups, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(lookups, 2u);
    // The mode is a global that outlives the test, so it is put back for the tests that follow.
    g_psx_cps_mode = 0;
}

TEST_F(DispatchTest, OtherSegmentsFallBack) {
    load_shard();
    args(1, 2);
    // 0xA0100000 and kSum share physical address 0x00100000 and differ only in the segment bits,
    // so a lookup by physical address alone would wrongly run the shard here.
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xA0100000u), 0) << "a KSEG1 alias is not the KSEG0 function";
    EXPECT_EQ(overlay_loader_segment_alias_interp(), 1u);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xC0000000u), 0);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xFFFFFFFCu), 0);
    EXPECT_EQ(overlay_loader_segment_alias_interp(), 3u);
    EXPECT_EQ(counters().interp, 3u);
    EXPECT_EQ(overlay_loader_segment_native(), 0u);
}

TEST_F(DispatchTest, NativeOffRefusesAndCountsWouldRun) {
    // The variable has to be set before the loader starts. It can be unset again before the
    // dispatch because the setting is kept from then on.
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    load_shard();
    unsetenv("PSX_OVERLAY_NATIVE_OFF");
    args(1, 2);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum), 0);
    EXPECT_EQ(overlay_loader_would_run_native(), 1u);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(overlay_loader_call_native(&cpu, kSum), 0) << "the interpreter's entry asks nothing while native is off";
}

TEST_F(DispatchTest, AnInteriorPcFindsOnlyAFunctionThatStartsItsLowestRange) {
    load_shard();
    g_psx_cps_mode = 1;
    args(0, 0);
    // This seed separates the two entry points: resuming at 0x80100024 gives 10 + 2 = 12, while a
    // start at 0x80100020 would first set v0 to 1 and give 3.
    cpu.gpr[2] = 10;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kInterior + 4), 1);
    EXPECT_EQ(cpu.gpr[2], 12u) << "resumed at the interior pc";
    EXPECT_EQ(cpu.pc, kRet);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80100044u), 0) << "entry 0x80100048 does not start its range";
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kLate), 1) << "its entry is still found exactly";
    g_psx_cps_mode = 0;
}

TEST_F(DispatchTest, ABadEntryHandsTheCallBack) {
    load_shard();
    args(0, 0);
    // The shard function compares cpu.pc with its own code range. 0x80100044 lies inside it but is
    // not its entry 0x80100048, so it reports a bad entry and returns before charging cycles or
    // changing pc.
    cpu.pc = 0x80100044u;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kLate), 0);
    s32 pc = 0;
    u64 count = 0;
    overlay_loader_bad_entry_stats(nullptr, &pc, &count);
    EXPECT_EQ(static_cast<u32>(pc), 0x80100044u);
    EXPECT_EQ(count, 1u);
    // A call handed back counts as interpreted, not native, even though the shard function was
    // entered.
    EXPECT_EQ(counters().native, 0u);
    EXPECT_EQ(counters().interp, 1u);
    // Zero lies outside the function's range, so the same entry now runs normally. The earlier bad
    // entry did not disable it.
    cpu.pc = 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kLate), 1);
}

TEST_F(DispatchTest, PostCallPumpKeepsToItsBudget) {
    setenv("PSX_OVERLAY_IRQ_POST_PUMP", "1", 1);
    setenv("PSX_OVERLAY_IRQ_BUDGET", "1000", 1);
    load_shard();
    unsetenv("PSX_OVERLAY_IRQ_POST_PUMP");
    unsetenv("PSX_OVERLAY_IRQ_BUDGET");
    u64 suppressed = 0;
    for (int i = 0; i < 3; ++i) {
        args(1, 2);
        ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum), 1);
    }
    overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
    EXPECT_EQ(suppressed, 2u) << "the first call pumps, the next two fall inside the budget";
}

}  // namespace
}  // namespace overlay_test
