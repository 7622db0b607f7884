// Recorded primitive lists and their fingerprint hash.
#include <gtest/gtest.h>

#include <cstring>

#include "framegen/fg_prims.h"

namespace {

TEST(FgPrims, ListGrowsKeepsStorageAndFrees) {
    FgPrimList list{};
    FgPrim p;
    std::memset(&p, 0, sizeof p);
    for (u32 i = 0; i < 1025; ++i) {
        p.draw_index = i;
        ASSERT_EQ(fg_prims_add(&list, &p), 1);
        EXPECT_EQ(list.capacity, i < 1024 ? 1024u : 2048u);
    }
    EXPECT_EQ(list.count, 1025u);
    EXPECT_EQ(list.items[1024].draw_index, 1024u);
    const FgPrim *storage = list.items;
    fg_prims_reset(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.items, storage);
    EXPECT_EQ(list.capacity, 2048u);
    fg_prims_free(&list);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count + list.capacity, 0u);
}

TEST(FgPrims, HashIsFnv1aOverWordBytesLowFirst) {
    // "abcd" and "abcdefgh" as little-endian words; the empty input is the seed.
    const u32 abcd = 0x64636261u, abcdefgh[2] = {0x64636261u, 0x68676665u};
    EXPECT_EQ(fg_hash(FG_VIEW_SEED, &abcd, 1), 0xce3479bdu);
    EXPECT_EQ(fg_hash(FG_VIEW_SEED, abcdefgh, 2), 0x76daaa8du);
    EXPECT_EQ(fg_hash(FG_VIEW_SEED, nullptr, 0), FG_VIEW_SEED);
    // Continued from another seed (a draw's shape hash), over negative rectangle corners.
    const s32 rect[2] = {1, -1};
    EXPECT_EQ(fg_hash(0x12345678u, reinterpret_cast<const u32 *>(rect), 2), 0xe4571f35u);
}

}  // namespace
