// A guest machine booted as start-up boots it, with the fixture BIOS backend active, the
// code-guard inputs at their defaults and the recording doubles cleared.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "bios_fixture/bios_fixture.h"
#include "core/bus/bus.h"
#include "core/check/xprobe.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"
#include "game_fixture/game_fixture.h"
#include "guard_doubles.h"
#include "support.h"

namespace guard_test {

namespace gd = guard_doubles;

constexpr u32 kSp = 29, kRa = 31;
constexpr u32 kStack = 0x801FFF00u;

// The game text as start-up registers it: the fixture unit's words from 0x120B0, followed by
// filler words up to the end of the text window. The guard writes blessed bytes into it.
constexpr u32 kImageBase = 0x120B0u;
constexpr u32 kImageBytes = 0x14000u - kImageBase;

inline std::array<u8, kImageBytes> &image() {
    static std::array<u8, kImageBytes> bytes;
    return bytes;
}

inline void fill_image() {
    auto &img = image();
    for (u32 i = 0; i < kImageBytes / 4; ++i) {
        const u32 w = i < game_fixture::kTextWords ? game_fixture::kText[i] : 0x24000000u + i;
        std::memcpy(&img[4 * i], &w, 4);
    }
}

// Copies the image into RAM behind the guard's back, as the BIOS loading the executable would.
inline void load_image_into_ram() { std::memcpy(memory_get_ram_ptr() + kImageBase, image().data(), kImageBytes); }

inline u32 ram_word(u32 phys) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + phys, 4);
    return v;
}

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::boot_machine(cpu, rom());
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = 1000000000ull;  // no device service inside a case
        psx_icache_reset();
        g_overlay_region_floor = 0x98000u;
        g_text_image_lo = 0x10000u;
        g_insn_log_frozen = 0;
        g_psx_dispatch_depth = 0;
        fntrace_set_game_range(0);
        fntrace_arm_clear();
        ASSERT_EQ(psx_bios_activate(&FixtureBIOS_psx_bios_backend), 1);
        fill_image();
        gd::reset();
        cpu.gpr[kSp] = kStack;
    }
    void TearDown() override {
        fntrace_set_game_range(0);
        fntrace_arm_clear();
        gd::reset();
    }

    // The ROM the machine boots with; all zero unless a case needs more.
    virtual std::vector<unsigned char> rom() { return qmtest::make_rom([](unsigned) { return 0u; }); }

    // Registers the image and puts the same bytes into RAM.
    void register_game_text() {
        load_image_into_ram();
        dirty_ram_register_text_image(kImageBase, image().data(), kImageBytes);
    }

    CPUState cpu{};
};

}  // namespace guard_test
