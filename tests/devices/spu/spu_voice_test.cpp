// Voices: ADPCM decoding, Gaussian interpolation, envelope, volumes, loop flags, key-on
// details, and the IRQ-address interrupt.
#include "spu_fixture.h"

namespace spu_test {
namespace {

// Three blocks: a plain one, a loop start, and a loop end with repeat back to the loop start.
std::vector<Block> looping_blocks() {
    return {make_block(0x00, 0x00, nibbles(1)), make_block(0x13, 0x04, nibbles(2)),
            make_block(0x4C, 0x03, nibbles(3))};
}

TEST(SpuTable, GaussianWeightsSumToUnity) {
    EXPECT_EQ(spu_gauss_table[0], -1);
    EXPECT_EQ(spu_gauss_table[511], 22963);
    // For every fraction the four taps weigh just under 1.0 (0x8000); one mistyped entry
    // would stand out.
    for (int i = 0; i < 256; ++i) {
        const int sum = spu_gauss_table[0xFF - i] + spu_gauss_table[0x1FF - i] + spu_gauss_table[0x100 + i] +
                        spu_gauss_table[i];
        EXPECT_GE(sum, 32639) << i;
        EXPECT_LE(sum, 32641) << i;
    }
    for (int i = 17; i < 512; ++i) EXPECT_GE(spu_gauss_table[i], spu_gauss_table[i - 1]) << i;
}

struct VoiceCase {
    u32 pitch;
    u64 samples;
    std::vector<int> order;  // blocks played
};

class SpuVoiceReference : public SpuTest, public ::testing::WithParamInterface<VoiceCase> {};

TEST_P(SpuVoiceReference, FramesMatchDecodeInterpolationEnvelopeAndVolumes) {
    const VoiceCase &c = GetParam();
    const auto blocks = looping_blocks();
    upload(0x1000, blocks);
    reg(0x1DAA, kEnable);
    reg(0x1D80, 0x3FFF);  // main left level 0x7FFE
    reg(0x1D82, 0x2000);  // main right level 0x4000
    setup_voice(0, 0x1000, c.pitch, 0x3FFF, 0x4000);  // right level -0x8000
    key_on(1);
    run_samples(c.samples);
    const auto frames = pop_all();
    ASSERT_EQ(frames.size(), 2 * c.samples);

    const auto voice = ref_voice(decode_stream(blocks, c.order), c.pitch, c.samples);
    for (u64 n = 0; n < c.samples; ++n) {
        const s32 dl = (0x7FFE * voice[n]) >> 15;
        const s32 dr = (-0x8000 * voice[n]) >> 15;
        const s32 l = (clamp16(dl) * 0x7FFE) >> 15;
        const s32 r = (clamp16(dr) * 0x4000) >> 15;
        ASSERT_EQ(frames[2 * n], l) << "sample " << n;
        ASSERT_EQ(frames[2 * n + 1], r) << "sample " << n;
    }
    // The loop end with repeat was met at least once at pitch 0x1000.
    if (c.order.size() > 3) {
        bool looped = false;
        for (const auto &e : events()) looped |= e.kind == SPU_EV_END_LOOP && e.addr == 0x1010;
        EXPECT_TRUE(looped);
    }
}

INSTANTIATE_TEST_SUITE_P(Pitches, SpuVoiceReference,
                         ::testing::Values(VoiceCase{0x1000, 100, {0, 1, 2, 1}},
                                           VoiceCase{0x0C80, 150, {0, 1, 2, 1, 2}},
                                           VoiceCase{0x0345, 120, {0, 1}}));

TEST_F(SpuTest, LoopEndWithoutRepeatStopsTheVoice) {
    upload(0x1000, {make_block(0x00, 0x01, nibbles(7))});
    reg(0x1DAA, kEnable);
    setup_voice(0, 0x1000, 0x1000, 0x3FFF, 0x3FFF);
    voice_reg(0, 7, 0x1000 / 8);
    key_on(1);
    run_samples(1);
    EXPECT_EQ(get(0x1D9C) & 1u, 1u) << "ENDX is set when the flagged block starts";
    run_samples(27);
    SpuVoiceState st;
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.active, 1u);
    run_samples(1);  // the next fetch meets the end flag
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.active, 0u) << "inactive after the END_STOP sample";
    int stops = 0;
    for (const auto &e : events())
        if (e.kind == SPU_EV_END_STOP) {
            ++stops;
            EXPECT_EQ(e.v, 0);
            EXPECT_EQ(e.addr, 0x1000u);
        }
    EXPECT_EQ(stops, 1);
    reg(0x1D9C, 0);  // writing ENDX changes nothing
    EXPECT_EQ(get(0x1D9C) & 1u, 1u);
    key_on(1);
    EXPECT_EQ(get(0x1D9C) & 1u, 0u) << "key-on clears the voice's ENDX bit";
}

