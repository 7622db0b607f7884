// XA-ADPCM: exact decoding of hand-built sectors, the stream's channel histories, resampling
// lengths, the volume matrix, and how audio sectors meet the data stream, the filter and the
// end of file.
#include <functional>

#include "controller_fixture.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;
using qmdisc::XaSubheader;
namespace sm = qmdisc::submode;

constexpr u8 kStereo = 0x01, kRate18900 = 0x04;

struct XaSector {
    XaSubheader sub{1, 0, sm::kAudio | sm::kRealTime, kStereo};
    std::function<u8(int, int)> param = [](int, int) { return u8{0}; };
    std::function<u8(int, int, int)> nibble = [](int, int, int) { return u8{0}; };
};

std::vector<u8> frame(const XaSector &s, u32 lba = 300) {
    std::vector<u8> raw(qmdisc::kRawSector);
    const auto payload = qmdisc::xa_adpcm_payload(s.param, s.nibble);
    qmdisc::frame_mode2_form2(lba, s.sub, payload.data(), raw.data());
    return raw;
}

int decode(const XaSector &s, u32 lba = 300) {
    const auto raw = frame(s, lba);
    return cdrom_detail::xa_decode_sector(raw.data(), static_cast<s32>(lba), s.sub.file, s.sub.channel, s.sub.submode,
                                          s.sub.coding);
}

s32 sext(u8 n) { return n >= 8 ? n - 16 : n; }

// Frame j of the last push: left and right.
std::pair<s16, s16> pushed(size_t j) {
    const auto &d = doubles();
    const size_t base = d.cd_audio.size() - 2 * static_cast<size_t>(d.cd_pushes.back());
    return {d.cd_audio[base + 2 * j], d.cd_audio[base + 2 * j + 1]};
}

class Xa : public Controller {
protected:
    void SetUp() override {
        Controller::SetUp();
        command_acked(0x0E, {0x40});
    }
};

TEST_F(Xa, FilterZeroDecodesToTheShiftedNibbles) {
    // Every unit its own shift (13 and up mean no shift at all); nibbles differ per sample.
    const auto param = [](int g, int u) { return static_cast<u8>((g + 3 * u) % 16); };
    const auto nibble = [](int g, int u, int s) { return static_cast<u8>((g * 5 + u * 3 + s) & 0x0F); };
    const auto expected = [&](int g, int u, int s) {
        const int shift = 12 - (param(g, u) & 0x0F);
        return static_cast<s16>(sext(nibble(g, u, s)) * (1 << (shift < 0 ? 0 : shift)));
    };
    struct Case {
        const char *name;
        u8 coding;
        int source_step;  // 37,800 Hz: every 7th output is source frame 6k exactly; 18,900: 3k
    };
    for (const Case c : {Case{"mono", 0x00, 6}, Case{"stereo", kStereo, 6}, Case{"mono 18.9", kRate18900, 3}}) {
        SCOPED_TRACE(c.name);
        cdrom_detail::xa_reset_decoder();
        XaSector s;
        s.sub.coding = c.coding;
        s.param = param;
        s.nibble = nibble;
        ASSERT_EQ(decode(s), 1);
        const bool stereo = c.coding & kStereo;
        const int frames = stereo ? 2016 : 4032;
        for (int k = 0; k * c.source_step < frames; ++k) {
            const int f = k * c.source_step;
            s16 left = 0, right = 0;
            if (stereo) {
                const int g = f / 112, col = (f % 112) / 28, smp = f % 28;
                left = expected(g, 2 * col, smp);
                right = expected(g, 2 * col + 1, smp);
            } else {
                left = right = expected(f / 224, (f % 224) / 28, f % 28);
            }
            const auto out = pushed(static_cast<size_t>(7 * k));
            ASSERT_EQ(out.first, left) << "frame " << f;
            ASSERT_EQ(out.second, right) << "frame " << f;
        }
    }
    // Between source frames the output interpolates, truncating toward zero.
    const s32 s0 = expected(0, 0, 0), s1 = expected(0, 0, 1);
    EXPECT_EQ(pushed(1).first, static_cast<s16>(s0 + ((s1 - s0) * 18900) / 44100));
}

