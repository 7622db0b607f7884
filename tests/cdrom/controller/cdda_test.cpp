// CD audio: the pushed PCM, the disc's own pace with the 16-sector cap, position reports,
// mute, track changes and the end of the disc.
#include <map>

#include "cdrom/iso_interface.h"
#include "controller_fixture.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;

// CPU cycles per CD audio sector: 33,868,800 per second over 75 sectors. A sector is 2352 bytes,
// or 588 stereo samples.
constexpr u64 kSector = 451584;

// Track 2 of the three-track disc starts (INDEX 01) at LBA 380, 150 sectors into its file;
// track 3's pregap begins at 680 and the disc ends at 930.
class Cdda : public Controller {
protected:
    // The file begins at LBA 230 with the pregap, so LBA 380 lies 150 * 2352 = 352,800 bytes in.
    // Nothing checks the range: an LBA below 230 wraps, and the sectors asked for must end inside
    // the file.
    static std::vector<u8> track2_pcm(u32 lba, u32 count) {
        const auto &t = three_track().track2;
        const size_t from = static_cast<size_t>(lba - 230) * 2352;
        return std::vector<u8>(t.begin() + static_cast<long>(from), t.begin() + static_cast<long>(from + count * 2352));
    }
    // Splits each sample low byte first, as the track file stores them, so -2 (0xFFFE) becomes FE
    // FF and compares directly with track2_pcm.
    static std::vector<u8> pushed_bytes() {
        std::vector<u8> out;
        for (s16 v : doubles().cd_audio) {
            out.push_back(static_cast<u8>(v));
            out.push_back(static_cast<u8>(static_cast<u16>(v) >> 8));
        }
        return out;
    }
    // One device-service step of the given length (CD audio never shortens the steps).
    static void step(u64 cycles) {
        // The clock moves before the controller is told of the same number of cycles, so both
        // agree on the present time.
        set_now(now() + cycles);
        cdrom_advance(static_cast<u32>(cycles));
    }
    // 0x82 is the motor bit (0x02) plus the play bit (0x80). A failed ASSERT here leaves only this
    // helper; the calling test runs on.
    static void play(u8 track) { ASSERT_EQ(command_acked(0x03, {track}), std::vector<u8>{0x82}); }
};

TEST_F(Cdda, PlaysTheTracksPcmOneSectorPerInterval) {
    play(0x02);
    step(kSector - 1);
    EXPECT_TRUE(doubles().cd_pushes.empty());
    step(1);
    // With the sector already pushed, four more make five, each due exactly one interval after the
    // last.
    for (int i = 1; i < 5; ++i) step(kSector);
    EXPECT_EQ(doubles().cd_pushes, std::vector<int>(5, 588));
    EXPECT_EQ(pushed_bytes(), track2_pcm(380, 5));
    EXPECT_EQ(cd.cdda_sectors_played, 5u);
}

TEST_F(Cdda, ALongStepPlaysSixteenSectorsAndDropsTheBacklog) {
    play(0x02);
    step(40 * kSector);
    EXPECT_EQ(doubles().cd_pushes.size(), 16u);
    // Of the 40 sectors due, 16 play and the other 24 intervals are forgotten, leaving a full
    // interval to wait. Only time is lost: the PCM check below finds 17 consecutive sectors.
    EXPECT_EQ(cd.cdda_delay, static_cast<s32>(kSector));
    step(kSector);
    EXPECT_EQ(doubles().cd_pushes.size(), 17u);
    EXPECT_EQ(pushed_bytes(), track2_pcm(380, 17));
}

