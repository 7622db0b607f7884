// The loader's start: its environment switches and what they do to the interrupt checks of
// native code, the blocklist seed, the nesting checkpoint and the stored cache root.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/time/device_service.h"
#include "overlay_fixture.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_loader_state.h"

// The idle-detector quiet count seen by each delivery at a resume pc; with g_observe_only the
// delivery itself is left out.
std::vector<s32> g_quiet_seen;
bool g_observe_only = false;
// Cause IP2 as each delivery sees it, and an acknowledge of the vblank line the guest's handler
// makes during the delivery (when set).
std::vector<int> g_ip2_seen;
bool g_ack_vblank_in_delivery = false;
extern "C" void __real_psx_check_interrupts_at(CPUState *cpu, u32 resume_pc);
extern "C" void __wrap_psx_check_interrupts_at(CPUState *cpu, u32 resume_pc) {
    g_quiet_seen.push_back(g_idle_note_suppress);
    g_ip2_seen.push_back((cpu->cop0[PSX_COP0_CAUSE] & 0x400u) != 0 ? 1 : 0);
    if (g_ack_vblank_in_delivery) psx_write_word(0x1F801070u, ~1u);
    if (!g_observe_only) __real_psx_check_interrupts_at(cpu, resume_pc);
}

namespace overlay_test {
namespace {

u64 suppressed_checks() {
    u64 s = 0;
    overlay_loader_get_ci_skip_diag(nullptr, &s, nullptr, nullptr, nullptr, nullptr);
    return s;
}

// Runs n checks with an interrupt pending that SR keeps closed (so none is delivered); the
// number the suppression took.
u64 suppressed_of(CPUState &cpu, int n, u32 stat = 1, u32 mask = 1) {
    i_stat = stat;
    i_mask = mask;
    cpu.cop0[PSX_COP0_SR] = 1;  // IEc without IM2
    const u64 before = suppressed_checks();
    for (int i = 0; i < n; ++i) overlay_ci_wrapper(&cpu);
    i_stat = i_mask = 0;
    return suppressed_checks() - before;
}

TEST_F(OverlayTest, NativeBlockSeedTakesEachAddressOnce) {
    setenv("PSX_NATIVE_BLOCK", "0x80100000, 0x80100000 0", 1);
    init_loader();
    unsetenv("PSX_NATIVE_BLOCK");
    EXPECT_EQ(std::string(overlay_loader_last_msg()),
              "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80100000, 0x80100000 0'");
    u32 list[4] = {};
    ASSERT_EQ(overlay_loader_native_block_list(list, 4), 1);
    EXPECT_EQ(list[0], 0x00100000u);
    EXPECT_EQ(overlay_native_blocked(0xA0100000u), 1) << "the list holds physical addresses";
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
}

// C's unsigned reading of each switch, but a number past 32 bits is never its low bits: no
// address is blocked or watched for it, and a rate or budget is the largest there is.
TEST_F(OverlayTest, SwitchesPastThirtyTwoBitsAreNeverTheirLowBits) {
    setenv("PSX_NATIVE_BLOCK", "0x180010000 0x80100000", 1);
    setenv("PSX_OVERLAY_IRQ_RATELIMIT", "4294967296", 1);
    setenv("PSX_OVERLAY_IRQ_BUDGET", "0x100000005", 1);
    setenv("PSX_OVERLAY_DIFF_ADDR", "0x180010000", 1);
    init_loader();
    for (const char *v : {"PSX_NATIVE_BLOCK", "PSX_OVERLAY_IRQ_RATELIMIT", "PSX_OVERLAY_IRQ_BUDGET", "PSX_OVERLAY_DIFF_ADDR"})
        unsetenv(v);
    u32 list[4] = {};
    EXPECT_EQ(overlay_loader_native_block_list(list, 4), 1);
    EXPECT_EQ(list[0], 0x00100000u);
    u32 rate = 0;
    overlay_loader_get_irq_suppress(nullptr, &rate, nullptr);
    EXPECT_EQ(rate, 0xFFFFFFFFu);
    EXPECT_EQ(g_overlay_irq.budget, 0xFFFFFFFFu);
    EXPECT_EQ(ovl::s_diff_addr, 0u);
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "PSX_OVERLAY_DIFF_ADDR ignored: '0x180010000' is not a 32-bit address");
}

TEST_F(OverlayTest, RateLimitThreeLetsEveryThirdCheckThrough) {
    setenv("PSX_OVERLAY_IRQ_RATELIMIT", "3", 1);
    init_loader();
    unsetenv("PSX_OVERLAY_IRQ_RATELIMIT");
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 3 call(s)");
    EXPECT_EQ(suppressed_of(cpu, 3), 2u);
    EXPECT_EQ(suppressed_of(cpu, 6), 4u);
}

TEST_F(OverlayTest, RateLimitZeroMeansEveryCheck) {
    setenv("PSX_OVERLAY_IRQ_RATELIMIT", "0", 1);
    init_loader();
    unsetenv("PSX_OVERLAY_IRQ_RATELIMIT");
    int on = 0;
    u32 rate = 0;
    overlay_loader_get_irq_suppress(&on, &rate, nullptr);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(rate, 1u);
    EXPECT_EQ(suppressed_of(cpu, 3), 0u);
}

TEST_F(OverlayTest, SuppressWinsOverTheRateLimit) {
    setenv("PSX_OVERLAY_IRQ_SUPPRESS", "1", 1);
    setenv("PSX_OVERLAY_IRQ_RATELIMIT", "3", 1);
    init_loader();
    unsetenv("PSX_OVERLAY_IRQ_SUPPRESS");
    unsetenv("PSX_OVERLAY_IRQ_RATELIMIT");
    u32 rate = 99;
    overlay_loader_get_irq_suppress(nullptr, &rate, nullptr);
    EXPECT_EQ(rate, 0u);
    EXPECT_EQ(suppressed_of(cpu, 5), 5u);
    u64 total = 0;
    overlay_loader_get_irq_suppress(nullptr, nullptr, &total);
    EXPECT_EQ(total, 5u);
    overlay_loader_set_irq_suppress(0, 0);
    EXPECT_EQ(suppressed_of(cpu, 2), 0u);
}

TEST_F(OverlayTest, CdromOnlySuppressionNeedsTheCdromLineAlone) {
    setenv("PSX_OVERLAY_IRQ_NO_CDROM", "1", 1);
    init_loader();
    unsetenv("PSX_OVERLAY_IRQ_NO_CDROM");
    EXPECT_EQ(suppressed_of(cpu, 1, 4, 4), 1u);
    EXPECT_EQ(suppressed_of(cpu, 1, 5, 5), 0u) << "vblank pending too";
    EXPECT_EQ(suppressed_of(cpu, 1, 4, 5), 1u) << "only the masked lines count";
}

TEST_F(OverlayTest, CdromDeferralKeepsTheLinePending) {
    setenv("PSX_OVERLAY_IRQ_DEFER_CDROM", "1", 1);
    init_loader();
    unsetenv("PSX_OVERLAY_IRQ_DEFER_CDROM");
    // A CD-ROM interrupt alone: delivery sees nothing pending, the line stays raised.
    i_stat = 4;
    i_mask = 4;
    cpu.cop0[PSX_COP0_SR] = 0x401;
    cpu.pc = 0x80100000u;
    overlay_ci_at_wrapper(&cpu, 0x80100000u);
    EXPECT_EQ(i_stat & 4u, 4u);
    EXPECT_EQ(cpu.pc, 0x80100000u) << "no exception was delivered";
    i_stat = i_mask = 0;
}

// Cause IP2 follows the deferral: the delivery sees the CD-ROM line hidden, and once it is
// pending again IP2 says so, also after the guest's handler acknowledged another line meanwhile.
TEST_F(OverlayTest, CdromDeferralKeepsCauseIp2WithTheLines) {
    setenv("PSX_OVERLAY_IRQ_DEFER_CDROM", "1", 1);
    init_loader();
    unsetenv("PSX_OVERLAY_IRQ_DEFER_CDROM");
    const struct {
        const char *name;
        u32 stat;
        bool ack_vblank;
        int ip2_in_delivery;
    } cases[] = {
        {"the CD-ROM line alone", 4, false, 0},
        {"vblank too, acknowledged by the handler", 5, true, 1},
    };
    g_observe_only = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        i_mask = 5;
        i_stat = 0;
        psx_write_word(0x1F801070u, 0);  // refreshes IP2
        for (u32 line = 0; line < 3; ++line)
            if (c.stat & (1u << line)) psx_irq_raise(static_cast<int>(line), 0);
        cpu.cop0[PSX_COP0_SR] = 0x401;
        ASSERT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x400u, 0x400u);
        g_ip2_seen.clear();
        g_ack_vblank_in_delivery = c.ack_vblank;
        overlay_ci_at_wrapper(&cpu, 0x80100000u);
        g_ack_vblank_in_delivery = false;
        ASSERT_EQ(g_ip2_seen.size(), 1u);
        EXPECT_EQ(g_ip2_seen[0], c.ip2_in_delivery);
        EXPECT_EQ(i_stat & 5u, 4u);
        EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x400u, 0x400u) << "the CD-ROM line is pending and enabled";
    }
    g_observe_only = false;
    i_stat = i_mask = 0;
}

