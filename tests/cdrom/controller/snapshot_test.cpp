// The controller's save-state block: its size, remaining delays across a load at another
// time, the ring slot, the lid derived from the status, and refusal of bad blocks.
#include <cstring>

#include "controller_fixture.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;

// Each offset in the tests below is a byte position in this block, so moving or resizing one saved
// field shifts the ones after it and those numbers have to follow.
constexpr u32 kBytes = 4935;

std::vector<u8> snapshot() {
    // Filled with 0xEE first, so a byte the writer skips shows up as 0xEE. The reserved bytes read
    // 0 only because they are written.
    std::vector<u8> b(kBytes, 0xEE);
    cdrom_snapshot_write(b.data());
    return b;
}

// Stores the value low byte first, one byte at a time, as the offsets need not be multiples of
// four: 5000 (0x1388) goes in as 88 13 00 00.
void put32(std::vector<u8> &b, size_t off, u32 v) {
    for (int i = 0; i < 4; ++i) b[off + static_cast<size_t>(i)] = static_cast<u8>(v >> (8 * i));
}

TEST_F(Controller, BlockSizeAndReservedBytes) {
    EXPECT_EQ(cdrom_snapshot_bytes(), kBytes);
    start_read();
    // Three sectors have come due by then, at 451584, 677376 and 903168 cycles. The size must not
    // depend on what the drive is doing.
    run(2 * 451584);
    EXPECT_EQ(cdrom_snapshot_bytes(), kBytes);
    const auto b = snapshot();
    for (size_t i = 4765; i < 4785; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[4803], 1);  // reading
    EXPECT_EQ(b[1], cd.stat_reg);
}

TEST_F(Controller, RemainingDelaysSurviveALoadAtAnotherTime) {
    command_acked(0x1A);  // GetID: second response 33,868 cycles later
    // Leaves 10000 of the 33868 cycles to go when the block is written.
    run(33868 - 10000);
    const auto b = snapshot();
    EXPECT_EQ(b[4895], 0x1A);

    cdrom_init(raw_disc().c_str());
    // The clock jumps far past the cycle the response was first due at. Only a delay saved as
    // cycles remaining, and counted again from the load, gives loaded + 10000.
    set_now(now() + 123456789);
    doubles() = Doubles{};
    const u64 loaded = now();
    ASSERT_EQ(cdrom_snapshot_read(b.data(), kBytes), 1);
    run(20000);
    EXPECT_EQ(set_cycle(2), loaded + 10000);
}

TEST_F(Controller, TheReadSlotComesBackAsSlotZero) {
    start_read();
    // The first sector takes two intervals and later ones take one. Each is acknowledged so none
    // is held back, and the read slot moves on by one per sector, to 5.
    for (int i = 0; i < 5; ++i) {
        run(i == 0 ? 451584 : 225792);
        ack();
    }
    ASSERT_EQ(cd.s_ring_read, 5u);
    // A sector partly read by the guest: the position has to survive along with the data.
    cd.s_sector_ring[5].pos = 100;
    const auto slot_bytes = std::vector<u8>(cd.s_sector_ring[5].data, cd.s_sector_ring[5].data + 2340);
    const auto b = snapshot();

    cdrom_init(raw_disc().c_str());
    ASSERT_EQ(cdrom_snapshot_read(b.data(), kBytes), 1);
    EXPECT_EQ(cd.s_ring_read, 0u);
    EXPECT_EQ(cd.s_ring_write, 0u);
    EXPECT_EQ(std::vector<u8>(cd.s_sector_ring[0].data, cd.s_sector_ring[0].data + 2340), slot_bytes);
    EXPECT_EQ(cd.s_sector_ring[0].size, 2048);
    EXPECT_EQ(cd.s_sector_ring[0].pos, 100);
    for (u32 i = 1; i < 8; ++i) EXPECT_EQ(cd.s_sector_ring[i].size, 0) << i;
    EXPECT_EQ(cd.reading, 1);
    // The due cycle is rebuilt from the remaining delay and the clock at the load.
    EXPECT_EQ(cd.s_cd_timing_next_due, now() + static_cast<u64>(cd.read_delay));
}

