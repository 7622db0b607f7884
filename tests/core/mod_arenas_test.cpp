// The mod arenas: bump allocation, the address tests the DMA and GPU use, the save-state
// section and the render-pass page journal. Allocations last for the process, so every case
// runs in a child of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/bios/mod_arenas.h"
#include "core/bus/bus.h"
#include "core/time/cycles.h"
#include "support.h"

namespace {

// Failures recorded in the child do not reach the parent's test result, so they travel as exit
// code 1 and the child's output becomes the message. A failed ASSERT leaves only the body lambda;
// HasFailure is still read afterwards.
void in_fresh_process(const std::function<void()> &body) {
    const qmtest::ChildResult r = qmtest::run_in_child({}, [&] {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(ModArenas, AllocationRefusesBadRequestsAndNeverShrinks) {
    in_fresh_process([] {
        // The steps run in order on one arena. Ten bytes leave the mark at 0xA, alignment 16 lifts
        // the next block to 0x10, and alignment 4096 lifts a later one to 0x1000, ending at
        // 0x1004. The refused requests (alignment 3 or 8192, length 0, a length that no longer
        // fits) return 0 and leave the mark alone, so the last byte lands at 0x1004. Alignment 0
        // is accepted.
        const struct {
            u32 len, align, expected;
        } steps[] = {
            {10, 0, 0x9F000000u}, {4, 16, 0x9F000010u}, {4, 3, 0},        {0, 4, 0},
            {4, 8192, 0},         {4, 4096, 0x9F001000u}, {0x100000, 1, 0}, {1, 1, 0x9F001004u},
        };
        for (const auto &s : steps)
            EXPECT_EQ(psx_mod_memory_alloc(s.len, s.align), s.expected) << s.len << "/" << s.align;
        EXPECT_EQ(mod_memory_used, 0x1005u);
        EXPECT_EQ(mod_gpu_dma_memory_used, 0u);
    });
    // A request for the whole arena succeeds and the next single byte is refused. The two arenas
    // fill independently: the second still has all its 8 MiB when the first is full.
    in_fresh_process([] {
        EXPECT_EQ(psx_mod_memory_alloc(0x100000, 1), 0x9F000000u);
        EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);
        EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x800000, 1), 0x80800000u);
        EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(1, 0), 0u);
    });
}

TEST(ModArenas, AllocationHandsOutZeroedBytes) {
    in_fresh_process([] {
        // Dirties the bytes before they are allocated, so the zeros found below must come from the
        // allocation itself.
        std::memset(psx_mod_memory_ptr(), 0xEE, 64);  // left over from nothing a mod owns
        ASSERT_EQ(psx_mod_memory_alloc(64, 4), 0x9F000000u);
        for (u32 i = 0; i < 64; ++i) ASSERT_EQ(psx_mod_memory_ptr()[i], 0) << i;
    });
}

