// The data read pipeline: timing of data-ready interrupts, hold-back and loss, the backlog
// rule, the scheduler's answer and the DMA side in all three sector sizes.
#include <cstring>
#include <vector>

#include "controller_fixture.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;

std::vector<u8> slice(const std::vector<u8> &v, size_t from, size_t n) {
    return std::vector<u8>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

TEST_F(Controller, DataReadyTimingAtBothSpeeds) {
    struct Speed {
        u8 mode;
        u64 first;
        u64 interval;
    };
    for (const Speed s : {Speed{0x80, 451584, 225792}, Speed{0x00, 903168, 451584}}) {
        SCOPED_TRACE(static_cast<int>(s.mode));
        cdrom_init(raw_disc().c_str());
        doubles() = Doubles{};
        command_acked(0x0E, {s.mode});
        command_acked(0x02, {0x00, 0x02, 0x00});
        const u64 t = now();
        EXPECT_EQ(command_acked(0x06), std::vector<u8>{0x22});

        run_to(t + s.first + 5000);
        EXPECT_EQ(set_cycle(1), t + s.first);
        ASSERT_EQ(raises(), 1u);
        EXPECT_EQ(doubles().raises[0].cycle, t + s.first + 5000);
        EXPECT_EQ(doubles().raises[0].detail, 1);
        EXPECT_EQ(response(), std::vector<u8>{0x22});
        ack();
        for (u64 k = 1; k <= 3; ++k) {
            run_to(t + s.first + k * s.interval + 5000);
            EXPECT_EQ(set_cycle(1, k), t + s.first + k * s.interval) << k;
            ack();
        }
        EXPECT_EQ(cd.last_sector_lba, 3);
        EXPECT_EQ(raises(), 4u);
    }
}

TEST_F(Controller, DmaReadsTheSectorsUserData) {
    start_read();
    run(451584);
    ASSERT_EQ(flag(), 1);
    EXPECT_EQ(cdrom_dma_ready(), 0);  // no request yet
    EXPECT_EQ(cdrom_dma_read(), 0u);
    write(3, 0, 0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
    EXPECT_EQ(cdrom_dma_ready(), 1);
    EXPECT_EQ(dma_words_as_bytes(512), slice(three_track().track1, 24, 2048));
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_read(), 0u);

    // Clearing the request closes the port for the DMA too.
    write(3, 0, 0x00);
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_read(), 0u);
}