TEST_F(SpuTest, RegisterAndVoiceEdgeCases) {
    // Volume levels from register values without sweep mode.
    voice_reg(0, 0, 0x4000);
    voice_reg(0, 1, 0x3FFF);
    EXPECT_EQ(static_cast<s16>(get(0x1E00)), -0x8000);
    EXPECT_EQ(get(0x1E02), 0x7FFEu);
    // A start register with bit 0 set starts at byte 0.
    voice_reg(1, 3, 0x0001);
    key_on(2);
    SpuVoiceState st;
    spu_get_voice_state(1, &st);
    EXPECT_EQ(st.cur_addr, 0u);
    // SPUSTAT mirrors SPUCNT bits 0-5, bit 5 again in bit 7.
    reg(0x1DAA, 0x0025);
    EXPECT_EQ(get(0x1DAE), 0x00A5u);
}

// Decoding: a shift above 12 decodes like 12, a filter above 4 like filter 0. The second
// block follows a first one that leaves filter history behind.
TEST_F(SpuTest, OutOfRangeShiftAndFilterDecodeAsTheirLimits) {
    const std::pair<u8, u8> cases[] = {{0x0D, 0x0C}, {0x0F, 0x0C}, {0x50, 0x00}, {0xF3, 0x03}, {0x5E, 0x0C}};
    auto play = [&](u8 header) {
        spu_init();
        spu_catch_up();
        upload(0x1000, {make_block(0x00, 0x00, nibbles(11)), make_block(header, 0x01, nibbles(12))});
        reg(0x1DAA, kEnable);
        reg(0x1D80, 0x3FFF);
        reg(0x1D82, 0x3FFF);
        setup_voice(0, 0x1000, 0x1000, 0x3FFF, 0x3FFF);
        key_on(1);
        run_samples(56);
        return pop_all();
    };
    for (const auto &[odd, limit] : cases) EXPECT_EQ(play(odd), play(limit)) << std::hex << int(odd);
    EXPECT_NE(play(0x10), play(0x00)) << "filter 1 must differ from 0 here, or the table proves nothing";
}

TEST_F(SpuTest, EnvelopeRatesThatNeverMove) {
    upload(0x1000, {make_block(0x00, 0x00, constant_nibbles(3))});  // no end flag: plays on through RAM
    reg(0x1DAA, kEnable);
    setup_voice(0, 0x1000, 0x1000, 0x3FFF, 0x3FFF);
    key_on(1);
    run_samples(40);
    EXPECT_EQ(get(0x1C0C), 0x7FF7u) << "sustain rate 127 holds the level";
    run_samples(2000);
    EXPECT_EQ(get(0x1C0C), 0x7FF7u);
    // Release at rate 124 (bits 0-4 = 31) never ends.
    voice_reg(0, 5, kAdsrHi | 0x1F);
    reg(0x1D8C, 1);
    run_samples(5000);
    SpuVoiceState st;
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.active, 1u);
    EXPECT_EQ(st.env_phase, 3);
    EXPECT_EQ(st.env, 0x7FF7);
}

