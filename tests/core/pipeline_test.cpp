// Pipeline stalls: multiply/divide and GTE waits, the load interlock of the timed RAM loads
// and the instruction-cache model.
#include <vector>

#include "core/bus/bus.h"
#include "core/core_test_seams.h"
#include "guest_time_fixture.h"

namespace {

using guest_time::cost_of;
using guest_time::GuestTimeTest;

using PipelineStalls = GuestTimeTest;

TEST_F(PipelineStalls, MultiplyLatencyFollowsTheOperandMagnitude) {
    const struct {
        s32 rs;
        u32 signed_cycles;
    } signed_rows[] = {{0x7FF, 7}, {0x800, 10}, {0x100000, 14}, {-2048, 7}, {-2049, 10}, {0, 7}, {INT32_MIN, 14}};
    for (const auto &r : signed_rows) EXPECT_EQ(psx_mult_latency_s(r.rs), r.signed_cycles) << r.rs;
    const struct {
        u32 rs;
        u32 cycles;
    } unsigned_rows[] = {{0x7FF, 7}, {0x800, 10}, {0xFFFFF, 10}, {0x100000, 14}, {0xFFFFFFFFu, 14}};
    for (const auto &r : unsigned_rows) EXPECT_EQ(psx_mult_latency_u(r.rs), r.cycles) << r.rs;
}

TEST_F(PipelineStalls, MfloWaitsForTheUnitButForgivesOneCycle) {
    const struct {
        u32 outstanding;
        u64 charged;
        s64 busy_shift;  // busy-until after the stall relative to before
    } rows[] = {{0, 0, 0}, {1, 0, -1}, {2, 2, 0}, {37, 37, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.outstanding);
        guest_time::reset_clock();
        psx_cyc_charge(3);  // the stall flushes this first, so "now" is exact
        const u64 busy = psx_get_cycle_count() + r.outstanding;
        cpu.muldiv_busy_until = busy;
        cpu.load_slot = 4;
        cpu.load_countdown[4] = 5;
        EXPECT_EQ(cost_of([&] { psx_muldiv_stall(&cpu); }), r.charged);
        EXPECT_EQ(g_psx_cyc_batch, 0u);
        EXPECT_EQ(cpu.muldiv_busy_until, static_cast<u64>(static_cast<s64>(busy) + r.busy_shift));
        // A real wait uses up the free window of a load.
        EXPECT_EQ(cpu.load_countdown[4], r.charged >= 5 ? 0 : 5 - r.charged);
    }
}

TEST_F(PipelineStalls, MultSetsBusyFromTheFlushedCount) {
    psx_cyc_charge(6);
    EXPECT_EQ(psx_muldiv_set(&cpu, psx_mult_latency_s(0x800)), 16u);
    EXPECT_EQ(cpu.muldiv_busy_until, 16u);
    g_psx_gcs_recip_q16 = 0x8000u;  // scaled: half the latency
    EXPECT_EQ(psx_muldiv_set(&cpu, PSX_DIV_LATENCY), 6u + 18u);
    EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
}

TEST_F(PipelineStalls, GteCommandsAndTransfersWaitForTheGte) {
    EXPECT_EQ(psx_gte_cmd_latency(0x30), 22u);   // RTPT
    EXPECT_EQ(psx_gte_cmd_latency(0x4A430), 22u);  // only the low six bits count
    EXPECT_EQ(psx_gte_cmd_latency(0x3F), 38u);
    EXPECT_EQ(psx_gte_cmd_latency(0x16), 43u);
    EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);

    EXPECT_EQ(psx_gte_set(&cpu, psx_gte_cmd_latency(0x30)), 22u);
    psx_advance_cycles(10);
    EXPECT_EQ(cost_of([&] { psx_gte_read(&cpu, 9); }), 12u);
    EXPECT_EQ(cpu.load_latency, 12u);
    EXPECT_EQ(cpu.load_pending, 9);
    // Not busy any more: a read has no latency.
    EXPECT_EQ(cost_of([&] { psx_gte_read(&cpu, 3); }), 0u);
    EXPECT_EQ(cpu.load_latency, 0u);

    // A command issued while the previous one runs waits for it first.
    psx_gte_set(&cpu, 14);
    psx_advance_cycles(4);
    u64 busy = 0;
    EXPECT_EQ(cost_of([&] { busy = psx_gte_set(&cpu, 7); }), 10u);
    EXPECT_EQ(busy, psx_cycle_count + 7);
    EXPECT_EQ(cost_of([&] { psx_gte_stall(&cpu); }), 7u);
    EXPECT_EQ(cost_of([&] { psx_gte_stall(&cpu); }), 0u);
}

