// The register interface, the FIFOs, the interrupt latch and the command queue.
#include "controller_fixture.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;

TEST_F(Controller, ResetStatusDependsOnTheImage) {
    EXPECT_EQ(status(), 0x18);  // index 0, parameter FIFO empty and not full
    EXPECT_EQ(cd.stat_reg, 0x02);
    EXPECT_EQ(cdrom_has_disc(), 1);

    cdrom_init(missing_disc().c_str());
    EXPECT_EQ(status(), 0x18);
    EXPECT_EQ(cd.stat_reg, 0x10);
    EXPECT_EQ(cdrom_has_disc(), 0);

    // A null path keeps what is mounted (nothing now); mounting again brings the motor back.
    cdrom_init(nullptr);
    EXPECT_EQ(cd.stat_reg, 0x10);
    cdrom_init(raw_disc().c_str());
    EXPECT_EQ(cd.stat_reg, 0x02);
}

TEST_F(Controller, ParameterFifoKeepsSixteenBytes) {
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801802, 0x20);
    EXPECT_EQ(status() & 0x18, 0x10);  // partly filled
    for (u8 i = 1; i < 17; ++i) cdrom_write(0x1F801802, static_cast<u8>(0x20 + i));
    EXPECT_EQ(status() & 0x18, 0x00);  // full: neither empty nor has room

    // The command sees the first 16 bytes (Test 20h answers from the first one).
    command(0x19);
    EXPECT_EQ(response(), (std::vector<u8>{0x94, 0x09, 0x19, 0xC0}));
    const CdromCommandRecord *hist = nullptr;
    const u64 n = cdrom_debug_get_command_history(&hist);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(hist[0].param_count, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(hist[0].params[i], 0x20 + i) << i;
    EXPECT_EQ(status() & 0x18, 0x18);  // the command consumed them
}

TEST_F(Controller, BankedReadsAndAcknowledgeRules) {
    write(2, 1, 0x15);  // enable
    EXPECT_EQ(read(3, 0), 0x15);
    EXPECT_EQ(read(3, 2), 0x15);
    EXPECT_EQ(read(3, 1), 0xE0);
    EXPECT_EQ(read(3, 3), 0xE0);
    write(2, 1, 0x1F);

    // Acknowledge 0x40 empties the parameter FIFO even with no interrupt set.
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801802, 1);
    cdrom_write(0x1F801802, 2);
    ack(0x40);
    EXPECT_EQ(status() & 0x18, 0x18);

    // Clearing only bit 0 of a type-3 interrupt leaves type 2, and the latch stays: line 2 is
    // not raised again for it.
    command(0x01);
    EXPECT_EQ(read(3, 3), 0xE3);
    run(5000);
    ASSERT_EQ(raises(), 1u);
    EXPECT_EQ(doubles().raises[0].line, 2);
    EXPECT_EQ(doubles().raises[0].detail, 3);
    ack(0x01);
    EXPECT_EQ(flag(), 2);
    run(20000);
    EXPECT_EQ(raises(), 1u);
    ack(0x02);
    EXPECT_EQ(flag(), 0);
}

TEST_F(Controller, MaskedInterruptIsRaisedOnceEnabled) {
    write(2, 1, 0x00);
    command(0x01);
    run(50000);
    EXPECT_EQ(raises(), 0u);
    // Masked and past its time: nothing for the scheduler to wait for on line 2 either.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);

    write(2, 1, 0x1F);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0u);  // now it waits for the guest
    run(1);
    ASSERT_EQ(raises(), 1u);
    EXPECT_EQ(doubles().raises[0].detail, 3);
    run(10000);
    EXPECT_EQ(raises(), 1u);
}

TEST_F(Controller, InterruptReachesLineTwoFiveThousandCyclesAfterItIsSet) {
    const u64 t0 = now();
    command(0x01);
    EXPECT_EQ(cdrom_cycles_to_irq(1u << 2), 5000u);
    run(4999);
    EXPECT_EQ(raises(), 0u);
    run(1);
    ASSERT_EQ(raises(), 1u);
    EXPECT_EQ(doubles().raises[0].cycle, t0 + 5000);
}

TEST_F(Controller, CommandUnderASetInterruptIsQueuedWithItsOwnParameters) {
    command(0x01);  // Getstat: type 3 set
    ASSERT_EQ(flag(), 3);
    command(0x02, {0x00, 0x03, 0x10});  // Setloc 00:03:10 while the flag is set
    EXPECT_EQ(status() & 0x80, 0x80);
    EXPECT_EQ(status() & 0x18, 0x18);  // its parameters went with it
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    // Bytes written after the queued command belong to the next one.
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801802, 0x99);
    run(100000);
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);  // still waiting: the guest has not acknowledged

    ack();
    EXPECT_EQ(status() & 0x80, 0);
    EXPECT_EQ(cdrom_get_setloc_lba(), 75 + 10);
    EXPECT_EQ(flag(), 3);  // the Setloc's own ACK
    EXPECT_EQ(response(), std::vector<u8>{0x02});

    const CdromCommandRecord *hist = nullptr;
    const u64 n = cdrom_debug_get_command_history(&hist);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(hist[1].kind, 'Q');
    EXPECT_EQ(hist[2].kind, 'C');
    EXPECT_EQ(hist[2].cmd, 0x02);
    EXPECT_EQ(hist[2].param_count, 3);
}

TEST_F(Controller, ClearingTheRequestRestartsTheSector) {
    // The boot file's first sector: pattern bytes, no two alike in a row.
    const u32 lba = iso().file("SLXQ_077.31").lba;
    const u32 abs = lba + 150;
    auto bcd = [](u32 x) { return static_cast<u8>((x / 10) * 16 + x % 10); };
    command_acked(0x0E, {0x80});
    command_acked(0x02, {bcd(abs / 4500), bcd(abs % 4500 / 75), bcd(abs % 75)});
    command_acked(0x06);
    run(451584);
    ASSERT_EQ(flag(), 1);
    write(3, 0, 0x80);
    std::vector<u8> first;
    for (int i = 0; i < 100; ++i) first.push_back(static_cast<u8>(cdrom_read(0x1F801802)));
    EXPECT_EQ(status() & 0x40, 0x40);
    write(3, 0, 0x00);
    EXPECT_EQ(status() & 0x40, 0);
    EXPECT_EQ(cdrom_read(0x1F801802), 0u);  // the port is closed without the request
    write(3, 0, 0x80);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(cdrom_read(0x1F801802), first[static_cast<size_t>(i)]) << i;
    // Those are the sector's user bytes.
    const auto &raw = three_track().track1;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(first[static_cast<size_t>(i)], raw[lba * 2352 + 24 + static_cast<size_t>(i)]) << i;
}

TEST_F(Controller, VolumeBytesGoToTheirPlaces) {
    write(2, 2, 0x11);  // left to left
    write(3, 2, 0x22);  // left to right
    write(2, 3, 0x33);  // right to left
    write(1, 3, 0x44);  // right to right
    EXPECT_EQ(cd.cd_decode_vol[0], 0x80);  // not applied until bit 5 of index 3
    write(3, 3, 0x20);
    const u8 expected[4] = {0x11, 0x22, 0x33, 0x44};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cd.cd_decode_vol[i], expected[i]) << i;
}

}  // namespace
}  // namespace cdtest