TEST_F(Xa, PredictionFiltersMatchTheHandTable) {
    // The last unit of the last group holds nibble n at sample 25 and zeros after it; the
    // histories end on the two samples after the impulse.
    struct Case {
        u8 filter;
        u8 nibble;
        s32 first_after;
        s32 second_after;
    };
    const Case cases[] = {
        {1, 1, 3840, 3600},   {2, 1, 7360, 9897},     {3, 1, 6272, 6084},
        {1, 15, -3840, -3600}, {2, 15, -7360, -9897}, {3, 15, -6272, -6084},
        {2, 7, 32767, 32767}, {3, 7, 32767, 25534},  // saturation feeds the next prediction
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << int(c.filter) << " nibble " << int(c.nibble));
        cdrom_detail::xa_reset_decoder();
        XaSector s;
        s.sub.coding = 0x00;  // mono: unit 7 of group 17 is decoded last
        s.param = [&](int g, int u) { return static_cast<u8>(g == 17 && u == 7 ? c.filter << 4 : 0); };
        s.nibble = [&](int g, int u, int smp) { return static_cast<u8>(g == 17 && u == 7 && smp == 25 ? c.nibble : 0); };
        ASSERT_EQ(decode(s), 1);
        EXPECT_EQ(cd.xa_hist_l[1], c.first_after);
        EXPECT_EQ(cd.xa_hist_l[0], c.second_after);
        EXPECT_EQ(cd.xa_hist_r[0], c.second_after);
    }
}

TEST_F(Xa, HistoriesCarryWithinAStreamAndResetAcrossChannels) {
    XaSector loud;
    loud.param = [](int, int) { return u8{0x1C}; };  // filter 1, no shift
    loud.nibble = [](int, int, int) { return u8{7}; };
    XaSector quiet = loud;
    quiet.nibble = [](int, int, int) { return u8{0}; };
    XaSector other = quiet;
    other.sub.channel = 1;

    cdrom_detail::xa_reset_decoder();
    ASSERT_EQ(decode(loud), 1);
    ASSERT_EQ(decode(quiet), 1);
    // The same stream: the first frame is predicted from the previous sector's histories.
    EXPECT_NE(pushed(0).first, 0);
    EXPECT_NE(pushed(0).second, 0);
    ASSERT_EQ(decode(other), 1);
    for (size_t j = 0; j < 2352; ++j) ASSERT_EQ(pushed(j), (std::pair<s16, s16>{0, 0})) << j;
    EXPECT_EQ(cd.xa_stream_channel, 1);
}

TEST_F(Xa, OutputLengthFollowsChannelsAndRate) {
    struct Case {
        u8 coding;
        int frames;
    };
    for (const Case c : {Case{0x00, 4704}, Case{kRate18900, 9408}, Case{kStereo, 2352}, Case{kStereo | kRate18900, 4704}}) {
        SCOPED_TRACE(static_cast<int>(c.coding));
        XaSector s;
        s.sub.coding = c.coding;
        ASSERT_EQ(decode(s), 1);
        EXPECT_EQ(doubles().cd_pushes.back(), c.frames);
    }
}

TEST_F(Xa, VolumeMatrixShiftsEachProductArithmetically) {
    struct Case {
        u8 vol[4];  // left-to-left, left-to-right, right-to-left, right-to-right
        u8 left_nibble, right_nibble;
        s16 left, right;
    };
    const Case cases[] = {
        {{0x80, 0x00, 0x00, 0x80}, 0x0F, 0x06, -1, 6},       // unity: unchanged
        {{0x40, 0x40, 0x40, 0x40}, 0x0F, 0x06, 2, 2},        // -1/2 rounds down to -1, 6/2 = 3
        {{0x40, 0x40, 0x40, 0x40}, 0x0F, 0x01, -1, -1},      // each half on its own: -1 + 0
        {{0x00, 0x80, 0x80, 0x00}, 0x0F, 0x06, 6, -1},       // swapped
        {{0x80, 0x80, 0x80, 0x80}, 0x07, 0x07, 32767, 32767},  // 28,672 twice saturates
    };
    for (const Case &c : cases) {
        write(2, 2, c.vol[0]);
        write(3, 2, c.vol[1]);
        write(2, 3, c.vol[2]);
        write(1, 3, c.vol[3]);
        write(3, 3, 0x20);
        XaSector s;
        const bool big = c.left_nibble == 0x07;
        s.param = [big](int, int) { return static_cast<u8>(big ? 0 : 12); };
        s.nibble = [&](int, int u, int) { return (u & 1) ? c.right_nibble : c.left_nibble; };
        cdrom_detail::xa_reset_decoder();
        ASSERT_EQ(decode(s), 1);
        EXPECT_EQ(pushed(100), (std::pair<s16, s16>{c.left, c.right}));
    }
}

