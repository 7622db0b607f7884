// Vsync-query acceleration: declines, equality with the guest function run by the
// interpreter (registers, stack, charged cycles), the horizon skip while the CD-ROM loads,
// and the site lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "check_doubles.h"
#include "core/bios/vsync_query_hle.h"
#include "core/bus/mmio.h"
#include "core/check/precise_slices.h"
#include "core/cpu/interp.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/device_service.h"
#include "core/time/cycles_inline.h"
#include "game_machine.h"
#include "real_devices.h"

namespace {

using namespace check_test;

constexpr u32 kF = 0x80100000u;  // on a 16-byte line
constexpr u32 kGpustatPtr = 0x80090010u, kTimer1Ptr = 0x80090014u, kCache = 0x80090018u, kCounter = 0x8009001Cu;
constexpr u32 kReturn = 0x80055550u;
constexpr u32 kS0 = 16, kS1 = 17;

constexpr u32 I(u32 op, u32 rt, u32 rs, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu); }
constexpr u32 LUI(u32 rt, u32 imm) { return I(0x0F, rt, 0, imm); }
constexpr u32 LW(u32 rt, u32 rs, u32 off) { return I(0x23, rt, rs, off); }
constexpr u32 SW(u32 rt, u32 rs, u32 off) { return I(0x2B, rt, rs, off); }
constexpr u32 ADDIU(u32 rt, u32 rs, u32 imm) { return I(0x09, rt, rs, imm); }
constexpr u32 ANDI(u32 rt, u32 rs, u32 imm) { return I(0x0C, rt, rs, imm); }
constexpr u32 SUBU(u32 rd, u32 rs, u32 rt) { return rs << 21 | rt << 16 | rd << 11 | 0x23u; }
constexpr u32 BGEZ(u32 rs, s32 off) { return 1u << 26 | rs << 21 | 1u << 16 | (static_cast<u32>(off) & 0xFFFFu); }
constexpr u32 J(u32 target) { return 2u << 26 | ((target >> 2) & 0x3FFFFFFu); }
constexpr u32 JR(u32 rs) { return rs << 21 | 0x08u; }
constexpr u32 kNop = 0;

// The polling function: pointers through RAM at 0x80090000, the two I/O reads, the counter,
// a wait loop from F+80 that the J at F+72 jumps over, and the epilogue at F+304.
void write_function() {
    const u32 head[] = {
        LUI(kV0, 0x8009), LW(kV0, kV0, 0x10), LUI(kV1, 0x8009), LW(kV1, kV1, 0x14),         // F
        ADDIU(kSp, kSp, 0xFFE0), SW(kRa, kSp, 24), SW(kS1, kSp, 20), SW(kS0, kSp, 16),      // F+16
        LW(kS0, kV0, 0), LW(kV0, kV1, 0), LUI(kV1, 0x8009), LW(kV1, kV1, 0x18),             // F+32
        kNop, SUBU(kV0, kV0, kV1), BGEZ(kA0, 5), ANDI(kS1, kV0, 0xFFFF),                    // F+48
        LUI(kV0, 0x8009), LW(kV0, kV0, 0x1C), J(kF + 304), kNop,                             // F+64
    };
    for (u32 i = 0; i < std::size(head); ++i) set_ram_word(kF + 4 * i, head[i]);
    for (u32 a = kF + 80; a < kF + 304; a += 4) set_ram_word(a, J(kF + 80));  // never reached
    const u32 tail[] = {LW(kRa, kSp, 24), LW(kS1, kSp, 20), LW(kS0, kSp, 16), ADDIU(kSp, kSp, 32), JR(kRa), kNop};
    for (u32 i = 0; i < std::size(tail); ++i) set_ram_word(kF + 304 + 4 * i, tail[i]);
}

// One counter of the statistics.
unsigned long long stat(const char *name) {
    char buf[1024];
    psx_vsync_query_hle_stats_json(buf, sizeof buf);
    const std::string s(buf);
    const size_t at = s.find(std::string("\"") + name + "\":");
    if (at == std::string::npos) return ~0ull;
    return std::strtoull(s.c_str() + at + std::strlen(name) + 3, nullptr, 10);
}

class VsyncHleTest : public GameMachineTest {
protected:
    void SetUp() override {
        GameMachineTest::SetUp();
        check_doubles::reset();
        write_function();
        set_ram_word(kGpustatPtr, 0x1F801814u);
        set_ram_word(kTimer1Ptr, 0x1F801110u);
        set_ram_word(kCache, 0x00001234u);
        set_ram_word(kCounter, 0x00000077u);
        i_stat = 0;
        i_mask = 0;
        cpu.cop0[PSX_COP0_SR] = 0;  // interrupts off
        cpu.gpr[kA0] = 0xFFFFFFFFu;
        cpu.gpr[kV0] = 0x2222;
        cpu.gpr[kV1] = 0x3333;
        cpu.gpr[kS0] = 0x16161616u;
        cpu.gpr[kS1] = 0x17171717u;
        cpu.gpr[kRa] = kReturn;
        g_precise_mode = 0;
        psx_vsync_query_hle_set_enabled(1);
    }
    void TearDown() override {
        check_doubles::reset();
        g_precise_mode = 0;
    }