TEST_F(PipelineStalls, RamLoadCostsDependOnTheLoadBeforeIt) {
    const u32 addr = 0x80001000u;
    EXPECT_EQ(cost_of([&] { psx_cyc_load_word(&cpu, addr, 2, 0); }), 1u + 7u);
    EXPECT_EQ(cpu.load_latency, 5u);
    EXPECT_EQ(cpu.load_pending, 2);
    EXPECT_EQ(cost_of([&] { psx_cyc_load_word(&cpu, addr + 4, 3, 0); }), 1u + 5u);
    EXPECT_EQ(cost_of([&] { psx_cyc_load_half(&cpu, addr + 8, 3, 0); }), 1u + 5u);  // same target
}

// After a load to r2, seven instructions with the given read masks: the first (the delay
// slot) pays its cycle, then up to five run on the load's countdown until one reads r2.
TEST_F(PipelineStalls, InstructionsAfterALoadRunFreeUntilTheyReadIt) {
    const struct {
        const char *name;
        std::vector<u32> masks;
        u64 total;
    } rows[] = {
        {"nobody reads r2", {0, 0, 0, 0, 0, 0, 0}, 8 + 1 + 0 + 1},
        {"another register is read", {0, 1u << 3, 1u << 7, 0, 0, 0, 0}, 8 + 1 + 0 + 1},
        {"second instruction reads r2", {0, 1u << 2, 0, 0, 0, 0, 0}, 8 + 1 + 0 + 5},
        {"fourth instruction reads r2", {0, 0, 0, 1u << 2, 0, 0, 0}, 8 + 1 + 0 + 3},
        {"delay slot reads r2", {1u << 2, 0, 0, 0, 0, 0, 0}, 8 + 1 + 0 + 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        guest_time::reset_clock();
        guest_time::fresh_cpu(cpu);
        const u64 total = cost_of([&] {
            psx_cyc_load_word(&cpu, 0x80000100u, 2, 0);
            for (u32 m : r.masks) psx_cyc_step(&cpu, m);
        });
        EXPECT_EQ(total, r.total);
        EXPECT_EQ(cpu.load_pending, PSX_LOAD_NONE);
    }
}

TEST_F(PipelineStalls, SlowAndFastLoadPathsKeepTheSameBooks) {
    // The same instruction sequence through the fast path and through the slow path (as a
    // data-shard recording forces) charges the same and leaves the same interlock state.
    auto run = [&](s32 recording) {
        guest_time::reset_clock();
        guest_time::fresh_cpu(cpu);
        g_ds_recording = recording;
        const u64 total = cost_of([&] {
            psx_cyc_load_word(&cpu, 0x80000100u, 2, 0);
            psx_cyc_load_half(&cpu, 0x80000104u, 2, 1u << 4);
            psx_cyc_step(&cpu, 0);
            psx_cyc_load_word(&cpu, 0x00000200u, 5, 1u << 2);
            psx_cyc_step(&cpu, 0);
            psx_cyc_step(&cpu, 1u << 5);
            psx_cyc_step(&cpu, 0);
        });
        g_ds_recording = 0;
        u8 timing[PSX_CPU_TIMING_RECORD_BYTES];
        psx_cpu_timing_save(&cpu, psx_cycle_count, timing);
        return std::make_pair(total, std::vector<u8>(timing, timing + sizeof timing));
    };
    const auto fast = run(0);
    const auto slow = run(1);
    EXPECT_EQ(fast.first, slow.first);
    EXPECT_EQ(fast.second, slow.second);
}

TEST_F(PipelineStalls, TimedLoadsReadRamThroughItsMirror) {
    const u32 word = 0xA1B2C3D4u;
    std::memcpy(g_psx_ram + 0x1230, &word, 4);
    EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80001230u, 1, 0), word);
    if (g_psx_ram_mask == PSX_RAM_2MB - 1) {
        EXPECT_EQ(psx_cyc_load_word(&cpu, 0x80201230u, 1, 0), word);  // the 2 MiB mirror
    }
    EXPECT_EQ(psx_cyc_load_half(&cpu, 0x00001232u, 1, 0), 0xA1B2u);
    std::memset(g_psx_ram + 0x1230, 0, 4);
}

using InstructionCache = GuestTimeTest;