TEST_F(Xa, SilentRunsOfSixtyFourFramesAreReported) {
    // Mono, filter 0: frame k is silent for k in 100..163 (64 frames) and 200..262 (63).
    XaSector s;
    s.sub.coding = 0x00;
    s.param = [](int, int) { return u8{12}; };
    s.nibble = [](int g, int u, int smp) {
        const int k = g * 224 + u * 28 + smp;
        return static_cast<u8>((k >= 100 && k < 164) || (k >= 200 && k < 263) ? 0 : 1);
    };
    ASSERT_EQ(decode(s, 321), 1);
    std::vector<AudioEvent> decoded, resampled;
    for (const AudioEvent &e : doubles().audio_events) {
        ASSERT_EQ(e.kind, 9u);
        EXPECT_EQ(e.value, 321);
        (e.extra & 0x10000000u ? resampled : decoded).push_back(e);
    }
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].extra, 64u + (100u << 14));
    // At 44,100 Hz both runs are longer than 64 frames.
    EXPECT_EQ(resampled.size(), 2u);

    doubles().audio_events.clear();
    XaSector silent;
    silent.sub.coding = 0x00;
    ASSERT_EQ(decode(silent, 322), 1);
    ASSERT_EQ(doubles().audio_events.size(), 2u);
    EXPECT_EQ(doubles().audio_events[0].extra, 4032u);
    EXPECT_EQ(doubles().audio_events[1].extra, 0x10000000u + 4704u);
}

// The three-track disc's XA sectors (LBA 200-209): stereo 37.8 kHz of file 1 channel 0 up to
// the end of file at 207, an 8-bit sector at 208, a mono 18.9 kHz sector of channel 1 at 209.
TEST_F(Controller, AudioSectorsAgainstTheDataStreamAndTheFilter) {
    struct Case {
        const char *name;
        u8 mode;
        const char *delivered;  // per LBA 200..209
        const char *decoded;
        std::vector<int> pushes;
    };
    const Case cases[] = {
        {"plain", 0x80, "1111111111", "0000000000", {}},
        {"filter only", 0x88, "0000000000", "0000000000", {}},
        {"adpcm", 0xC0, "0000000010", "1111111101", {2352, 2352, 2352, 2352, 2352, 2352, 2352, 2352, 9408}},
        {"adpcm filtered", 0xC8, "0000000000", "1111111100", {2352, 2352, 2352, 2352, 2352, 2352, 2352, 2352}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_init(raw_disc().c_str());
        doubles() = Doubles{};
        command_acked(0x0D, {0x01, 0x00});
        command_acked(0x0E, {c.mode});
        command_acked(0x02, {0x00, 0x04, 0x50});  // LBA 200
        command_acked(0x06);
        const u64 start = now();
        // Acknowledge everything so that every sector takes the interrupt-free path.
        while (now() < start + 451584 + 9 * 225792 + 1000) {
            run(1000);
            if (flag()) ack();
        }
        const CdromSectorRecord *ring = nullptr;
        const u64 n = cdrom_debug_get_sector_history(&ring);
        ASSERT_GE(n, 10u);
        std::string delivered, decoded;
        for (u64 i = 0; i < 10; ++i) {
            EXPECT_EQ(ring[i].lba, static_cast<s32>(200 + i));
            delivered += ring[i].delivered ? '1' : '0';
            decoded += ring[i].xa_decoded ? '1' : '0';
        }
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(decoded, c.decoded);
        EXPECT_EQ(doubles().cd_pushes, c.pushes);
    }
}

TEST_F(Controller, AudioEndOfFileWithAutoPauseStopsTheReadAndSetsDataEnd) {
    command_acked(0x0E, {0xC2});
    command_acked(0x02, {0x00, 0x04, 0x50});
    command_acked(0x06);
    const u64 start = now();
    // Sector 207 (the end of file) is read 451,584 + 7 intervals after the command.
    const u64 eof_read = start + 451584 + 7 * 225792;
    run_to(eof_read - 1);
    EXPECT_EQ(cd.reading, 1);
    EXPECT_EQ(sets_of(4), 0u);
    run_to(eof_read);
    EXPECT_EQ(cd.reading, 0);
    EXPECT_EQ(cd.last_sector_lba, 207);
    EXPECT_EQ(set_cycle(4), eof_read);
    EXPECT_EQ(response(), std::vector<u8>{cd.stat_reg});
    ack();
    run(10 * 225792);
    EXPECT_EQ(cd.last_sector_lba, 207);  // nothing read after the stop
    EXPECT_EQ(sets_of(4), 1u);
}

}  // namespace
}  // namespace cdtest