// Pitch stepping: 0x4000 holds the position; a remainder of a whole sample at the block end
// is carried past the next fetch.
TEST_F(SpuTest, PitchStepping) {
    struct Case {
        u16 pitch;
        u64 samples;
        u8 idx;
        u16 phase;
    };
    const Case cases[] = {
        {0x4000, 50, 0, 0},       // frozen right after the first fetch
        {0x3000, 10, 28, 0x2000}, // 9 samples reach 27, the 10th leaves 28 with 0x2000 over
        {0x3000, 11, 5, 0},       // the carried 0x2000 plus 0x3000 moves 5 into the next block
        {0x0800, 3, 1, 0x800},
    };
    for (const Case &c : cases) {
        spu_init();
        spu_catch_up();
        upload(0x1000, {make_block(0x00, 0x00, nibbles(5)), make_block(0x00, 0x00, nibbles(6))});
        reg(0x1DAA, kEnable);
        setup_voice(0, 0x1000, c.pitch, 0x3FFF, 0x3FFF);
        key_on(1);
        run_samples(c.samples);
        SpuVoiceState st;
        spu_get_voice_state(0, &st);
        EXPECT_EQ(st.sample_idx, c.idx) << std::hex << c.pitch;
        EXPECT_EQ(st.phase, c.phase) << std::hex << c.pitch;
    }
}

TEST_F(SpuTest, VolumeSweepMovesTowardsItsLimit) {
    // Linear increase at rate 0 (step 7 << 11 every sample) from 0: reaches 0x7FFF and stays.
    upload(0x1000, {make_block(0x00, 0x02, constant_nibbles(0))});
    reg(0x1DAA, kEnable);
    setup_voice(0, 0x1000, 0x1000, 0x0000, 0x0000);
    key_on(1);
    voice_reg(0, 0, 0x8000);
    const u16 expect[] = {0x0000, 0x3800, 0x7000, 0x7FFF, 0x7FFF};
    for (u16 e : expect) {
        EXPECT_EQ(get(0x1C00), e);
        run_samples(1);
    }
    // Linear decrease at rate 0 (step -0x4000) in negative phase: the working level is the
    // negated stored level (0x8000, limited to 0x7FFF) and the result is stored negated.
    voice_reg(0, 1, 0x4000);                  // level -0x8000 (register * 2)
    voice_reg(0, 1, 0x8000 | 0x2000 | 0x1000);
    EXPECT_EQ(static_cast<s16>(get(0x1C02)), -0x8000);
    run_samples(1);
    EXPECT_EQ(static_cast<s16>(get(0x1C02)), -0x3FFF);
    run_samples(1);
    EXPECT_EQ(static_cast<s16>(get(0x1C02)), 0);
}

TEST_F(SpuTest, TransferAddressHitRaisesIrqOncePerArm) {
    reg(0x1DA4, 0x0123);
    reg(0x1DAA, kEnable | kIrqOn);
    reg(0x1DA6, 0x0123);
    EXPECT_TRUE(irq9());
    i_stat = 0;
    reg(0x1DA6, 0x0123);
    EXPECT_FALSE(irq9()) << "the flag holds until SPUCNT bit 6 is cleared";
    EXPECT_EQ(get(0x1DAE) & 0x40u, 0x40u);
    reg(0x1DAA, kEnable);
    EXPECT_EQ(get(0x1DAE) & 0x40u, 0u);
    EXPECT_FALSE(irq9());
    reg(0x1DAA, kEnable | kIrqOn);
    EXPECT_TRUE(irq9()) << "re-arming tests the transfer address at once";
    // Disabled: nothing.
    i_stat = 0;
    reg(0x1DAA, kEnable);
    reg(0x1DA6, 0x0123);
    EXPECT_FALSE(irq9());
    // A manual write that reaches the unit raises it too.
    reg(0x1DAA, kEnable | kIrqOn);
    i_stat = 0;
    reg(0x1DAA, kEnable);
    reg(0x1DA6, 0x0122);
    reg(0x1DAA, kEnable | kIrqOn);
    for (int i = 0; i < 3; ++i) reg(0x1DA8, 0);
    EXPECT_FALSE(irq9());
    reg(0x1DA8, 0);  // bytes 0x916-0x917 are still unit 0x122
    EXPECT_FALSE(irq9());
    reg(0x1DA8, 0);  // byte 0x918: unit 0x123
    EXPECT_TRUE(irq9());
}

