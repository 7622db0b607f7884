// The title's media encoders against the runtime's own decoders: SPU ADPCM played by an SPU
// voice, XA-ADPCM sectors through the CD-ROM's XA decoder, and an MDEC frame decoded by the
// MDEC model, each close to its source.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cdrom/cdrom_internal.h"
#include "devices/mdec/mdec.h"
#include "devices/spu/spu_fixture.h"
#include "disc/disc_builder.h"
#include "media_encode.h"
#include "title_media.h"
#include "tone_fit.h"

namespace {

// What the XA decoder pushed into the SPU's CD input.
std::vector<s16> s_cd_pushed;

}  // namespace

// Named for the linker's wrap option, so the XA decoder's calls land here and no sample goes on to
// the SPU. The count is in stereo frames, hence two samples for each.
extern "C" void __wrap_spu_cd_audio_push(const s16 *frames, int count) {
    s_cd_pushed.insert(s_cd_pushed.end(), frames, frames + 2 * count);
}
// Empty, so a reset drops nothing already gathered; the XA test clears the vector itself before
// each case.
extern "C" void __wrap_spu_cd_audio_reset(void) {}

namespace {

using namespace spu_test;

class TitleMediaEncoders : public SpuTest {};

// Played once (the voice ends at the last block) and looped from a block in its middle (the
// voice goes on past the end).
TEST_F(TitleMediaEncoders, SpuAdpcmOfAOneKilohertzSinePlaysBackAboveThirtyDb) {
    std::vector<s16> sine(22050);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<s16>(std::lround(20000 * std::sin(2 * M_PI * 1000 * i / 44100.0)));
    // 1400 is 28 * 50, the first sample of block 50, because a loop can only start on a block
    // boundary.
    for (const long loop : {-1L, 1400L}) {
        SCOPED_TRACE(loop);
        SetUp();
        const std::vector<u8> adpcm = qmmedia::spu_adpcm_encode(sine.data(), sine.size(), loop);
        // Each 16-byte block holds 28 samples and a partial one is padded: 22,050 samples need 788
        // blocks, 12,608 bytes.
        ASSERT_EQ(adpcm.size(), 16 * ((sine.size() + 27) / 28));
        // A block's second byte holds its flags: 1 ends, 2 repeats, 4 marks the loop's start. Size
        // minus 15 is that byte in the last block.
        EXPECT_EQ(adpcm[adpcm.size() - 15] & 3, loop < 0 ? 1 : 3) << "the last block: end, and repeat when looped";
        EXPECT_EQ(adpcm[16 * 50 + 1] & 4, loop < 0 ? 0 : 4) << "the loop's start";

        constexpr u32 kAddr = 0x1000;
        // The transfer address register counts in units of 8 bytes, so 0x1000 is written as 0x200.
        reg(0x1DA6, kAddr / 8);
        for (size_t i = 0; i < adpcm.size(); i += 2) reg(0x1DA8, adpcm[i] | adpcm[i + 1] << 8);
        reg(0x1DAA, kEnable | 0x4000);
        reg(0x1D80, 0x3FFF);
        reg(0x1D82, 0x3FFF);
        // Pitch 0x1000 plays one source sample for each output sample, so the sine stays at 1000
        // Hz for the fit.
        setup_voice(0, kAddr, 0x1000, 0x3FFF, 0x3FFF);
        key_on(1);
        std::vector<s16> out;
        // 20 * 1024 is 20,480 frames, short of the 22,050 encoded, so neither pass reaches its
        // last block while it is measured.
        for (int chunk = 0; chunk < 20; ++chunk) {
            run_samples(1024);
            const auto got = pop_all();
            out.insert(out.end(), got.begin(), got.end());
        }
        ASSERT_GE(out.size(), 2 * 20000u);
        // From past the envelope's attack to well before the end.
        const double snr = qmtest::tone_snr_db(out.data() + 2 * 100, 19000, 2, 44100, {1000});
        std::printf("SPU ADPCM 1 kHz: %.1f dB\n", snr);
        EXPECT_GE(snr, 30.0);
        SpuVoiceState st;
        // 20,480 + 3,000 passes sample 22,050, so by now the voice has met the end flag and has
        // either stopped or jumped back.
        run_samples(3000);
        spu_get_voice_state(0, &st);
        EXPECT_EQ(st.active, loop < 0 ? 0u : 1u) << "the voice stops at the end flag unless it loops";
    }
}

// 37,800 Hz stereo (the title's music) and 18,900 Hz mono, each a chord per channel.
TEST_F(TitleMediaEncoders, XaMusicDecodesAboveTwentyFiveDb) {
    using cdrom_detail::cd;
    struct Case {
        const char *what;
        bool stereo, half_rate;
        // A sector holds 4,032 samples: 2,016 stereo frames at 37,800 Hz become 2,352, and 4,032
        // mono ones at 18,900 Hz become 9,408.
        u32 out_frames;  // a sector's frames at 44,100 Hz
    };
    for (const Case c : {Case{"37.8 kHz stereo", true, false, 2352}, Case{"18.9 kHz mono", false, true, 9408}}) {
        SCOPED_TRACE(c.what);
        cd.mode_reg = 0;
        // Each side goes straight to its own output and the cross paths are silent; otherwise one
        // side's chord would count as noise in the other's fit.
        cd.cd_decode_vol[0] = cd.cd_decode_vol[3] = 0x80;
        cd.cd_decode_vol[1] = cd.cd_decode_vol[2] = 0;
        cdrom_detail::xa_reset_decoder();
        s_cd_pushed.clear();

        std::vector<s16> pcm = qmmedia::title_music(1.0);
        if (!c.stereo) {  // the left side's chord, at half the rate
            pcm.assign(18900, 0);
            for (size_t i = 0; i < pcm.size(); ++i) {
                double v = 0;
                for (const double hz : qmmedia::kMusicLeftHz) v += std::sin(2 * M_PI * hz * i / 18900.0);
                pcm[i] = static_cast<s16>(std::lround(5000 * v));
            }
        }
        // One encoder serves all of a case's sectors, since ADPCM prediction carries on from one
        // sector to the next, as it does in the decoder.
        qmmedia::XaEncoder enc;
        enc.stereo = c.stereo;
        const size_t per = qmmedia::xa_sector_frames(c.stereo), frames = c.stereo ? pcm.size() / 2 : pcm.size();
        const qmdisc::XaSubheader sub{1, 0, qmdisc::submode::kAudio | qmdisc::submode::kRealTime,
                                      qmmedia::xa_coding(c.stereo, c.half_rate)};
        u32 sectors = 0;
        // The last sector is usually short of input but is still a full payload: 18,900 mono
        // samples fill four sectors and leave 2,772 for a fifth.
        for (size_t at = 0; at < frames; at += per, ++sectors) {
            const std::vector<u8> payload =
                qmmedia::xa_encode_sector(enc, pcm.data() + (c.stereo ? 2 : 1) * at, frames - at);
            ASSERT_EQ(payload.size(), qmmedia::kXaPayloadBytes);
            std::vector<u8> raw(qmdisc::kRawSector);
            qmdisc::frame_mode2_form2(500 + sectors, sub, payload.data(), raw.data());
            ASSERT_EQ(cdrom_detail::xa_decode_sector(raw.data(), 500 + sectors, sub.file, sub.channel, sub.submode,
                                                     sub.coding),
                      1);
        }
        ASSERT_EQ(s_cd_pushed.size(), 2u * c.out_frames * sectors);
        // Less than the 44,100 frames that one second gives, so the padded tail of the last sector
        // stays out of the fit.
        const size_t n = 40000;
        const double left = qmtest::tone_snr_db(s_cd_pushed.data(), n, 2, 44100,
                                                {std::begin(qmmedia::kMusicLeftHz), std::end(qmmedia::kMusicLeftHz)});
        // Mono sound comes out on both sides, so the right one is then held to the left chord.
        const std::vector<double> right_hz = c.stereo ? std::vector<double>(std::begin(qmmedia::kMusicRightHz),
                                                                             std::end(qmmedia::kMusicRightHz))
                                                      : std::vector<double>(std::begin(qmmedia::kMusicLeftHz),
                                                                            std::end(qmmedia::kMusicLeftHz));
        const double right = qmtest::tone_snr_db(s_cd_pushed.data() + 1, n, 2, 44100, right_hz);
        std::printf("XA %s: left %.1f dB, right %.1f dB\n", c.what, left, right);
        EXPECT_GE(left, 25.0);
        EXPECT_GE(right, 25.0);
    }
}

// The command and its parameters go to the same register. The word count coded in the command must
// match n, or the MDEC would take later words for the wrong thing.
void mdec_command(u32 word, const u32 *data, size_t n) {
    mdec_write(0x1F801820u, word);
    for (size_t i = 0; i < n; ++i) mdec_write(0x1F801820u, data[i]);
}

TEST_F(TitleMediaEncoders, MdecMovieFrameAtTheTitlesQualityDecodesAboveThirtyDb) {
    using namespace qmmedia;
    mdec_init();
    u32 tables[32];
    const u8 *q = mdec_quant_table();
    // The 64 quantiser bytes are packed four to a word, lowest first, and sent twice: once for
    // luma and once for chroma, which bit 0 of the command announces.
    for (u32 i = 0; i < 16; ++i) tables[i] = tables[16 + i] = q[4 * i] | q[4 * i + 1] << 8 | q[4 * i + 2] << 16 | static_cast<u32>(q[4 * i + 3]) << 24;
    mdec_command(0x40000001u, tables, 32);
    const s16 *idct = mdec_idct_table();
    // The cast to u16 comes first because a negative coefficient would otherwise sign-extend over
    // the upper halfword.
    for (u32 i = 0; i < 32; ++i) tables[i] = static_cast<u16>(idct[2 * i]) | static_cast<u32>(static_cast<u16>(idct[2 * i + 1])) << 16;
    mdec_command(0x60000000u, tables, 32);

    for (const u32 n : {0u, kMovieFrames - 1}) {
        SCOPED_TRACE(n);
        const std::vector<u8> src = title_movie_frame(n);
        const std::vector<u16> stream = mdec_encode_frame(src.data(), kMovieW, kMovieH, kMovieQuant);
        // The MDEC takes whole words, so an odd halfword count would lose the last one in the
        // packing below.
        ASSERT_EQ(stream.size() % 2, 0u);
        std::vector<u32> words(stream.size() / 2);
        for (size_t i = 0; i < words.size(); ++i) words[i] = stream[2 * i] | static_cast<u32>(stream[2 * i + 1]) << 16;
        // Decode to 24-bit pixels, 768 bytes a macroblock.
        mdec_command(0x30000000u | static_cast<u32>(words.size()), words.data(), words.size());
        const u32 blocks = (kMovieW / 16) * (kMovieH / 16);
        // 16 * 16 pixels of 3 bytes are 768 bytes, or 192 words.
        std::vector<u32> out(blocks * 192);
        ASSERT_EQ(mdec_dma_read_words(out.data(), static_cast<u32>(out.size())), out.size());
        const u8 *bytes = reinterpret_cast<const u8 *>(out.data());
        double se = 0;
        for (u32 i = 0; i < blocks; ++i) {
            u32 x0 = 0, y0 = 0;
            // The output holds whole macroblocks one after another, not picture rows, so each
            // index must be turned into its place in the source.
            mdec_macroblock_origin(i, kMovieH, x0, y0);
            for (u32 y = 0; y < 16; ++y)
                for (u32 x = 0; x < 16; ++x)
                    for (u32 c = 0; c < 3; ++c) {
                        // A macroblock row is 48 bytes: block 1, y 2, x 3, c 1 is byte 768 + 96 +
                        // 9 + 1 = 874.
                        const double d = static_cast<double>(bytes[768 * i + 48 * y + 3 * x + c]) -
                                         src[3 * ((y0 + y) * kMovieW + x0 + x) + c];
                        se += d * d;
                    }
        }
        // The squared error is averaged over every colour byte; 30 dB corresponds to a mean of
        // about 65, or roughly 8 levels a byte.
        const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (3.0 * kMovieW * kMovieH)));
        std::printf("MDEC frame %u: %.1f dB in %zu halfwords\n", n, psnr, stream.size());
        EXPECT_GE(psnr, 30.0);
    }
}

}  // namespace