TEST_F(InstructionCache, ColdLineFillsFromTheMissedWord) {
    const u32 line = 0x80010000u;
    EXPECT_EQ(cost_of([&] { psx_icache_fetch(&cpu, line + 8); }), 5u);
    EXPECT_EQ(cost_of([&] { psx_icache_fetch(&cpu, line + 8); }), 0u);
    EXPECT_EQ(cost_of([&] { psx_icache_fetch_fn(&cpu, line + 12); }), 0u);
    EXPECT_EQ(cost_of([&] { psx_icache_fetch(&cpu, line + 0); }), 7u);  // words 0-1 stayed invalid
    EXPECT_EQ(cost_of([&] { psx_icache_fetch(&cpu, line + 4); }), 0u);
    // Another address on the same line index evicts it.
    EXPECT_EQ(cost_of([&] { psx_icache_fetch(&cpu, line + 0x1000 + 12); }), 4u);
    EXPECT_EQ(cost_of([&] { psx_icache_fetch(&cpu, line + 12); }), 4u);
}

TEST_F(InstructionCache, UncachedFetchesAlwaysCostFourAndEndTheLoadWindow) {
    for (u32 pc : {0xBFC00000u, 0xBFC00004u, 0xBFC00000u, 0xA0001000u}) {
        cpu.load_slot = 3;
        cpu.load_countdown[3] = 4;
        EXPECT_EQ(cost_of([&] { psx_icache_fetch(&cpu, pc); }), 4u) << std::hex << pc;
        EXPECT_EQ(cpu.load_countdown[3], 0);
        EXPECT_EQ(cpu.load_slot, 0);
    }
}

TEST_F(InstructionCache, IsolatedStoresWriteLineTags) {
    const u32 line = 0x00001230u & ~0xFu;
    const struct {
        const char *name;
        u32 ccr;
        u32 addr;
        u32 value;
        bool valid[4];
    } rows[] = {
        {"tag test, value 5", 0x804, 0x1230, 5, {true, false, true, false}},
        {"invalidate", 0x802, 0x1230, 5, {false, false, false, false}},
        {"value shifted by the byte offset", 0x804, 0x1231, 5, {false, false, false, false}},
        {"all four", 0x804, 0x1230, 0xF, {true, true, true, true}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        guest_time::reset_clock();
        for (u32 i = 0; i < 4; ++i) psx_icache_fetch(&cpu, line + 4 * i);  // make the line valid
        psx_icache_isc_store(r.ccr, r.addr, r.value);
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(g_psx_icache_tv[((line & 0xFFC) >> 2) + i] == line + 4 * i, r.valid[i]) << "word " << i;
    }
    // Without the cache enable bit or any tag-store bit, nothing changes.
    for (u32 ccr : {0x004u, 0x800u}) {
        guest_time::reset_clock();
        psx_icache_isc_store(ccr, 0x1230, 0xF);
        EXPECT_EQ(g_psx_icache_tv[(0x1230 & 0xFFC) >> 2], 1u) << ccr;
    }
}

TEST_F(InstructionCache, ShadowReplayRestoresTheLiveTags) {
    const u32 a = 0x80020000u, b = 0x80030040u;
    psx_icache_fetch(&cpu, a);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    psx_icache_fetch(&cpu, b);  // live state after the recording
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
    // The replay sees the recorded tags: b is cold again.
    EXPECT_EQ(cost_of([&] { psx_icache_fetch(&cpu, b); }), 7u);
    psx_icache_fetch(&cpu, a + 0x1000);  // evicts a in the replay only
    psx_icache_shadow_replay_end();
    EXPECT_EQ(psx_icache_shadow_state(), 0);
    EXPECT_EQ(cost_of([&] {
                  psx_icache_fetch(&cpu, a);
                  psx_icache_fetch(&cpu, b);
              }),
              0u);

    // Abort from every state ends idle; only a running replay has tags to put back.
    for (int state = 0; state <= 2; ++state) {
        SCOPED_TRACE(state);
        guest_time::reset_clock();
        psx_icache_fetch(&cpu, a);
        if (state >= 1) psx_icache_shadow_record_begin();
        if (state >= 2) {
            psx_icache_shadow_replay_begin();
            psx_icache_fetch(&cpu, a + 0x1000);
        }
        psx_icache_shadow_abort();
        EXPECT_EQ(psx_icache_shadow_state(), 0);
        EXPECT_EQ(cost_of([&] { psx_icache_fetch(&cpu, a); }), 0u);
    }
}

TEST_F(InstructionCache, LockstepReplayLeavesTheCacheAloneOutsideAShadowReplay) {
    g_ls_replay_active = 1;
    psx_icache_fetch(&cpu, 0x80040000u);
    psx_icache_isc_store(0x804, 0x1230, 0xF);
    EXPECT_EQ(g_psx_icache_tv[0], 1u);
    EXPECT_EQ(g_psx_icache_tv[(0x1230 & 0xFFC) >> 2], 1u);
    psx_icache_shadow_record_begin();
    psx_icache_shadow_replay_begin();
    psx_icache_fetch(&cpu, 0x80040000u);
    EXPECT_EQ(g_psx_icache_tv[0], 0x80040000u);
}

}  // namespace