TEST(ModArenas, AddressTestsTellArenaFromRam) {
    in_fresh_process([] {
        g_psx_ram_mask = 0x1FFFFFu;  // 2 MiB of RAM
        EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800010u), 0x00000010u) << "empty arena";
        ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(64, 4), 0x80800000u);
        // Both functions drop the low two address bits. Only the 64 allocated bytes count as
        // arena; 0x00800040 is already treated as RAM and folds to 0x40. The last row is where the
        // two differ: resolving looks at the low 24 bits alone and finds the arena, while the
        // packet key also takes the upper bits into account and falls back to RAM.
        const struct {
            u32 addr, resolved, key;
        } cases[] = {
            {0x00800010u, 0x00800010u, 0x00800010u},
            {0x8080003Fu, 0x0080003Cu, 0x0080003Cu},  // last word of the arena
            {0x00800040u, 0x00000040u, 0x00000040u},  // just past the used part
            {0x80123457u, 0x00123454u, 0x00123454u},
            {0x80323456u, 0x00123454u, 0x00123454u},  // folds into 2 MiB
            {0x1F800010u, 0x00800010u, 0x00000010u},  // bit 23 set, but not the arena region
        };
        for (const auto &c : cases) {
            EXPECT_EQ(psx_mod_gpu_dma_resolve_address(c.addr), c.resolved) << std::hex << c.addr;
            EXPECT_EQ(psx_gpu_packet_key(c.addr), c.key) << std::hex << c.addr;
        }
        // The whole span must lie in the allocated part: 64 bytes from the start fit, 65 do not.
        // An empty span at the end counts as outside.
        const struct {
            u32 addr, len;
            int inside;
        } spans[] = {
            {0x80800000u, 64, 1}, {0x80800000u, 65, 0}, {0x80800040u, 0, 0}, {0x8080003Cu, 4, 1},
            {0x80800040u, 1, 0},  {0x00800000u, 8, 1},  {0x80000000u, 4, 0},
        };
        for (const auto &s : spans)
            EXPECT_EQ(psx_mod_gpu_dma_memory_contains(s.addr, s.len), s.inside) << std::hex << s.addr << "+" << s.len;
    });
}

TEST(ModArenas, SnapshotRoundTripAndLayoutChecks) {
    in_fresh_process([] {
        std::vector<u8> blank(16, 0);
        EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
        EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
        EXPECT_EQ(psx_mod_memory_snapshot_validate(blank.data(), 16), 0);
        EXPECT_EQ(psx_mod_memory_snapshot_validate(blank.data(), 0), 0);

        ASSERT_NE(psx_mod_memory_alloc(6, 1), 0u);
        ASSERT_NE(psx_mod_gpu_dma_memory_alloc(8, 4), 0u);
        // The cookie depends on how much each arena has in use, and the multiplication keeps
        // swapped sizes apart. For 6 and 8 bytes it is 0x06000972 ^ 8 ^ 0x4D4F4402 = 0x4B4F4D78.
        EXPECT_EQ(psx_mod_memory_layout_cookie(), (6u * 0x01000193u) ^ 8u ^ 0x4D4F4402u);
        std::memcpy(psx_mod_memory_ptr(), "ABCDEF", 6);
        std::memcpy(psx_mod_gpu_dma_memory_ptr(), "01234567", 8);
        std::vector<u8> state(psx_mod_memory_snapshot_bytes());
        // A 16-byte header, then the used bytes of both arenas back to back without padding.
        ASSERT_EQ(state.size(), 16u + 6 + 8);
        psx_mod_memory_snapshot_write(state.data());
        EXPECT_EQ(std::memcmp(state.data() + 16, "ABCDEF01234567", 14), 0);

        // With the arenas cleared, a refused read that had already copied something would show as
        // a nonzero first byte, and the good read has real work to do.
        std::memset(psx_mod_memory_ptr(), 0, 6);
        std::memset(psx_mod_gpu_dma_memory_ptr(), 0, 8);
        const auto size = static_cast<u32>(state.size());
        std::vector<u8> bad_version = state, bad_tag = state, bad_used = state;
        bad_version[0] = 2;
        bad_tag[6] = 0x81;
        bad_used[8] = 5;
        for (const auto *bad : {&bad_version, &bad_tag, &bad_used}) {
            EXPECT_EQ(psx_mod_memory_snapshot_validate(bad->data(), size), 0);
            EXPECT_EQ(psx_mod_memory_snapshot_read(bad->data(), size), 0);
        }
        EXPECT_EQ(psx_mod_memory_snapshot_read(state.data(), size - 1), 0);
        EXPECT_EQ(psx_mod_memory_ptr()[0], 0) << "a refused state changes nothing";

        ASSERT_EQ(psx_mod_memory_snapshot_read(state.data(), size), 1);
        EXPECT_EQ(std::memcmp(psx_mod_memory_ptr(), "ABCDEF", 6), 0);
        EXPECT_EQ(std::memcmp(psx_mod_gpu_dma_memory_ptr(), "01234567", 8), 0);

        // One more byte in use makes the layout differ from the saved one, so a state loads only
        // after the same allocations have been made.
        ASSERT_NE(psx_mod_memory_alloc(1, 1), 0u);
        EXPECT_EQ(psx_mod_memory_snapshot_validate(state.data(), size), 0) << "another layout";
    });
}

