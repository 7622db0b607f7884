// A booted machine with the fixture game unit's text registered and loaded into RAM, the
// fixture BIOS backend active and no device deadline inside a case.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "bios_fixture/bios_fixture.h"
#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "game_fixture/game_fixture.h"
#include "support.h"

namespace check_test {

constexpr u32 kV0 = 2, kV1 = 3, kA0 = 4, kSp = 29, kRa = 31;
constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kImageBase = 0x120B0u;
// 0x1F50 bytes, or 2,004 words, which is how far the fill loop in SetUp runs.
constexpr u32 kImageBytes = 0x14000u - kImageBase;

// The array is static because its address is handed to dirty_ram_register_text_image; it stays
// valid after the fixture object is gone.
inline std::array<u8, kImageBytes> &image() {
    static std::array<u8, kImageBytes> bytes;
    return bytes;
}

// The mask drops the segment bits and wraps at 2 MB, so 0x80040000 and 0x00040000 name the same
// word.
inline u32 ram_word(u32 addr) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFFu), 4);
    return v;
}
inline void set_ram_word(u32 addr, u32 v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), &v, 4); }

class GameMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
        psx_cycles_reset_for_boot();
        // Puts the next device service a billion cycles away, far beyond what a short case
        // charges.
        psx_next_service_cycle = 1000000000ull;
        psx_icache_reset();
        g_overlay_region_floor = 0x98000u;
        g_text_image_lo = 0x10000u;
        g_psx_dispatch_depth = 0;
        fntrace_set_game_range(0);
        ASSERT_EQ(psx_bios_activate(&FixtureBIOS_psx_bios_backend), 1);
        auto &img = image();
        for (u32 i = 0; i < kImageBytes / 4; ++i) {
            // Words past the end of the fixture's text are zero, so nothing from an earlier test
            // remains in the image.
            const u32 w = i < game_fixture::kTextWords ? game_fixture::kText[i] : 0;
            std::memcpy(&img[4 * i], &w, 4);
        }
        // RAM and the registered image receive the same bytes, so the loaded text starts out
        // identical to its reference.
        std::memcpy(memory_get_ram_ptr() + kImageBase, img.data(), kImageBytes);
        dirty_ram_register_text_image(kImageBase, img.data(), kImageBytes);
        cpu.gpr[kSp] = kStack;
    }

    CPUState cpu{};
};

}  // namespace check_test
