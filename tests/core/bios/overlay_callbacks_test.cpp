// The callback table handed to native code built outside the program, and the loader's own
// wrappers for cycle charging and interrupt checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/bus/mmio.h"
#include "core/cpu/cpu_state.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/game_text.h"
#include "core/time/cycles.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlays_test_seams.h"
#include "widescreen/ws_backdrop_sites.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// Pins where each service sits in the table, because natively built code reaches an entry by its
// position rather than by its name.
TEST(OverlayCallbacks, SlotsHoldTheRuntimeServicesInOrder) {
    const OverlayCallbacks *t = overlay_loader_callbacks();
    ASSERT_EQ(t, overlay_loader_callbacks()) << "one table for the whole run";
    // Viewing the struct as a flat array of pointer-sized slots means a member inserted or moved
    // shifts everything after it, and the rows below catch that.
    const void *const *slots = reinterpret_cast<const void *const *>(t);
    const struct {
        int slot;
        const void *value;
    } rows[] = {
        {0, reinterpret_cast<const void *>(overlay_dispatch_call_probed)},
        {1, reinterpret_cast<const void *>(overlay_ci_wrapper)},
        {2, reinterpret_cast<const void *>(overlay_ci_at_wrapper)},
        {3, reinterpret_cast<const void *>(overlay_cpu_charge)},
        {7, nullptr},
        {9, &g_psx_call_bail},
        {10, &g_psx_bail_first},
        {11, &g_psx_bail_resolved},
        {12, reinterpret_cast<const void *>(psx_ws_backdrop_x)},
        {15, reinterpret_cast<const void *>(psx_ws_backdrop_value)},
        {42, reinterpret_cast<const void *>(psx_game_text_native_ok)},
        {46, &g_debug_last_store_pc},
    };
    for (const auto &r : rows) EXPECT_EQ(slots[r.slot], r.value) << "slot " << r.slot;
    EXPECT_NE(t->pgxp_hooks, nullptr);
    EXPECT_NE(t->mod_instruction, nullptr);
    // The expected string ties this test to a Linux x64 build.
    EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");
}

TEST(OverlayCallbacks, ChargeFoldsTheBatchIn) {
    psx_cycles_reset_for_boot();
    // The deadline is 2^40, far above the largest commit in the rows (just over 2^32), so no
    // charge can reach it and add work of its own.
    psx_next_service_cycle = 1ull << 40;  // no device service
    const struct {
        u32 batch, charge;
        u64 committed;  // added to the counter
    } rows[] = {
        {0, 10, 10},
        {5, 0, 5},  // a charge of nothing still flushes the batch
        {7, 3, 10},
        {0xFFFFFFF0u, 0x20, 0x100000010ull},  // the sum overflows: batch first, then the charge
    };
    // In the last row 0xFFFFFFF0 + 0x20 is 0x100000010, which would wrap to 0x10 in 32 bits.
    // Comparing the 64-bit counter shows that no cycles are lost.
    for (const auto &r : rows) {
        g_psx_cyc_batch = r.batch;
        const u64 before = psx_cycle_count;
        overlay_cpu_charge(r.charge);
        EXPECT_EQ(psx_cycle_count - before, r.committed) << r.batch << "+" << r.charge;
        EXPECT_EQ(g_psx_cyc_batch, 0u);
    }
    psx_cycles_reset_for_boot();
}

// Each row leaves one reason to skip. The first has an interrupt pending and SR 0x401 (IEc, bit 0,
// and IM2, bit 10), so only the unit depth can stop the check.
TEST(OverlayCallbacks, InterruptCheckSkipsAreCounted) {
    CPUState cpu{};
    const struct {
        const char *what;
        s32 unit_depth;
        u32 stat, mask, sr;
        int counter;  // 0 unit, 2 none, 3 sr
    } rows[] = {
        {"inside a call unit", 1, 1, 1, 0x401, 0},
        {"nothing pending", 0, 1, 0, 0x401, 2},
        {"IEc set, IM2 clear", 0, 1, 1, 0x001, 3},
        {"IM2 set, IEc clear", 0, 1, 1, 0x400, 3},
    };
    for (const auto &r : rows) {
        // The counters run on across rows, so only the differences are compared.
        u64 before[6], after[6];
        overlay_loader_get_ci_skip_diag(&before[0], &before[1], &before[2], &before[3], &before[4], &before[5]);
        g_call_unit_depth = r.unit_depth;
        i_stat = r.stat;
        i_mask = r.mask;
        cpu.cop0[PSX_COP0_SR] = r.sr;
        overlay_ci_wrapper(&cpu);
        overlay_ci_at_wrapper(&cpu, 0x80010000u);
        overlay_loader_get_ci_skip_diag(&after[0], &after[1], &after[2], &after[3], &after[4], &after[5]);
        // Both wrappers ran once, so the row's counter must rise by 2 and the other five must stay
        // put.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(after[k] - before[k], k == r.counter ? 2u : 0u) << r.what << " counter " << k;
    }
    // These are globals shared with later tests, which would otherwise start with the last row's
    // interrupt still pending.
    g_call_unit_depth = 0;
    i_stat = i_mask = 0;
}

TEST(OverlayCallbacks, AutocompileLooksForACompilerOnThePath) {
    qmtest::TempDir tmp;
    // The files are empty: the lookup is judged on name and execute permission, not on running a
    // compiler.
    const auto executable = [&](const char *dir, const char *name) {
        fs::create_directories(tmp.path() / dir);
        std::ofstream(tmp.path() / dir / name) << "";
        fs::permissions(tmp.path() / dir / name, fs::perms::owner_all);
    };
    // Created without execute permission in the folder the first row searches, so a mere existence
    // check would wrongly answer 1.
    std::ofstream(tmp.path() / "gcc") << "";
    executable("cc", "cc");
    executable("clang", "clang");
    // A folder on PATH past 480 bytes is looked in like any other.
    const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(200, 'f');
    // Three 200-character components give over 600 characters while keeping each name under the
    // usual 255-byte limit.
    executable(deep.c_str(), "gcc");
    const struct {
        std::string path;
        int expected;
    } rows[] = {
        {tmp.path().string(), 0},  // present but not executable
        {"/nonexistent:" + (tmp.path() / "none").string(), 0},
        {"/nonexistent::/usr/bin", 1},
        {(tmp.path() / "cc").string(), 1},
        {"/nonexistent:" + (tmp.path() / "clang").string(), 1},
        {(tmp.path() / deep).string(), 1},
    };
    // The row ending in /usr/bin relies on a compiler installed on the host.
    for (const auto &r : rows) {
        const auto res = qmtest::run_in_child({{"PATH", r.path}}, [] {
            // Dropping any kept answer makes the lookup use this row's PATH. The result comes back
            // as the child's exit code.
            autocompile_toolchain_forget();
            return autocompile_toolchain_available();
        });
        EXPECT_EQ(res.exit_code, r.expected) << r.path;
    }
    // The answer is kept for the run: a compiler that appears later is not seen.
    const auto kept = qmtest::run_in_child({{"PATH", (tmp.path() / "later").string()}}, [&] {
        // Forgetting happens once, before the first query; repeating it before the second would
        // defeat the check.
        autocompile_toolchain_forget();
        const int before = autocompile_toolchain_available();
        executable("later", "gcc");
        // Packs both answers into one exit code: 0 means neither call found a compiler, 1 that
        // only the second did, 2 or more that the first did.
        return before * 2 + autocompile_toolchain_available();
    });
    EXPECT_EQ(kept.exit_code, 0);
}

}  // namespace