TEST(ModArenas, RenderPassJournalSavesEachPageOnceAndRollsBack) {
    in_fresh_process([] {
        ASSERT_EQ(psx_mod_memory_alloc(0x2000, 4096), 0x9F000000u);
        ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x1000, 4), 0x80800000u);
        std::memset(psx_mod_memory_ptr(), 0xAA, 0x2000);
        std::memset(psx_mod_gpu_dma_memory_ptr(), 0x55, 0x1000);
        const u64 clean = render_pass_mod_arenas_hash();
        // The counter keeps running across passes, so the checks compare against this starting
        // value.
        const u64 pages0 = g_render_pass_mod_pages;

        for (int pass = 0; pass < 2; ++pass) {  // the second pass must journal afresh
            // The first two stores share a page, the third hits the arena's second page and the
            // fourth the other arena, so each pass saves three pages. If rollback left pages
            // marked as saved, the second pass would stop at 3 instead of 6 and its stores would
            // stay in place.
            render_pass_store(0x9F000010u, 0x11223344u, 4);
            render_pass_store(0x9F000020u, 0x55u, 1);  // same page again
            render_pass_store(0x9F001FFEu, 0x6677u, 2);
            render_pass_store(0x80800100u, 0x99u, 1);
            EXPECT_EQ(psx_mod_memory_ptr()[0x10], 0x44);
            // The store is little-endian, so the high byte of 0x6677 lands on the last byte of the
            // page.
            EXPECT_EQ(psx_mod_memory_ptr()[0x1FFF], 0x66);
            EXPECT_EQ(psx_mod_gpu_dma_memory_ptr()[0x100], 0x99);
            EXPECT_EQ(g_render_pass_mod_pages - pages0, 3u * (pass + 1)) << "pages saved";
            EXPECT_NE(render_pass_mod_arenas_hash(), clean);
            render_pass_mod_arenas_rollback();
            EXPECT_EQ(render_pass_mod_arenas_hash(), clean);
            EXPECT_EQ(psx_mod_memory_ptr()[0x10], 0xAA);
            EXPECT_EQ(psx_mod_memory_ptr()[0x1FFF], 0xAA);
            EXPECT_EQ(psx_mod_gpu_dma_memory_ptr()[0x100], 0x55);
        }
    });
}

TEST(ModArenas, StateLoadInsideARenderPassIsRolledBack) {
    in_fresh_process([] {
        ASSERT_NE(psx_mod_memory_alloc(16, 4), 0u);
        std::memset(psx_mod_memory_ptr(), 0x12, 16);
        std::vector<u8> state(psx_mod_memory_snapshot_bytes());
        psx_mod_memory_snapshot_write(state.data());
        // Only the data after the header changes, so the state still validates but differs from
        // what the arena holds.
        std::memset(state.data() + 16, 0x34, 16);
        // Marks a render pass as running, so the load has to journal the old bytes before it
        // overwrites them.
        g_psx_render_pass_active = 1;
        ASSERT_EQ(psx_mod_memory_snapshot_read(state.data(), static_cast<u32>(state.size())), 1);
        // Proves that the load took effect; without this the 0x12 found after the rollback would
        // show nothing.
        EXPECT_EQ(psx_mod_memory_ptr()[15], 0x34);
        render_pass_mod_arenas_rollback();
        g_psx_render_pass_active = 0;
        EXPECT_EQ(psx_mod_memory_ptr()[15], 0x12);
    });
}

}  // namespace