TEST_F(Controller, SectorSizesFollowTheModeAndTheImage) {
    // LBA 16 at 00:02:16: a BCD sector byte that differs from its binary value.
    const auto &raw = three_track().track1;
    const auto &cooked = iso().bytes;
    std::vector<u8> made_up_header = {0x00, 0x02, 0x16, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<u8> with_header = made_up_header;
    const auto user16 = slice(cooked, 16 * 2048, 2048);
    with_header.insert(with_header.end(), user16.begin(), user16.end());
    struct Case {
        const char *name;
        bool raw_image;
        u8 mode;
        u32 words;
        std::vector<u8> bytes;
    };
    const Case cases[] = {
        {"raw whole", true, 0xA0, 585, slice(raw, 16 * 2352 + 12, 2340)},
        {"raw user", true, 0x80, 512, slice(raw, 16 * 2352 + 24, 2048)},
        {"cooked whole", false, 0xA0, 515, with_header},
        {"cooked user", false, 0x80, 512, user16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(c.raw_image ? raw_disc().c_str() : cooked_disc().c_str());
        command_acked(0x0E, {c.mode});
        command_acked(0x02, {0x00, 0x02, 0x16});
        command_acked(0x06);
        run(451584);
        ASSERT_EQ(flag(), 1);
        write(3, 0, 0x80);
        EXPECT_EQ(cdrom_dma_sector_word_count(), c.words);
        const std::vector<u8> got = dma_words_as_bytes(c.words);
        EXPECT_EQ(slice(got, 0, c.bytes.size()), c.bytes);
        ack();
    }
    // An empty slot answers the mode's size.
    cdrom_init(raw_disc().c_str());
    command_acked(0x0E, {0x20});
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
    command_acked(0x0E, {0x00});
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
}

TEST_F(Controller, ALongStepDeliversOneSectorAndDropsTheBacklog) {
    start_read();
    set_now(now() + 2000000);
    cdrom_advance(2000000);
    EXPECT_EQ(sets_of(1), 1u);
    EXPECT_EQ(cd.last_sector_lba, 0);
    EXPECT_EQ(cd.read_delay, 225792);
    EXPECT_EQ(cdrom_cycles_to_irq(1u << 2), 5000u);  // the new interrupt's present time
}

// A sector read counts as recent drive activity for the freeze watchdog (n hundredths of a
// second of guest time).
TEST_F(Controller, ASectorReadIsRecentActivityForAWhile) {
    start_read();
    run_to(now() + 451584 + 10);
    ASSERT_EQ(sets_of(1), 1u);
    EXPECT_EQ(cdrom_recently_active(0), 1);
    set_now(now() + 33868800 * 3 / 2);  // guest time passes without the drive running
    EXPECT_EQ(cdrom_recently_active(100), 0);
    EXPECT_EQ(cdrom_recently_active(200), 1);
}

// Setting the clock back (a replay, a state load) leaves the last read ahead of it: that read
// was made moments ago and counts as recent. A loaded state's drive ages from the restored cycle.
TEST_F(Controller, AReadAheadOfARewoundClockIsRecent) {
    set_now(now() + 33868800 * 10);  // room to go back
    start_read();
    run_to(now() + 451584 + 10);
    ASSERT_EQ(sets_of(1), 1u);
    const u64 read_at = now();
    std::vector<u8> state(cdrom_snapshot_bytes());
    cdrom_snapshot_write(state.data());
    set_now(read_at - 33868800);  // one second back
    EXPECT_EQ(cdrom_recently_active(0), 1);
    ASSERT_EQ(cdrom_snapshot_read(state.data(), static_cast<u32>(state.size())), 1);
    set_now(now() + 33868800 * 3 / 2);  // the drive stays idle
    EXPECT_EQ(cdrom_recently_active(100), 0) << "activity ages from the restore";
    EXPECT_EQ(cdrom_recently_active(200), 1);
}

TEST_F(Controller, UnacknowledgedSectorsAreHeldBackThenLost) {
    const u64 pended0 = s_int1_pended, lost0 = s_int1_lost;
    start_read();
    const u64 t = now();
    run_to(t + 451584 + 2 * 225792 + 10);
    EXPECT_EQ(sets_of(1), 1u);
    EXPECT_EQ(s_int1_pended - pended0, 2u);
    EXPECT_EQ(s_int1_lost - lost0, 1u);
    EXPECT_EQ(cd.pending_dataready, 1);
    EXPECT_EQ(cd.last_sector_lba, 2);

    const u64 ta = now();
    ack();
    EXPECT_EQ(cdrom_cycles_to_irq(1u << 2), 500u);
    run_to(ta + 499);
    EXPECT_EQ(sets_of(1), 1u);
    run(1);
    ASSERT_EQ(sets_of(1), 2u);
    EXPECT_EQ(set_cycle(1, 1), ta + 500);
    EXPECT_EQ(cd.pending_dataready, 0);
    // The announced sector is the newest one.
    write(3, 0, 0x80);
    EXPECT_EQ(dma_words_as_bytes(512), slice(three_track().track1, 2 * 2352 + 24, 2048));

    // While the line-2 bit is masked the scheduler hears nothing from the drive.
    EXPECT_EQ(cdrom_cycles_to_irq(~(1u << 2)), 0xFFFFFFFFu);
}

TEST_F(Controller, DmaInFlightKeepsTheNewestSectorWithoutAnInterrupt) {
    const u64 pended0 = s_int1_pended;
    start_read();
    const u64 t = now();
    run_to(t + 451584 + 10);
    ASSERT_EQ(flag(), 1);
    doubles().dma_active = 1;
    run_to(t + 451584 + 225792 + 10);
    EXPECT_EQ(sets_of(1), 1u);
    EXPECT_EQ(s_int1_pended - pended0, 0u);
    EXPECT_EQ(cd.pending_dataready, 0);
    EXPECT_EQ(cd.s_ring_read, cd.s_ring_write);
    EXPECT_EQ(cd.last_sector_lba, 1);
    // Its timing record says so: a data sector that came while a DMA was in flight.
    CdromTimingRecord r{};
    ASSERT_EQ(cdrom_timing_record(cdrom_timing_total() - 1, &r), 1);
    EXPECT_EQ(r.flags, CDROM_TIMING_DATA | CDROM_TIMING_DMA);
}

TEST_F(Controller, ReadWithoutNewSetlocKeepsTheStreamRunning) {
    start_read();
    run(451584 + 5000);
    ack();
    const u32 reads_before = static_cast<u32>(cd.read_sect);
    EXPECT_EQ(command_acked(0x06), std::vector<u8>{0x22});  // ReadN again: ACK only
    EXPECT_EQ(static_cast<u32>(cd.read_sect), reads_before);
    // Setloc to the position the stream is at does not restart it either.
    command_acked(0x02, {0x00, 0x02, 0x01});
    const s32 delay = cd.read_delay;
    command_acked(0x06);
    EXPECT_EQ(cd.read_delay, delay);
    EXPECT_EQ(cd.setloc_pending, 0);
    // A Setloc elsewhere does: the first sector is two intervals away again.
    command_acked(0x02, {0x00, 0x03, 0x00});
    command_acked(0x06);
    EXPECT_EQ(cd.read_delay, 451584);
    EXPECT_EQ(cd.read_sec, 3);
}

}  // namespace
}  // namespace cdtest
