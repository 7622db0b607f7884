// The render-pass checkpoint: every item changed after the save comes back with the restore and
// the state hash matches again; each nesting difference gets its description; a failed step
// names itself.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/bios/headless_machine.h"
#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/check/precise_slices.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/gte/gte_projection.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "core/time/scheduled_events.h"
#include "devices/dma/dma.h"
#include "devices/timers/timers.h"
#include "diag/debug_server.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/passes/render_pass_tx.h"
#include "overlays/overlay_loader.h"
#include "support.h"

namespace {

// Boots a headless machine from a zero-filled 512 KiB ROM image holding a stub, then drives the
// checkpoint through save, damage and restore. Each test has its own CPU state, but RAM, devices
// and nesting counters are process-wide, so every test restores before it ends. A save must come
// before the changes, since both the restore and the nesting comparison work against what it
// recorded. Registers 1 to 31 are seeded after the reset with distinct values, such as 0x9007 for
// register 9; register 0 is fixed at zero on MIPS.
void boot(CPUState &cpu) {
    std::vector<u8> rom(524288, 0);
    psx_headless_stub_rom(rom.data(), 0);
    qmtest::boot_machine(cpu, rom);
    psx_headless_machine_reset(&cpu);
    for (u32 r = 1; r < 32; ++r) cpu.gpr[r] = 0x1000u * r + 7;
    memory_get_ram_ptr()[0x12345] = 0x5A;
}

// Only the address matters: it gives the hook pointer a value the boot did not put there.
void flush_hook() {}

// One piece of state under test. The reader folds it into 64 bits so that all items compare alike,
// and the change must alter what the reader returns, or the test fails before the restore is
// judged.
struct Item {
    const char *name;
    std::function<u64()> read;
    std::function<void()> change;
};

TEST(RenderPassCheckpoint, RestoreBringsBackEveryItemAndTheHash) {
    CPUState cpu{};
    boot(cpu);
    u32 values_seen = 0;
    // The lambdas capture the CPU by reference, so each read sees live state. Flips and increments
    // alter the value whatever it was, for example 0x9007 ^ 0xFFFF = 0x6FF8 for register 9. Items
    // set to a constant rely on the boot leaving something else there.
    const std::vector<Item> items = {
        {"gpr", [&] { return static_cast<u64>(cpu.gpr[9]); }, [&] { cpu.gpr[9] ^= 0xFFFF; }},
        {"hi", [&] { return static_cast<u64>(cpu.hi); }, [&] { cpu.hi += 3; }},
        {"cop0 sr", [&] { return static_cast<u64>(cpu.cop0[12]); }, [&] { cpu.cop0[12] ^= 0x400; }},
        {"gte", [&] { return static_cast<u64>(cpu.cop2_ctrl[5]); }, [&] { cpu.cop2_ctrl[5] += 9; }},
        {"ram", [] { return static_cast<u64>(memory_get_ram_ptr()[0x12345]); }, [] { memory_get_ram_ptr()[0x12345] = 1; }},
        {"ram tail", [] { return static_cast<u64>(memory_get_ram_ptr()[memory_get_ram_bytes() - 1]); },
         [] { memory_get_ram_ptr()[memory_get_ram_bytes() - 1] ^= 0x80; }},
        {"scratchpad", [] { return static_cast<u64>(memory_get_scratchpad_ptr()[1023]); },
         [] { memory_get_scratchpad_ptr()[1023] ^= 0x33; }},
        {"icache tag", [] { return static_cast<u64>(g_psx_icache_tv[17]); }, [] { g_psx_icache_tv[17] = 0x80001044u; }},
        {"i_stat", [] { return static_cast<u64>(i_stat); }, [] { i_stat ^= 0x4; }},
        {"i_mask", [] { return static_cast<u64>(i_mask); }, [] { i_mask ^= 0x8; }},
        {"cycles since vblank", [] { return static_cast<u64>(interrupts_get_cycles_since_vblank()); },
         [] { interrupts_set_cycles_since_vblank(interrupts_get_cycles_since_vblank() + 1234); }},
        {"timer mode",
         [] {
             // Mode and target of timer 1 share one value, the mode shifted above the 16 target
             // bits, so losing either one shows.
             u16 v[3], t[3];
             u32 m[3], g[3], r[3];
             timers_get_snapshot(v, m, t, g, r);
             return static_cast<u64>(m[1]) << 16 | t[1];
         },
         [] {
             // The snapshot is exchanged whole, so the change reads all three timers, edits index
             // 1 and writes everything back. The other two keep their state.
             u16 v[3], t[3];
             u32 m[3], g[3], r[3];
             timers_get_snapshot(v, m, t, g, r);
             m[1] ^= 0x0010;
             t[1] = static_cast<u16>(t[1] + 100);
             timers_set_snapshot(v, m, t, g, r);
         }},
        {"store count", [] { return g_guest_store_count; }, [] { g_guest_store_count += 5; }},
        {"mmio count", [] { return g_mmio_access_count; }, [] { g_mmio_access_count += 5; }},
        {"last store pc", [] { return static_cast<u64>(g_debug_last_store_pc); }, [] { g_debug_last_store_pc = 0x80010010u; }},
        {"current function", [] { return static_cast<u64>(g_debug_current_func_addr); },
         [] { g_debug_current_func_addr = 0x80020000u; }},
        {"dispatch depth", [] { return static_cast<u64>(g_psx_dispatch_depth); }, [] { ++g_psx_dispatch_depth; }},
        {"call bail", [] { return static_cast<u64>(g_psx_call_bail); }, [] { g_psx_call_bail = 1; }},
        {"call unit", [] { return static_cast<u64>(g_call_unit_depth); }, [] { ++g_call_unit_depth; }},
        {"dma exec depth", [] { return static_cast<u64>(g_dma_exec_depth); }, [] { ++g_dma_exec_depth; }},
        {"dma channel", [] { return static_cast<u64>(g_dma_cur_ch); }, [] { g_dma_cur_ch = 2; }},
        {"dma madr", [] { return static_cast<u64>(g_dma_cur_madr); }, [] { g_dma_cur_madr = 0x1000; }},
        {"host store depth", [] { return static_cast<u64>(g_host_store_depth); }, [] { ++g_host_store_depth; }},
        {"interpreter flag", [] { return static_cast<u64>(g_dirty_interp_active); }, [] { g_dirty_interp_active ^= 1; }},
        {"exec phase", [] { return static_cast<u64>(g_exec_phase); }, [] { g_exec_phase = 2; }},
        {"precise", [] { return static_cast<u64>(g_precise_mode); }, [] { g_precise_mode ^= 1; }},
        {"safe resume", [] { return static_cast<u64>(g_dirty_safe_resume_pc); }, [] { g_dirty_safe_resume_pc = 0x80011110u; }},
        {"native nesting",
         [] {
             // Depth goes in the upper 32 bits and the address in the lower, so both must come
             // back for the item to match.
             u32 d = 0, p = 0;
             overlay_loader_native_nesting(&d, &p);
             return static_cast<u64>(d) << 32 | p;
         },
         [] { overlay_loader_set_native_nesting(3, 0x80030000u); }},
        {"flush hook", [] { return reinterpret_cast<u64>(g_overlay_flush_pending_cycles); },
         [] { g_overlay_flush_pending_cycles = flush_hook; }},
        {"host call depth", [] { return static_cast<u64>(psx_snapshot_host_call_depth()); },
         [] { psx_snapshot_host_call_restore(psx_snapshot_host_call_depth() + 2); }},
        {"render pose",
         [] {
             // The casts through u32 matter for a negative view_x: widened directly, its sign bits
             // would fill the upper half and hide the enabled flag.
             GteRenderPose p{};
             gte_render_pose_get(&p);
             return static_cast<u64>(static_cast<u32>(p.enabled)) << 32 | static_cast<u32>(p.view_x);
         },
         [] {
             GteRenderPose p{};
             gte_render_pose_get(&p);
             p.enabled = 1;
             p.view_x += 77;
             gte_render_pose_set(&p);
         }},
        {"guest span",
         [] {
             u32 lo = 0, hi = 0;
             dirty_ram_span_get(&lo, &hi);
             return static_cast<u64>(lo) << 32 | hi;
         },
         [] { dirty_ram_span_set(0x80010000u, 0x80010100u); }},
        {"dma block",
         [] {
             // The whole DMA snapshot is folded byte by byte into a rolling hash, so a difference
             // in any field shows without naming it. Overflow just wraps, as the type is unsigned.
             // The change is a real register write, 0x07654B21 to DPCR.
             std::vector<u8> b(dma_snapshot_bytes());
             dma_snapshot_write(b.data());
             u64 h = 0;
             for (u8 x : b) h = h * 131 + x;
             return h;
         },
         [] { mmio_write32(0x1F8010F0u, 0x00000800u ^ 0x07654321u); }},
    };
    // Read before the save, so a save that itself disturbed an item would also be noticed after
    // the restore.
    std::vector<u64> before;
    for (const Item &it : items) before.push_back(it.read());
    ASSERT_EQ(checkpoint_save(&cpu), 1);
    const u64 hash0 = state_hash(&cpu);  // taken after the save, as a transaction takes it
    // Inside a pass: guest time frozen, devices not serviced.
    PSXCycleFreezeState freeze{};
    ASSERT_EQ(psx_cycle_freeze_begin(&freeze, 0, nullptr), 1);
    // All changes are made before any is checked, so one that undid another would be caught by the
    // count below.
    for (const Item &it : items) it.change();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].read() != before[i]) ++values_seen;
    }
    // Without this check, an item whose change had no effect would pass the restore comparison for
    // nothing.
    EXPECT_EQ(values_seen, items.size()) << "every change took";
    EXPECT_NE(state_hash(&cpu), hash0);
    // The restore runs while guest time is still frozen. Values are compared only after the freeze
    // has ended, so ending it must not disturb what was restored.
    checkpoint_restore(&cpu);
    psx_cycle_freeze_end(&freeze);
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].read(), before[i]) << items[i].name;
    EXPECT_EQ(state_hash(&cpu), hash0);
}

