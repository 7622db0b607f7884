// Commands: first and second responses, errors and the status byte.
#include "cdrom/iso_interface.h"
#include "controller_fixture.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;
using Bytes = std::vector<u8>;

TEST_F(Controller, ImmediateResponses) {
    PS1::ISOReader *own = iso_open(raw_disc().c_str());
    ASSERT_NE(own, nullptr);
    // Image LBAs start at 00:02:00, so 150 sectors are added for the absolute time GetTD reports.
    // Track 2 at LBA 380 becomes 530, which is 00:07 and a remainder the response leaves out.
    const u32 end_abs = iso_cdda_sector_count(own) + 150;
    const u32 t2_abs = iso_cdda_track_start_lba(own, 2) + 150;
    iso_close(own);
    auto bcd = [](u32 x) { return static_cast<u8>((x / 10) * 16 + x % 10); };

    struct Case {
        const char *name;
        const char *disc;  // "raw", "none"
        u8 cmd;
        std::vector<u8> params;
        u8 type;
        Bytes response;
    };
    // Type 3 is an acknowledge and type 5 an error. Errors set bit 0 of the status, so 0x02
    // becomes 0x03 and, with the lid bit of an empty drive, 0x10 becomes 0x11; the failed seek
    // adds 0x04 for 0x15. A reason code follows in some rows.
    const Case cases[] = {
        {"Getstat", "raw", 0x01, {}, 3, {0x02}},
        {"Getstat no disc", "none", 0x01, {}, 3, {0x10}},
        {"Test 20h", "raw", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
        {"Test other", "raw", 0x19, {0x04}, 3, {0x02}},
        {"unsupported 1Dh", "raw", 0x1D, {}, 5, {0x03}},
        {"unsupported 00h", "raw", 0x00, {}, 5, {0x03}},
        {"MotorOn while on", "raw", 0x07, {}, 5, {0x03, 0x20}},
        {"Play data track", "raw", 0x03, {0x01}, 5, {0x03, 0x10}},
        {"Play no disc", "none", 0x03, {}, 5, {0x11}},
        {"ReadN no disc", "none", 0x06, {}, 5, {0x11}},
        {"SeekL no disc", "none", 0x15, {}, 5, {0x15}},
        {"GetTD no disc", "none", 0x14, {0x01}, 5, {0x11, 0x80}},
        {"GetTN", "raw", 0x13, {}, 3, {0x02, 0x01, 0x03}},
        {"GetTN no image", "none", 0x13, {}, 3, {0x10, 0x01, 0x01}},
        {"GetTD AAh", "raw", 0x14, {0xAA}, 3, {0x02, bcd(end_abs / 4500), bcd(end_abs % 4500 / 75)}},
        {"GetTD 0", "raw", 0x14, {0x00}, 3, {0x02, bcd(end_abs / 4500), bcd(end_abs % 4500 / 75)}},
        {"GetTD 2", "raw", 0x14, {0x02}, 3, {0x02, bcd(t2_abs / 4500), bcd(t2_abs % 4500 / 75)}},
        {"Getparam", "raw", 0x0F, {}, 3, {0x02, 0x00, 0x00, 0x00, 0x00}},
        {"GetlocP idle", "raw", 0x11, {}, 3, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(std::string(c.disc) == "raw" ? raw_disc().c_str() : missing_disc().c_str());
        doubles() = Doubles{};
        // Index 0 makes 1F801802 the parameter port and 1F801801 the command port. The parameters
        // go in first, because writing the command byte starts it.
        cdrom_write(0x1F801800, 0);
        for (u8 p : c.params) cdrom_write(0x1F801802, p);
        cdrom_write(0x1F801801, c.cmd);
        EXPECT_EQ(flag(), c.type);
        EXPECT_EQ(response(), c.response);
        // The clock has not been run, so the answer came with the write itself, and no second
        // response is left scheduled.
        EXPECT_EQ(cd.pending.active, 0);
    }
}

TEST_F(Controller, SecondResponsesAndTheirDelays) {
    struct Case {
        const char *name;
        u8 cmd;
        u64 delay;
        u8 type;
        Bytes second;
    };
    // The motor is on after reset, so Stop turns it off and MotorOn is tried after Stop.
    const Case cases[] = {
        {"GetID", 0x1A, 33868, 2, {0x02, 0x00, 0x20, 0x00}},
        {"Init", 0x0A, 131072, 2, {0x02}},
        {"ReadTOC", 0x1E, 30000000, 2, {0x02}},
        {"Stop", 0x08, 30000, 2, {0x00}},
        {"SeekL near", 0x15, 2048, 2, {0x22}},
        {"Pause idle", 0x09, 5000, 2, {0x02}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(raw_disc().c_str());
        doubles() = Doubles{};
        const u64 t = now();
        command_acked(c.cmd);
        // Stopping one cycle short and then running one more pins the delay exactly; a response
        // early or late by a single cycle fails.
        run_to(t + c.delay - 1);
        EXPECT_EQ(flag(), 0);
        run(1);
        EXPECT_EQ(set_cycle(c.type), t + c.delay);
        EXPECT_EQ(flag(), c.type);
        EXPECT_EQ(response(), c.second);
        ack();
    }
    // MotorOn from a stopped drive.
    cdrom_init(raw_disc().c_str());
    // MotorOn is refused while the motor turns, so the drive must be stopped first and its second
    // response acknowledged.
    command_acked(0x08);
    run(30000);
    ack();
    EXPECT_EQ(cd.stat_reg, 0x00);
    doubles() = Doubles{};
    const u64 t = now();
    // The first response still shows the motor off; only the second, 30,000 cycles later, reports
    // 0x02.
    EXPECT_EQ(command_acked(0x07), Bytes{0x00});
    run(30000);
    EXPECT_EQ(set_cycle(2), t + 30000);
    EXPECT_EQ(response(), Bytes{0x02});
}

TEST_F(Controller, PauseDelayDependsOnPositionAndSpeed) {
    struct Case {
        const char *name;
        u8 mode;
        bool reading;
        s32 expected;
    };
    // Single speed doubles the delay of a read in progress: 2 * 1,124,584 = 2,249,168. An idle
    // drive takes a flat 5,000 whatever the speed.
    const Case cases[] = {
        {"double at LBA 0", 0x80, true, 1124584},
        {"single at LBA 0", 0x00, true, 2249168},
        {"idle", 0x80, false, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(raw_disc().c_str());
        if (c.reading) start_read(c.mode);
        command_acked(0x09);
        CdromDebugSnapshot snap;
        cdrom_debug_snapshot(&snap);
        EXPECT_EQ(snap.pending_active, 1);
        EXPECT_EQ(snap.pending_in, c.expected);
        // Reading ends with the first response, not when the pause completes.
        EXPECT_EQ(cd.reading, 0);
        EXPECT_EQ(cd.stat_reg & 0x20, 0);
    }
    // Far into the disc the delay keeps growing (no overflow of the product).
    cdrom_init(raw_disc().c_str());
    command_acked(0x0E, {0x00});
    command_acked(0x02, {0x70, 0x00, 0x00});  // 70:00:00
    command_acked(0x06);
    command_acked(0x09);
    // 70:00:00 is LBA 314,850. Times 42,596 that is about 13.4 billion, beyond 32 bits, hence s64.
    // The division gives 2,980,300, and the whole formula 2 * 4,104,884 = 8,209,768 cycles, which
    // fits s32 again.
    const s64 lba = 70 * 4500 - 150;
    CdromDebugSnapshot snap;
    cdrom_debug_snapshot(&snap);
    EXPECT_EQ(snap.pending_in, static_cast<s32>(2 * ((lba * 42596) / 4500 + 1124584)));
}

TEST_F(Controller, AnyCommandCancelsTheScheduledSecondResponse) {
    command_acked(0x1A);  // GetID
    EXPECT_EQ(cd.pending.active, 1);
    command_acked(0x01);
    // Cancelling clears active but leaves scheduled at 1, so scheduled alone does not mean that a
    // response is still to come.
    EXPECT_EQ(cd.pending.active, 0);
    EXPECT_EQ(cd.pending.scheduled, 1);
    // Well past the 33,868 cycles GetID would have needed, so a response that survived would show.
    run(100000);
    EXPECT_EQ(sets_of(2), 0u);
    EXPECT_EQ(flag(), 0);
}

TEST_F(Controller, GetIdWithTheLidOpenWaitsForTheAcknowledge) {
    cd.s_lid.open = 1;
    // Two seconds ahead, so the lid cannot close by itself during the 50,000 cycles run below.
    cd.s_lid.close_cycle = now() + 67737600;
    cd.stat_reg = 0x11;
    const u64 t = now();
    command(0x1A);
    EXPECT_EQ(response(), Bytes{0x11});
    run(50000);
    EXPECT_EQ(flag(), 3);  // the ACK still stands, so the second response waits
    EXPECT_EQ(sets_of(5), 0u);
    ack();
    EXPECT_EQ(flag(), 5);
    // The response is stamped with the cycle of the acknowledge, as the clock has not moved since
    // the run. Its status 0x19 is 0x11 plus the ID error bit 0x08.
    EXPECT_EQ(set_cycle(5), t + 50000);
    EXPECT_EQ(response(), (Bytes{0x19, 0x80}));
}

TEST_F(Controller, PlayAtADataPositionReportsPlayWithoutPlaying) {
    command_acked(0x02, {0x00, 0x02, 0x00});
    // No track is given, so Play takes the Setloc position, LBA 0 in the data track. It answers
    // with the play bit set although nothing plays, unlike Play with track 1, which is an error.
    command(0x03);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), Bytes{0x82});
    EXPECT_EQ(cd.cdda_playing, 0);
    ack();

    // An audio position plays from there.
    PS1::ISOReader *own = iso_open(raw_disc().c_str());
    const u32 start2 = iso_cdda_track_start_lba(own, 2);
    iso_close(own);
    const int spu_before = doubles().spu_resets;
    command_acked(0x03, {0x02});
    EXPECT_EQ(cd.cdda_playing, 1);
    EXPECT_EQ(cd.cdda_track, 2);
    EXPECT_EQ(cd.cdda_lba, static_cast<s32>(start2));
    EXPECT_GT(doubles().spu_resets, spu_before);
    EXPECT_EQ(cd.stat_reg, 0x82);
    command_acked(0x08);  // Stop ends play
    EXPECT_EQ(cd.cdda_playing, 0);
    // Stop clears the play bit at its first response; the 30,000 cycles to its second have not
    // run.
    EXPECT_EQ(cd.stat_reg & 0x80, 0);
}

TEST_F(Controller, SetlocSeekAndLocation) {
    // Setloc far away, SeekL: 1,806,336 cycles at divisor 1; the read position follows.
    command_acked(0x02, {0x01, 0x00, 0x00});
    EXPECT_EQ(cdrom_get_setloc_lba(), 4500 - 150);
    EXPECT_EQ(cd.setloc_seek_far, 1);
    const u64 t = now();
    // 0x42 is motor plus seeking; the second response replaces the seek bit with the read bit,
    // giving 0x22.
    EXPECT_EQ(command_acked(0x15), Bytes{0x42});
    run(1806336);
    EXPECT_EQ(set_cycle(2), t + 1806336);
    EXPECT_EQ(response(), Bytes{0x22});
    ack();
    // The seek uses up the Setloc target, so a later read does not seek to it again.
    EXPECT_EQ(cd.setloc_pending, 0);
    EXPECT_EQ(cd.read_min, 1);

    // Too few parameters change nothing.
    command_acked(0x02, {0x00, 0x02});
    EXPECT_EQ(cdrom_get_setloc_lba(), 4500 - 150);

    // GetlocL after reading LBA 16 of the raw disc: its position and Mode 2 subheader.
    command_acked(0x0E, {0x80});
    // Parameters are BCD: 0x16 is sector 16, and 00:02:16 is LBA 16.
    command_acked(0x02, {0x00, 0x02, 0x16});
    command_acked(0x06);
    // The first sector of a double-speed read takes two intervals of 225,792 cycles.
    run(451584);
    ack();
    const Bytes l = command_acked(0x10);
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(Bytes(l.begin(), l.begin() + 4), (Bytes{0x00, 0x02, 0x16, 0x02}));
    const auto &raw = three_track().track1;
    // Byte 16 of a raw sector follows 12 sync bytes and the 4-byte header, which the check above
    // covers. The next four are the subheader.
    EXPECT_EQ(Bytes(l.begin() + 4, l.end()), Bytes(raw.begin() + 16 * 2352 + 16, raw.begin() + 16 * 2352 + 20));
}

TEST_F(Controller, SetmodeAndSetfilter) {
    EXPECT_EQ(command_acked(0x0D, {0x01, 0x02}), Bytes{0x02});
    EXPECT_EQ(command_acked(0x0D, {0x05}), Bytes{0x02});  // one parameter: nothing changes
    EXPECT_EQ(command_acked(0x0E, {0xC8}), Bytes{0x02});
    EXPECT_EQ(command_acked(0x0E), Bytes{0x02});  // no parameter keeps the mode
    // One answer confirms both refusals above: mode 0xC8 survived the empty Setmode, and file 1,
    // channel 2 survived the short Setfilter.
    EXPECT_EQ(command_acked(0x0F), (Bytes{0x02, 0xC8, 0x00, 0x01, 0x02}));
    const int before = doubles().spu_resets;
    // Going from 0xC8 to 0x80 drops bit 0x40, and that change causes exactly one reset.
    command_acked(0x0E, {0x80});  // XA-ADPCM off empties the SPU's CD input
    EXPECT_EQ(doubles().spu_resets, before + 1);
}

}  // namespace
}  // namespace cdtest
