// Placing a PS-X EXE for a headless run: the payload and BSS must lie inside main RAM (or its
// mirrors); anything else is refused with the machine untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bios/headless_machine.h"
#include "core/bus/bus.h"
#include "support.h"

namespace {

TEST(HeadlessPlace, PayloadAndBssMustLieInMainRam) {
    CPUState cpu{};
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
    const u8 payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The payload is 8 bytes, so a load at 0x801FFFF8 ends exactly at 0x80200000 and fits, while
    // one at 0x801FFFFC would run 4 bytes over.
    const struct {
        const char *name;
        u32 load, bss, bss_size;
        int placed;
    } cases[] = {
        {"KSEG0 RAM", 0x80010000u, 0, 0, 1},
        {"KSEG1 mirror", 0xA0610000u, 0, 0, 1},
        {"last bytes of RAM", 0x801FFFF8u, 0, 0, 1},
        {"payload past the end of RAM", 0x801FFFFCu, 0, 0, 0},
        {"scratchpad", 0x1F800000u, 0, 0, 0},
        {"beyond the RAM window", 0x80800000u, 0, 0, 0},
        {"BSS in the scratchpad", 0x80010000u, 0x9F800000u, 16, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for every row, since a payload placed by an earlier row would fail the all-zero
        // check of a refused one.
        std::memset(memory_get_ram_ptr(), 0, memory_get_ram_bytes());
        cpu.pc = 0x1234u;
        // The entry point stays 0x80010000 whatever the load address, so the KSEG1 row shows that
        // pc comes from the header and not from where the payload went.
        const PSXHeadlessExe exe{0x80010000u, 0, c.load, c.bss, c.bss_size, 0, 0, payload, sizeof payload};
        EXPECT_EQ(psx_headless_place_exe(&cpu, &exe, 0), c.placed);
        const u8 *ram = memory_get_ram_ptr();
        if (c.placed) {
            // The mask folds a mirror onto its RAM offset: with 2 MiB, 0xA0610000 becomes 0x10000.
            EXPECT_EQ(std::memcmp(ram + (c.load & (memory_get_ram_bytes() - 1u)), payload, sizeof payload), 0);
            EXPECT_EQ(cpu.pc, 0x80010000u);
        } else {
            EXPECT_EQ(cpu.pc, 0x1234u);
            EXPECT_TRUE(std::all_of(ram, ram + memory_get_ram_bytes(), [](u8 b) { return b == 0; }));
        }
    }
}

}  // namespace