// A read restarted after a load writes the same block as the same restart in the run the
// snapshot was taken from: the emptied ring keeps no old sector, neither in the live run's slot
// 0 (filled when the ring wrapped) nor in the restored one (the saved read slot).
TEST_F(Controller, ARestartedReadWritesTheSameBlockLiveAndRestored) {
    start_read(0xA0);  // whole sectors: every slot starts with its own header
    for (int i = 0; i < 12; ++i) {
        run(i == 0 ? 451584 : 225792);
        ack();
    }
    // Twelve sectors in eight slots end at 12 mod 8 = 4. After the load slot 0 holds the twelfth
    // sector instead of the eighth, so the two runs restart with different bytes there.
    ASSERT_EQ(cd.s_ring_read, 4u);  // slot 0 holds the eighth sector
    const auto saved = snapshot();
    const auto restart_and_write = [] {
        command_acked(0x09);  // Pause
        run(2000000);
        ack();
        start_read(0xA0);
        // Far short of the 451584 cycles to the first sector, so the ring is still empty when the
        // block is written.
        run(1000);
        return snapshot();
    };
    const auto live = restart_and_write();
    ASSERT_EQ(cdrom_snapshot_read(saved.data(), kBytes), 1);
    const auto restored = restart_and_write();
    // The slot's data runs from 65 up to its position field at 2405. Checking for zeros rules out
    // two blocks that agree only because both kept the same old sector.
    EXPECT_EQ(std::vector<u8>(live.begin() + 65, live.begin() + 2405), std::vector<u8>(2340, 0));
    EXPECT_EQ(live, restored);
}

TEST_F(Controller, OddSlotSizesRestoreSafely) {
    struct Case {
        s32 size, pos;
        s32 size_after, pos_after;
    };
    // These blocks load rather than being refused. A size that is negative or beyond the 2340 data
    // bytes empties the slot, while a bad position under a good size only goes back to 0.
    const Case cases[] = {{3000, 10, 0, 0}, {-4, 0, 0, 0}, {2048, 3000, 2048, 0}, {2048, -7, 2048, 0}};
    for (const Case &c : cases) {
        auto b = snapshot();
        put32(b, 2413, static_cast<u32>(c.size));
        put32(b, 2405, static_cast<u32>(c.pos));
        ASSERT_EQ(cdrom_snapshot_read(b.data(), kBytes), 1);
        EXPECT_EQ(cd.s_sector_ring[0].size, c.size_after) << c.size;
        EXPECT_EQ(cd.s_sector_ring[0].pos, c.pos_after) << c.pos;
    }
}

TEST_F(Controller, TheLidFollowsTheStatusByte) {
    struct Case {
        u8 stat;
        bool disc;
        u8 open;
        u8 shell_report;
    };
    // With a disc, 0x11 means the lid is still open, and 0x10 alone means it has closed but the
    // guest has yet to be told. With no disc mounted, even 0x11 restores neither.
    const Case cases[] = {{0x11, true, 1, 1}, {0x10, true, 0, 1}, {0x02, true, 0, 0}, {0x11, false, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.stat) << (c.disc ? " disc" : " none"));
        cdrom_init(raw_disc().c_str());
        if (!c.disc) cdrom_init(missing_disc().c_str());
        auto b = snapshot();
        b[1] = c.stat;
        ASSERT_EQ(cdrom_snapshot_read(b.data(), kBytes), 1);
        EXPECT_EQ(cd.s_lid.open, c.open);
        EXPECT_EQ(cd.s_lid.shell_report, c.shell_report);
        // The block's status byte gives no closing time, so an open lid waits the full two seconds
        // (2 * 33868800 cycles) from the load.
        EXPECT_EQ(cd.s_lid.close_cycle, c.open ? now() + 67737600 : 0u);
        EXPECT_EQ(cdrom_has_disc(), c.disc && !c.open ? 1 : 0);
        if (c.open) {
            run(67737600);
            EXPECT_EQ(cd.s_lid.open, 0);
            // Motor on (0x02) plus the shell-open bit (0x10), which stays until a Getstat has
            // reported it.
            EXPECT_EQ(cd.stat_reg, 0x12);
        }
    }
}

