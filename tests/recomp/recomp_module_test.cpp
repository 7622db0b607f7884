// The test ROM built into loadable BIOS modules by the module build script (run at build time
// with the runtime's command line; once from the ROM's function list, once discovering the
// functions from the reset vector), loaded and activated like a player's BIOS module: its own
// dispatcher runs the ROM, the kernel and the shell through the runtime's callback tables.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_module.h"
#include "core/dispatch/dispatch.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "recomp_fixture.h"
#include "support.h"

extern "C" const PSXBiosBackend RecompRomBuiltin_psx_bios_backend;

namespace {

using namespace recomp_test;

void load_activate_and_run(const std::string &stem) {
    qmtest::TempDir dir(true);
    const std::vector<unsigned char> rom = read_all(QM_RECOMP_ROM);
    ASSERT_EQ(rom.size(), 524288u);
    CPUState cpu{};
    qmtest::boot_machine(cpu, rom);
    psx_cycles_reset_for_boot();
    psx_next_service_cycle = ~0ull;
    psx_icache_reset();

    char err[256] = "";
    const std::string path = std::string(QM_RECOMP_MODULE_DIR) + "/" + stem + ".so";
    const PSXBiosBackend *backend = psx_bios_module_load(path.c_str(), err, sizeof err);
    ASSERT_NE(backend, nullptr) << err;
    ASSERT_NE(backend->image, nullptr);
    EXPECT_EQ(std::string(backend->image->image_id), stem);
    EXPECT_EQ(backend->image->bundled, 0u);
    EXPECT_EQ(backend->image->size, rom.size());
    EXPECT_EQ(backend->image->crc32, static_cast<u32>(crc32(0, rom.data(), static_cast<uInt>(rom.size()))));
    EXPECT_GT(backend->kernel_body_count, 0u) << "the kernel copied into RAM has bodies for kernel bless";
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    ASSERT_EQ(psx_bios_activate(backend), 1);

    cpu.gpr[29] = 0;
    cpu.gpr[31] = 0;
    const u64 hits = g_dispatch_static_hits;
    psx_dispatch(&cpu, 0xBFC00000u);
    expect_mailbox(rom_expectations());
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_GT(g_dispatch_static_hits, hits) << "the module counts its table calls in the runtime";
    EXPECT_GT(psx_get_cycle_count(), 0u) << "the module hands its cycles over";
}

TEST(RecompModule, TheBuiltInUnitIsTheBundledBackend) {
    const PSXBiosBackend *b = psx_bios_bundled();
    ASSERT_EQ(b, &RecompRomBuiltin_psx_bios_backend);
    EXPECT_EQ(psx_bios_find("RECOMPTEST"), b);
    EXPECT_EQ(b->image->bundled, 1u);
    // Nothing else is selectable until a module is loaded, and a loaded module stays registered
    // for the process: asked in a fresh one, whatever this process loaded before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(psx_bios_has_selectable() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
    EXPECT_EQ(g_psx_cps_mode, 1) << "the unit's constructor switched continuation passing on";
}

TEST(RecompModule, AModuleBuiltFromTheFunctionListRunsTheRom) { load_activate_and_run("RECOMPROM"); }

TEST(RecompModule, AModuleBuiltByDiscoveryRunsTheRom) { load_activate_and_run("RECOMPROMD"); }

}  // namespace