TEST(RenderPassCheckpoint, NestingDifferencesAreDescribed) {
    CPUState cpu{};
    boot(cpu);
    ASSERT_EQ(checkpoint_save(&cpu), 1);
    EXPECT_EQ(nesting_balanced(), 1);
    // The argument is the cycle deferral to compare against. Passing the current value means that
    // item contributes no difference.
    EXPECT_EQ(nesting_describe(g_psx_cyc_bb_defer), 0);
    EXPECT_STREQ(render_pass_abort_detail(), "");
    ++g_call_unit_depth;
    // Kept before the overwrite because the expected text below contains it.
    const s32 phase = g_exec_phase;
    g_exec_phase = 2;
    psx_snapshot_host_call_restore(psx_snapshot_host_call_depth() + 1);
    EXPECT_EQ(nesting_balanced(), 0);
    EXPECT_EQ(nesting_describe(g_psx_cyc_bb_defer), 3);
    // Differences are joined with commas in a fixed order, not in the order they were made. The
    // literal 0->1 relies on the boot leaving the host call depth at zero.
    const std::string want = "call unit +1, exec phase 2->" + std::to_string(phase) + ", host adapter depth 0->1";
    EXPECT_EQ(std::string(render_pass_abort_detail()), want);
    // Every difference at once is cut at the buffer's end.
    ++g_host_store_depth;
    ++g_dma_exec_depth;
    g_dirty_interp_active ^= 1;
    g_precise_mode ^= 1;
    overlay_loader_set_native_nesting(4, 0);
    g_overlay_flush_pending_cycles = flush_hook;
    dirty_ram_span_set(0x80010000u, 0x80010100u);
    // A reference one below the current deferral makes it read as +1 without touching the counter
    // itself.
    const int n = nesting_describe(g_psx_cyc_bb_defer - 1);
    // Three differences remain from above, seven are added here and the deferral is the eleventh.
    // The count includes those whose text no longer fits.
    EXPECT_EQ(n, 11);
    const std::string all = render_pass_abort_detail();
    EXPECT_LE(all.size(), 191u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The tail is left open because the cut may fall inside an entry.
    EXPECT_EQ(all.rfind("cycle deferral +1, call unit +1, shard stack +4, shard cycle hook, DMA depth +1", 0), 0u) << all;
    checkpoint_restore(&cpu);
    EXPECT_EQ(nesting_balanced(), 1);
    // The description is shared state, so it is emptied for whichever test runs next.
    render_pass_abort_detail_clear();
}

TEST(RenderPassCheckpoint, FailedStepsNameThemselves) {
    CPUState cpu{};
    boot(cpu);
    for (const char *step : {"checkpoint_ram", "checkpoint_dma", "checkpoint_gpu"}) {
        // The named step fails on the next save, which must return 0 and report that same name.
        render_pass_checkpoint_force_failure(step);
        EXPECT_EQ(checkpoint_save(&cpu), 0);
        EXPECT_STREQ(render_pass_checkpoint_failure(), step);
    }
    // Null ends the forced failures. The save that follows must succeed after three failed ones
    // and also clear the reported name.
    render_pass_checkpoint_force_failure(nullptr);
    EXPECT_EQ(checkpoint_save(&cpu), 1);
    EXPECT_EQ(render_pass_checkpoint_failure(), nullptr);
    checkpoint_restore(&cpu);
}

}  // namespace