TEST_F(OverlayTest, NestingCheckpoint) {
    init_loader();
    char game_out[80] = {};
    int active = 0;
    overlay_loader_get_status(&active, nullptr, nullptr, nullptr, 0, game_out, sizeof game_out, nullptr, 0, nullptr,
                              nullptr, nullptr);
    EXPECT_EQ(active, 1);
    EXPECT_STREQ(game_out, kGame);

    overlay_loader_set_native_nesting(3, 0x100000u);
    overlay_loader_set_native_nesting(65, 0x123456u);
    u32 depth = 0, inprogress = 0;
    overlay_loader_native_nesting(&depth, &inprogress);
    EXPECT_EQ(depth, 3u);
    EXPECT_EQ(inprogress, 0x123456u);
    overlay_loader_set_native_nesting(0, 0);
}

TEST_F(OverlayTest, ADeliveryInsideTheRunningFunctionIsNoIdleLoop) {
    load_guest_code();
    init_loader();
    const std::string so = place(QM_SHARD_GOOD, tier_dir("gcc"), "00100000_00000001.so", manifest_text(fixture_functions()).c_str());
    ASSERT_EQ(load_one_dll(so.c_str(), nullptr), 4);
    const struct {
        u32 resume;
        s32 quiet;
    } cases[] = {{kInterior + 4, 1}, {0x80100300u, 0}, {0x80000100u, 1} /* ra */, {0xA0100024u, 0} /* other segment */};
    g_observe_only = true;
    for (const auto &c : cases) {
        cpu.gpr[6] = c.resume;
        cpu.gpr[31] = 0x80000100u;
        cpu.pc = 0;
        i_stat = 1;
        i_mask = 1;
        cpu.cop0[PSX_COP0_SR] = 0x401;
        g_quiet_seen.clear();
        ASSERT_EQ(overlay_loader_dispatch(&cpu, kInterior), 1);
        ASSERT_EQ(g_quiet_seen.size(), 1u) << std::hex << c.resume;
        EXPECT_EQ(g_quiet_seen[0], c.quiet) << std::hex << c.resume;
        EXPECT_EQ(g_idle_note_suppress, 0);
    }
    g_observe_only = false;
    i_stat = i_mask = 0;
    cpu.gpr[6] = 0;
}

}  // namespace
}  // namespace overlay_test