TEST_F(Controller, BadBlocksAreRefusedWithNothingChanged) {
    command_acked(0x0E, {0x80});
    // Leaves a second response outstanding, so the state that must survive each refusal differs
    // from a fresh drive's.
    command_acked(0x1A);
    const auto before = snapshot();
    struct Patch {
        size_t off;
        u32 value;
        int width;
    };
    struct Case {
        const char *name;
        std::vector<Patch> patches;
    };
    // Most cases spoil one field. Two patch a pair, such as a response read position of 3 with a
    // count of 2, where the values conflict with each other.
    const Case cases[] = {
        {"instant rate 0 at divisor 0", {{4883, 0, 4}, {4891, 0, 4}}},
        {"instant rate 5000", {{4891, 5000, 4}}},
        {"response count 200", {{61, 200, 4}}},
        {"response read past count", {{57, 3, 4}, {61, 2, 4}}},
        {"parameter count 17", {{37, 17, 4}}},
        {"queued count 40", {{4925, 40, 4}}},
        {"last-sector size 5000", {{4761, 5000, 4}}},
        {"index 4", {{0, 4, 1}}},
        {"interrupt flag bit 5", {{4, 0x21, 1}}},
        {"divisor 1025", {{4883, 1025, 4}}},
        {"game divisor -1", {{4887, 0xFFFFFFFFu, 4}}},
        {"history 40000", {{4864, 40000, 4}}},
        {"reading 2", {{4803, 2, 4}}},
        {"queued valid 7", {{4929, 7, 4}}},
        {"CD audio track 200", {{4832, 200, 4}}},
        {"CD audio at LBA -1", {{4836, 0xFFFFFFFFu, 4}}},
        {"read delay near the 32-bit limit", {{4821, 0x80000001u, 4}}},
    };
    for (const Case &c : cases) {
        auto b = before;
        for (const Patch &p : c.patches) {
            if (p.width == 1) {
                b[p.off] = static_cast<u8>(p.value);
            } else {
                put32(b, p.off, p.value);
            }
        }
        EXPECT_EQ(cdrom_snapshot_read(b.data(), kBytes), 0) << c.name;
        // Apart from the patches the block equals the live state, so a difference here means a bad
        // value was stored before the refusal.
        EXPECT_EQ(snapshot(), before) << c.name;
    }
    EXPECT_EQ(cdrom_snapshot_read(before.data(), kBytes - 1), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, kBytes), 0);
    EXPECT_EQ(cdrom_snapshot_read(before.data(), 0), 0);
    EXPECT_EQ(snapshot(), before);
    // The untouched block still loads.
    EXPECT_EQ(cdrom_snapshot_read(before.data(), kBytes), 1);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Controller, RoundTripRestoresTheAcceleration) {
    cdrom_set_speed(2);
    cdrom_set_game_speed(8);
    cdrom_set_instant_rate(77);
    const auto b = snapshot();
    cdrom_init(raw_disc().c_str());
    // Other values are set before the load, so the 8 and 77 checked below can only come from the
    // block.
    cdrom_set_game_speed(1);
    cdrom_set_instant_rate(32);
    ASSERT_EQ(cdrom_snapshot_read(b.data(), kBytes), 1);
    EXPECT_EQ(g_disc_speed_divisor, 2);
    EXPECT_EQ(g_game_divisor, 8);  // any divisor a mod may ask for
    EXPECT_EQ(cdrom_get_instant_rate(), 77);
    // Writing the block again covers the fields not checked by name.
    EXPECT_EQ(snapshot(), b);
}

}  // namespace
}  // namespace cdtest