TEST_F(Cdda, ReportModeAlternatesAbsoluteAndRelativeTime) {
    command_acked(0x0E, {0x04});
    const u64 fires_before = cdrom_get_dataready_fires();
    play(0x02);
    std::map<s32, std::vector<u8>> reports;  // by the LBA just played
    for (int i = 0; i < 20; ++i) {
        step(kSector);
        if (flag() == 1) {
            reports[cd.cdda_lba - 1] = response();
            // Without the acknowledge, flag() would still read 1 on the next step and the same
            // report would be filed under a later LBA.
            ack();
        }
    }
    // Peak of the left channel only: a stereo sample takes 4 bytes and the first two are read. The
    // cap matters for -32768, whose magnitude does not fit in 15 bits.
    const auto peak_of = [&](s32 lba) {
        const auto pcm = track2_pcm(static_cast<u32>(lba), 1);
        int peak = 0;
        for (size_t i = 0; i < pcm.size(); i += 4) {
            const int v = static_cast<s16>(static_cast<u16>(pcm[i] | pcm[i + 1] << 8));
            peak = std::max(peak, v < 0 ? -v : v);
        }
        return std::min(peak, 0x7FFF);
    };
    // Positions with sector 10 (relative) and sector 20 (absolute): LBA 385 and 395.
    ASSERT_EQ(reports.count(385), 1u);
    ASSERT_EQ(reports.count(395), 1u);
    const int p385 = peak_of(385), p395 = peak_of(395);
    // LBA 385 is 00:07:10 absolute, and sector 10 selects relative time: five sectors into the
    // track, with 0x80 added to the seconds to mark it. The peak follows, low byte first.
    EXPECT_EQ(reports[385], (std::vector<u8>{0x82, 0x02, 0x01, 0x00, 0x80, 0x05, static_cast<u8>(p385),
                                             static_cast<u8>(p385 >> 8)}));
    // LBA 395 is 00:07:20, and sector 20 selects absolute time, so the seconds carry no mark.
    EXPECT_EQ(reports[395], (std::vector<u8>{0x82, 0x02, 0x01, 0x00, 0x07, 0x20, static_cast<u8>(p395),
                                             static_cast<u8>(p395 >> 8)}));
    // Only sectors whose absolute sector number is a multiple of 10 report.
    for (const auto &r : reports) EXPECT_EQ((r.first + 150) % 75 % 10, 0) << r.first;
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(cdrom_get_dataready_fires(), fires_before);  // reports are not data
}

TEST_F(Cdda, MuteSilencesAndDemuteRestores) {
    struct Case {
        u8 cmd;
        bool silent;
    };
    // The order matters: the controller is not reset between the cases, so Demute has the
    // preceding Mute to undo. Muted sectors are still pushed, as zeros.
    for (const Case c : {Case{0x0B, true}, Case{0x0C, false}}) {
        SCOPED_TRACE(static_cast<int>(c.cmd));
        doubles() = Doubles{};
        command_acked(c.cmd);
        play(0x02);
        step(kSector);
        step(kSector);
        EXPECT_EQ(pushed_bytes(), c.silent ? std::vector<u8>(2 * 2352, 0) : track2_pcm(380, 2));
    }
}

TEST_F(Cdda, TrackEndContinuesOrStops) {
    struct Case {
        const char *name;
        u8 mode;
        bool continues;
    };
    for (const Case c : {Case{"continues", 0x00, true}, Case{"auto-pause", 0x02, false}}) {
        SCOPED_TRACE(c.name);
        cdrom_init(raw_disc().c_str());
        doubles() = Doubles{};
        command_acked(0x0E, {c.mode});
        play(0x02);
        // Track 2 spans 680 - 380 = 300 sectors. Steps of 15 stay under the cap of 16, so none are
        // dropped and the last step ends exactly on the boundary.
        for (int i = 0; i < 300; i += 15) step(15 * kSector);
        EXPECT_EQ(cd.cdda_lba, 680);
        EXPECT_EQ(cd.cdda_playing, c.continues ? 1 : 0);
        EXPECT_EQ(cd.cdda_track, c.continues ? 3 : 0);
        EXPECT_EQ(flag(), c.continues ? 0 : 4);
        EXPECT_EQ(cd.stat_reg & 0x80, c.continues ? 0x80 : 0);
    }
}

TEST_F(Cdda, TheLastTrackEndsAtTheEndOfTheDisc) {
    const u32 end = iso_cdda_sector_count(cd.iso_handle);
    ASSERT_EQ(end, 930u);
    play(0x03);
    // Play by number skips the 150-sector pregap: 680 + 150 = 830, which leaves 100 sectors to the
    // end of the disc.
    ASSERT_EQ(cd.cdda_lba, 830);
    for (int i = 0; i < 99; ++i) step(kSector);
    EXPECT_EQ(cd.cdda_playing, 1);
    EXPECT_EQ(flag(), 0);
    step(kSector);
    EXPECT_EQ(cd.cdda_playing, 0);
    EXPECT_EQ(static_cast<u32>(cd.cdda_lba), end);
    EXPECT_EQ(flag(), 4);
    // The motor still turns, but the play bit is gone.
    EXPECT_EQ(response(), std::vector<u8>{0x02});
    EXPECT_EQ(doubles().cd_pushes.size(), 100u);
    step(10 * kSector);
    EXPECT_EQ(doubles().cd_pushes.size(), 100u);
}

}  // namespace
}  // namespace cdtest