TEST_F(SpuTest, IrqAddressInsideLoopingSampleRaisesAtItsBlockFetch) {
    upload(0x2000, {make_block(0x00, 0x04, nibbles(1)), make_block(0x00, 0x00, nibbles(2)),
                    make_block(0x00, 0x03, nibbles(3))});
    reg(0x1DA6, 0x100);  // transfer address far away
    reg(0x1DA4, 0x2018 / 8);
    reg(0x1DAA, kEnable | kIrqOn);
    setup_voice(0, 0x2000, 0x1000, 0x3FFF, 0x3FFF);
    key_on(1);
    run_samples(28);
    EXPECT_FALSE(irq9());
    run_samples(1);  // sample 28 fetches the block at 0x2010, covering 0x2018
    EXPECT_TRUE(irq9());
    // Acknowledged, it comes again when the loop fetches the block next time (84 later).
    i_stat = 0;
    reg(0x1DAA, kEnable);
    reg(0x1DAA, kEnable | kIrqOn);
    run_samples(83);
    EXPECT_FALSE(irq9());
    run_samples(1);
    EXPECT_TRUE(irq9());
    int irqs = 0;
    for (const auto &e : events())
        if (e.kind == SPU_EV_IRQ) {
            ++irqs;
            EXPECT_EQ(e.v, 0xFF);
            EXPECT_EQ(e.addr, 0x2018u);
        }
    EXPECT_EQ(irqs, 2);
}

TEST_F(SpuTest, IrqAddressInsideReverbBufferRaisesOnItsAccess) {
    // All reverb offsets 0: every access is at the current address (or 2 bytes before it),
    // which moves 2 bytes per step, one step per 2 samples.
    reg(0x1DA2, 0xE000);  // buffer 0x70000-0x7FFFF
    reg(0x1DA6, 0x100);
    reg(0x1DA4, (0x70000 + 0x100) / 8);
    reg(0x1DAA, kEnable | kIrqOn);  // no buffer writes: reads alone hit
    run_samples(257);  // steps 0..0x7F
    EXPECT_FALSE(irq9());
    run_samples(1);  // step 0x80 reads 0x70100
    EXPECT_TRUE(irq9());
    const auto e = events();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().kind, SPU_EV_IRQ);
    EXPECT_EQ(e.back().addr, 0x70100u);
}

TEST_F(SpuTest, DmaWordsLandLittleEndianAndWrapTheAddress) {
    reg(0x1DA6, 0x7FFF8 / 8);
    spu_dma_write(0x44332211u);
    spu_dma_write(0x88776655u);
    spu_dma_write(0xCCBBAA99u);  // wrapped to byte 0
    u8 tail[8], head[4];
    spu_ram_peek(0x7FFF8, tail, 8);
    spu_ram_peek(0, head, 4);
    const u8 want_tail[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const u8 want_head[4] = {0x99, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(std::memcmp(tail, want_tail, 8), 0);
    EXPECT_EQ(std::memcmp(head, want_head, 4), 0);
    reg(0x1DA6, 0x7FFF8 / 8);
    EXPECT_EQ(spu_dma_read(), 0x44332211u);
    EXPECT_EQ(spu_ram_peek(0x7FFFC, head, 100), 4u);
    EXPECT_EQ(spu_ram_peek(0x80000, head, 4), 0u);
}

}  // namespace
}  // namespace spu_test