    int enter() { return psx_vsync_query_hle_enter(&cpu, kF, kCounter, kGpustatPtr, kTimer1Ptr, kCache); }

    // A handled call from `site`, with the stack and argument of the game's calls: the horizon
    // skips it made and the cycles they skipped.
    struct Skipped {
        u64 hits, cycles;
    };
    Skipped call_from(u32 site) {
        cpu.gpr[kRa] = site;
        cpu.gpr[kSp] = kStack;
        cpu.gpr[kA0] = 0xFFFFFFFFu;
        u64 hits = 0, cycles = 0;
        psx_vsync_query_hle_horizon_totals(&hits, &cycles);
        EXPECT_EQ(enter(), 1);
        u64 hits2 = 0, cycles2 = 0;
        psx_vsync_query_hle_horizon_totals(&hits2, &cycles2);
        return {hits2 - hits, cycles2 - cycles};
    }

    // The fixture sets no deadline, so no service follows the calls and the skips: the devices
    // (the lazily advanced ones too) are brought to the current cycle before a case scripts
    // them, for their answers count from the cycle they stand at.
    static void devices_to_now() {
        const u64 deadline = psx_next_service_cycle;
        psx_devices_service_to_now();
        psx_devices_catch_up_all();
        psx_next_service_cycle = deadline;
    }
};

TEST_F(VsyncHleTest, CallsAreDeclinedByModeLayoutAndPreciseMode) {
    struct Case {
        const char *counter;
        void (*prepare)(CPUState &);
    };
    const Case cases[] = {
        {"fallback_mode", [](CPUState &c) { c.gpr[kA0] = 0; }},
        {"fallback_mode", [](CPUState &) { psx_vsync_query_hle_set_enabled(0); }},
        {"fallback_layout", [](CPUState &) { set_ram_word(kGpustatPtr, 0x1F801810u); }},
        {"fallback_layout", [](CPUState &) { set_ram_word(kTimer1Ptr, 0x1F801100u); }},
        {"fallback_diagnostic", [](CPUState &) { g_precise_mode = 1; }},
    };
    for (const Case &c : cases) {
        SetUp();
        c.prepare(cpu);
        const CPUState before = cpu;
        const unsigned long long n = stat(c.counter), handled = stat("handled"), calls = stat("calls");
        EXPECT_EQ(enter(), 0) << c.counter;
        EXPECT_EQ(stat(c.counter), n + 1) << c.counter;
        EXPECT_EQ(stat("handled"), handled);
        EXPECT_EQ(stat("calls"), calls + 1);
        EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0) << c.counter;
        TearDown();
    }
    // Only the configured function is tried.
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kF), 0);
    psx_vsync_query_hle_configure(kF, kCounter, kGpustatPtr, kTimer1Ptr, kCache);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kF + 4), 0);
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, kF), 1);
    EXPECT_EQ(cpu.pc, kReturn);
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
}

TEST_F(VsyncHleTest, MatchesTheGuestFunctionRunByTheInterpreter) {
    const CPUState start = cpu;
    // The guest function, interpreted.
    psx_icache_reset();
    u64 before = psx_get_cycle_count();
    u32 pc = kF;
    for (int steps = 0; steps < 100 && pc != kReturn; ++steps) {
        u32 next = pc + 4;
        pc = exec_one_fetched(&cpu, pc, fetch_word(pc), &next) ? cpu.pc : next;
    }
    ASSERT_EQ(pc, kReturn);
    const u64 interp_cycles = psx_get_cycle_count() - before;
    const CPUState interp = cpu;
    const u32 stack_interp[3] = {ram_word(kStack - 8), ram_word(kStack - 12), ram_word(kStack - 16)};

    // The native answer from the same start.
    cpu = start;
    for (u32 off : {8u, 12u, 16u}) set_ram_word(kStack - off, 0);
    psx_icache_reset();
    before = psx_get_cycle_count();
    ASSERT_EQ(enter(), 1);
    const u64 hle_cycles = psx_get_cycle_count() - before;
    EXPECT_EQ(cpu.pc, kReturn);

    for (u32 r : {kV0, kV1, kS0, kS1, kSp, kRa}) EXPECT_EQ(cpu.gpr[r], interp.gpr[r]) << "r" << r;
    EXPECT_EQ(cpu.gpr[kV0], 0x77u);    // the counter
    EXPECT_EQ(cpu.gpr[kV1], 0x1234u);  // the cached counter-1 word
    EXPECT_EQ(cpu.gpr[kS0], 0x16161616u);
    EXPECT_EQ(cpu.gpr[kSp], kStack);
    EXPECT_EQ(ram_word(kStack - 8), stack_interp[0]);
    EXPECT_EQ(ram_word(kStack - 12), stack_interp[1]);
    EXPECT_EQ(ram_word(kStack - 16), stack_interp[2]);
    EXPECT_EQ(stack_interp[0], kReturn);
    EXPECT_EQ(stack_interp[1], 0x17171717u);
    EXPECT_EQ(stack_interp[2], 0x16161616u);
    EXPECT_EQ(hle_cycles, interp_cycles);
    EXPECT_GT(hle_cycles, 22u);  // at least one cycle per instruction of the path
}

