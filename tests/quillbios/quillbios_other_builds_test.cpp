// The QuillBIOS image through its two other builds: translated in discovery mode (functions
// found from the vectors, no symbols) into a second unit, and built by the module build script
// into a BIOS module that is loaded and activated like a player's. Both boot the demo to the
// same result as the built-in backend.
#include <gtest/gtest.h>

#include <string>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_module.h"
#include "core/cpu/scheduler.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/kernel_bless.h"
#include "host/headless_boot.h"
#include "quillbios_expect.h"

extern "C" const PSXBiosBackend QuillBIOS_psx_bios_backend;
extern "C" const PSXBiosBackend QuillBIOSDiscovered_psx_bios_backend;

namespace {

using namespace quillbios_test;

void boot_and_expect(const PSXBiosBackend *b) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->image->crc32, QuillBIOS_psx_bios_backend.image->crc32) << "the same image";
    EXPECT_EQ(b->image->shell_entry_phys, 0x30000u);
    EXPECT_GT(b->kernel_body_count, 10u);
    CPUState cpu;
    headless_boot(&cpu, QM_QUILLBIOS_IMAGE, b);
    psx_scheduler_run(&cpu);
    EXPECT_EQ(cpu.pc, 0u);
    expect_demo_results(true);
    EXPECT_GT(kbless_native_hits, 0u) << "kernel code ran natively";
    EXPECT_GT(g_dispatch_static_hits, 50u) << "table functions and stubs ran natively";
}

TEST(QuillBiosOtherBuilds, TheImageTranslatedByDiscoveryBootsTheDemo) {
    boot_and_expect(&QuillBIOSDiscovered_psx_bios_backend);
}

TEST(QuillBiosOtherBuilds, TheImageBuiltAsABiosModuleBootsTheDemo) {
    char err[256] = "";
    const PSXBiosBackend *b = psx_bios_module_load(QM_QUILLBIOS_MODULE, err, sizeof err);
    ASSERT_NE(b, nullptr) << err;
    EXPECT_EQ(b->image->bundled, 0u);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    boot_and_expect(b);
}

}  // namespace
