// The test ROM translated a second time with every interlock step taken on its own (no steps
// applied as a run): the ROM's run, and the game program's run after it (whose BIOS call goes
// through the ROM unit), take exactly the guest time they take through the gathered unit.
#include <gtest/gtest.h>

#include "core/time/cycles.h"
#include "recomp_fixture.h"

extern "C" const PSXBiosBackend RecompRomStepwise_psx_bios_backend;

namespace {

using namespace recomp_test;

TEST_F(RecompRun, TheRomTranslatedWithSingleStepsTakesTheSameGuestTime) {
    const u64 rom_gathered = psx_get_cycle_count();
    ASSERT_NO_FATAL_FAILURE(run_game());
    const u64 game_gathered = psx_get_cycle_count();

    ASSERT_NO_FATAL_FAILURE(boot_rom(&RecompRomStepwise_psx_bios_backend));
    expect_mailbox(rom_expectations());
    EXPECT_EQ(psx_get_cycle_count(), rom_gathered) << "the ROM's run";
    ASSERT_NO_FATAL_FAILURE(run_game());
    expect_mailbox(game_expectations());
    EXPECT_EQ(psx_get_cycle_count(), game_gathered) << "the game program's run after it";
}

}  // namespace
