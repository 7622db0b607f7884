// A build without generated game code links the empty game unit: the text window is still
// known, but no address has a row and nothing runs natively.
#include <gtest/gtest.h>

#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/game_text.h"
#include "support.h"

namespace {

TEST(EmptyGameUnit, EveryLookupFindsNoRow) {
    CPUState cpu{};
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
    static std::vector<u8> image(0x2000, 0);
    dirty_ram_register_text_image(0x12000u, image.data(), static_cast<u32>(image.size()));
    EXPECT_EQ(k_psx_game_dispatch_count, 0u);
    EXPECT_EQ(k_psx_game_dispatch_index_count, 0u);
    for (u32 addr : {0x800120B0u, 0x800120C0u, 0x80012000u, 0x80013F08u, 0x00000000u, 0x800120B0u + 4 * 1942}) {
        SCOPED_TRACE(addr);
        EXPECT_EQ(psx_game_is_function_entry(addr), 0);
        EXPECT_EQ(psx_game_text_native_ok(addr), 0);
        EXPECT_EQ(psx_game_text_native_ok_full(addr), 0);
        cpu.pc = 0x1234u;
        EXPECT_EQ(psx_dispatch_game_compiled(&cpu, addr), 0);
        EXPECT_EQ(cpu.pc, 0x1234u);
    }
    EXPECT_EQ(psx_game_address_in_text(0x80012000u), 1);
}

}  // namespace
