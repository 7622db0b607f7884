// Texture banks and texture packet memory: definition rules and the 256 MiB budget, the
// resolver, packets naming banks and precision blocks in packet regions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "alloc_failure.h"
#include "core/bus/bus.h"
#include "guest_harness/guest_harness.h"
#include "mods/mod_texture_banks.h"
#include "mods/mod_texture_packets.h"

namespace {

int g_resolver_calls = 0;
void resolver(u64 bank, s32 *, s32 *) {
    ++g_resolver_calls;
    int w = 0, h = 0;
    EXPECT_EQ(mod_texture_bank_pixels(static_cast<u32>(bank), &w, &h), nullptr);  // no second call
    const u16 pixels[2] = {1, 2};
    psx_mod_define_texture_bank(static_cast<u32>(bank), 2, 1, pixels);
}

void put_float(u32 address, float f) {
    u32 w;
    std::memcpy(&w, &f, 4);
    psx_write_word(address, w);
}

// Defines bank 9 while every allocation that throws fails, then looks it up; exits 0 when the
// definition was accepted (its pixels need no such allocation) and nothing was thrown.
[[noreturn]] void define_while_allocations_fail() {
    static const u16 kPixels[2] = {1, 2};
    qmtest::alloc_fail_all(true);
    int defined = -1;
    try {
        defined = psx_mod_define_texture_bank(9, 2, 1, kPixels);
    } catch (...) {
        defined = -2;
    }
    qmtest::alloc_fail_all(false);
    int width = 0;
    int height = 0;
    const bool found = mod_texture_bank_pixels(9, &width, &height) != nullptr && width == 2;
    std::exit(defined == 1 && found ? 0 : 3);
}

// A definition never throws to the plugin for want of memory. In a fresh process, so that it is
// the process's first definition.
TEST(TextureBanks, TheFirstDefinitionNeedsNoMemoryBeyondItsPixels) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(define_while_allocations_fail(), testing::ExitedWithCode(0), "");
}

TEST(TextureBanks, DefinitionsTheBudgetAndTheResolver) {
    const std::vector<u16> zero(1024 * 512, 0);
    // The whole budget: bank ids 1-256 of 1 MiB each.
    for (u32 bank = 1; bank <= 256; ++bank) ASSERT_EQ(psx_mod_define_texture_bank(bank, 1024, 512, zero.data()), 1) << bank;
    const u16 two[2] = {7, 8};
    EXPECT_EQ(psx_mod_define_texture_bank(257, 2, 1, two), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(0x10000u, 2, 1, two), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(5, 1024, 512, zero.data()), 1);  // the same again
    std::vector<u16> other = zero;
    other[100] = 1;
    EXPECT_EQ(psx_mod_define_texture_bank(5, 1024, 512, other.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(5, 1024, 256, zero.data()), 0);
    int w = 0, h = 0;
    EXPECT_NE(mod_texture_bank_pixels(0x10005u, &w, &h), nullptr);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);

    // A missing bank with a resolver: one call, not re-entered (the budget refuses its bank).
    psx_mod_set_texture_bank_resolver(resolver);
    EXPECT_EQ(mod_texture_bank_pixels(300, &w, &h), nullptr);
    EXPECT_EQ(g_resolver_calls, 1);
    EXPECT_EQ(w, 0);
    psx_mod_set_texture_bank_resolver(nullptr);

    psx_mod_set_texture_bank_batching(1);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 3), 1);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 2), 0);
    EXPECT_EQ(mod_texture_bank_batchable(1, 1, 0), 0);
    psx_mod_set_texture_bank_batching(0);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
}

TEST(TexturePackets, BanksAndPrecisionInPacketRegions) {
    guest_harness::Machine m;
    m.boot();
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    const u32 small = psx_mod_alloc_texture_packet_memory(40, 4);
    const u32 large = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(small, 0u);
    ASSERT_NE(large, 0u);

    u32 words[9] = {0x34808080u, 0, 0, 0x12808080u, 0, 0, 0x34808080u, 0, 0};
    EXPECT_EQ(mod_texture_packet_bank(small, words, 9), 0x3412u);
    EXPECT_EQ(mod_texture_packet_bank(small + 4, words, 9), 0x3412u);  // at size - 36
    EXPECT_EQ(mod_texture_packet_bank(small + 8, words, 9), 0u);
    EXPECT_EQ(mod_texture_packet_bank(0x80100000u, words, 9), 0u);
    EXPECT_EQ(mod_texture_packet_bank(small, words, 8), 0u);
    words[0] = 0x30808080u;
    EXPECT_EQ(mod_texture_packet_bank(small, words, 9), 0u);

    float q[3] = {}, xy[6] = {};
    for (u32 base : {small, large}) {
        psx_write_word(base + 36, 0x48545031u);
        if (base == large) {
            put_float(base + 40, 0.5f);
            put_float(base + 44, 1.0f);
            put_float(base + 48, 0.25f);
            for (u32 i = 0; i < 6; ++i) put_float(base + 52 + 4 * i, -2048.0f + static_cast<float>(i));
        }
    }
    EXPECT_EQ(mod_texture_packet_precision(small, q, xy), 0);  // a 40-byte region never has room
    EXPECT_EQ(mod_texture_packet_precision(large, q, xy), 1);
    EXPECT_EQ(q[2], 0.25f);
    EXPECT_EQ(xy[5], -2043.0f);
    put_float(large + 44, 0.0f);
    q[0] = 0;
    EXPECT_EQ(mod_texture_packet_precision(large, q, xy), 0);
    EXPECT_EQ(q[0], 0.5f);  // stored before the refusal

    for (int i = 2; i < 16; ++i) ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << i;
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u);  // the 17th region
}

}  // namespace