TEST_F(VsyncHleTest, HorizonSkipsToTheCdInterruptOnlyWhileLoading) {
    psx_vsync_query_hle_add_event_horizon_site(kReturn);
    i_mask = 0x10;
    struct Case {
        int loading;
        u32 cd_irq;
        u32 timer;
        bool listed;
        u64 skipped;
    };
    const Case cases[] = {
        {1, 30000, 40, true, 30000},      // the next event is too near: skip to the CD interrupt
        {0, 30000, 40, true, 0},          // CD idle
        {1, 1300000, 40, true, 0},        // too far
        {1, 1200000, 40, true, 1200000},  // the largest skip
        {1, 0xFFFFFFFF, 5000, true, 5000},
        {1, 30000, 40, false, 0},         // not a listed site
    };
    for (const Case &c : cases) {
        devices_to_now();
        check_doubles::script_cdrom(c.loading, c.cd_irq);
        check_doubles::arm_timer_irq(c.timer);
        const Skipped skip = call_from(c.listed ? kReturn : kReturn + 8);
        EXPECT_EQ(skip.cycles, c.skipped) << c.loading << " " << c.cd_irq << " " << c.timer;
        EXPECT_EQ(skip.hits, c.skipped ? 1u : 0u);
    }
    // horizon_any admits any call site.
    psx_vsync_query_hle_set_horizon_any(1);
    devices_to_now();
    check_doubles::script_cdrom(1, 30000);
    check_doubles::arm_timer_irq(40);
    cpu.gpr[kRa] = kReturn + 8;
    cpu.gpr[kA0] = 0xFFFFFFFFu;
    const unsigned long long plain = stat("horizon_cycles");
    ASSERT_EQ(enter(), 1);
    EXPECT_EQ(stat("horizon_cycles"), plain + 30000);
    psx_vsync_query_hle_set_horizon_any(0);
}

// The real root counters and drive, advanced only when touched or due: the skip ends on the
// nearest interrupt, counted from the cycle of the call, however long ago the service last
// advanced the device that raises it.
TEST_F(VsyncHleTest, HorizonSkipEndsOnTheRealDevicesInterrupt) {
    psx_vsync_query_hle_add_event_horizon_site(kReturn);
    struct Case {
        const char *what;
        u32 mask;
        bool counter, drive;
        u32 advanced;  // without any I/O, the service running at its deadlines
        u32 charged;   // then, short of the next deadline
    };
    const Case cases[] = {
        {"counter 2, 300,000 cycles on", kLineCounter2, true, false, 300000, 0},
        // Short of the guest-cycle profiler's sample mark (every 4,096 cycles), which services.
        {"counter 2, cycles charged since the service", kLineCounter2, true, false, 300000, 3000},
        {"the drive's answer pending", kLineCd, false, true, 1000, 0},
        {"both lines: the drive's comes first", kLineCd | kLineCounter2, true, true, 1000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        init_real_devices();
        check_doubles::script_cdrom_loading(1);
        const u64 counter_at = c.counter ? arm_counter2(50000) : ~0ull;  // 400,000 cycles on
        const u64 drive_at = c.drive ? send_getstat() : ~0ull;
        i_mask = c.mask;
        psx_advance_cycles(c.advanced);
        psx_cyc_charge(c.charged);
        const u64 at = (c.mask & kLineCd) && drive_at < counter_at ? drive_at : counter_at;
        const u64 now = psx_get_cycle_count();
        const Skipped skip = call_from(kReturn);
        EXPECT_EQ(skip.hits, 1u);
        EXPECT_EQ(skip.cycles, at - now);
        EXPECT_NE(i_stat & c.mask, 0u);  // raised on the way
    }
}

TEST_F(VsyncHleTest, SiteListsKeepDistinctSitesUpTo48) {
    const unsigned long long n = stat("extra_horizon_sites");
    ASSERT_EQ(n, 0u);
    psx_vsync_query_hle_add_extra_event_horizon_site(0);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u);
    psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u);
    EXPECT_EQ(stat("extra_horizon_sites"), 1u);
    for (u32 i = 1; i < 60; ++i) psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u + 8 * i);
    EXPECT_EQ(stat("extra_horizon_sites"), 48u);
    // The 49th site (0x80020180) is not kept: a call from it gets no extra skip.
    check_doubles::script_cdrom(1, 30000);
    i_mask = 0x10;
    check_doubles::arm_timer_irq(40);
    for (u32 site : {0x80020178u, 0x80020180u}) {
        cpu.gpr[kRa] = site;
        cpu.gpr[kSp] = kStack;
        cpu.gpr[kA0] = 0xFFFFFFFFu;
        const unsigned long long before = stat("extra_horizon_cycles");
        ASSERT_EQ(enter(), 1);
        EXPECT_EQ(stat("extra_horizon_cycles") - before, site == 0x80020178u ? 30000u : 0u) << std::hex << site;
    }
}

}  // namespace
