// Mixer: lazy catch-up in whole samples, batches, the output gate, the output ring, the SPU
// enable bit, and the clamp before the main volume.
#include "spu_fixture.h"

namespace spu_test {
namespace {

// CD input routed to the dry mix at volume 0x7FFF, main volume level 0x7FFE.
void cd_to_output() {
    reg(0x1DAA, kEnable | kCdOn);
    reg(0x1DB0, 0x7FFF);
    reg(0x1DB2, 0x7FFF);
    reg(0x1D80, 0x3FFF);
    reg(0x1D82, 0x3FFF);
}
s16 cd_out(s32 x) { return static_cast<s16>((clamp16((x * 0x7FFF) >> 15) * 0x7FFE) >> 15); }

std::vector<s16> ramp(u32 n, s32 first, s32 step) {
    std::vector<s16> f(2 * n);
    for (u32 k = 0; k < n; ++k) {
        f[2 * k] = static_cast<s16>(first + step * static_cast<s32>(k));
        f[2 * k + 1] = 0;
    }
    return f;
}

int s_gate_calls = 0;
int s_gate_answer = 0;
int test_gate() {
    ++s_gate_calls;
    return s_gate_answer;
}

TEST_F(SpuTest, CatchUpProducesWholeSamplesFromTheAnchor) {
    reg(0x1DAA, kEnable);
    psx_cycle_count = 1000 + 767;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 0u);
    psx_cycle_count = 1000 + 1536;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 2u);
    psx_cycle_count = 1000 + 1536 + 767;  // the clock stands exactly at anchor + 1536
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 2u);
    psx_cycle_count += 1;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 3u);
    // A clock moved back re-anchors without producing anything.
    psx_cycle_count = 500;
    spu_catch_up();
    psx_cycle_count = 500 + 767;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 3u);
    psx_cycle_count = 500 + 768;
    spu_catch_up();
    EXPECT_EQ(spu_output_available(), 4u);
}

TEST_F(SpuTest, OwedSamplesAreMixedInBatchesOf2048) {
    cd_to_output();
    spu_set_output_gate(test_gate);
    s_gate_calls = 0;
    s_gate_answer = 0;
    const auto in = ramp(5000, 5000, -1);  // falling, so each batch's peak is its first frame
    spu_cd_audio_push(in.data(), 5000);
    run_samples(5000);
    EXPECT_EQ(s_gate_calls, 1) << "the gate is asked once per catch-up, not per batch";
    const auto out = pop_all();
    ASSERT_EQ(out.size(), 10000u);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.render_frames, 5000u);
    EXPECT_EQ(info.peak, static_cast<u32>(cd_out(5000)));
    EXPECT_EQ(info.last_peak, static_cast<u32>(cd_out(5000 - 4096))) << "last batch: frames 4096-4999";
    for (u32 k = 0; k < 5000; ++k) ASSERT_EQ(out[2 * k], cd_out(5000 - static_cast<s32>(k))) << k;
}

// With the gate closed every part of the SPU advances as with it open; only the ring stays
// empty.
TEST_F(SpuTest, ClosedGateAdvancesEverythingButQueuesNothing) {
    auto scene = [](int gate_answer) {
        spu_init();
        spu_catch_up();
        s_gate_answer = gate_answer;
        spu_set_output_gate(test_gate);
        upload(0x1000, {make_block(0x00, 0x04, nibbles(1)), make_block(0x13, 0x03, nibbles(2))});
        cd_to_output();
        reg(0x1DAA, kEnable | kCdOn | kRevWrite);
        reg(0x1DA2, 0xF000);
        reg(0x1D84, 0x4000);
        reg(0x1DC0 + 2 * 30, 0x4000);  // vLIN
        reg(0x1D98, 1);                 // voice 0 into the reverb
        setup_voice(0, 0x1000, 0x0E00, 0x3FFF, 0x3FFF);
        key_on(1);
        const auto in = ramp(1000, -3000, 7);
        spu_cd_audio_push(in.data(), 1000);
        run_samples(3000);
        std::vector<u8> block(spu_snapshot_bytes());
        spu_snapshot_write(block.data());
        SpuDebugInfo info;
        spu_debug_info(&info);
        std::vector<u8> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
        return std::make_tuple(block, ram, info, spu_output_available());
    };
    const auto [b_open, ram_open, info_open, avail_open] = scene(0);
    const auto [b_shut, ram_shut, info_shut, avail_shut] = scene(1);
    EXPECT_EQ(avail_open, 3000u);
    EXPECT_EQ(avail_shut, 0u);
    EXPECT_EQ(b_open, b_shut);
    EXPECT_TRUE(ram_open == ram_shut);
    EXPECT_EQ(info_open.render_frames, info_shut.render_frames);
    EXPECT_EQ(info_open.nonzero_frames, info_shut.nonzero_frames);
    EXPECT_EQ(info_open.peak, info_shut.peak);
    EXPECT_GT(info_open.nonzero_frames, 0u);
}

TEST_F(SpuTest, FullRingDropsItsOldestFrame) {
    cd_to_output();
    const auto in = ramp(16385, 1, 1);
    spu_cd_audio_push(in.data(), 16385);
    const u64 drops = spu_output_overflow_drops();
    run_samples(16385);
    EXPECT_EQ(spu_output_available(), 16384u);
    EXPECT_EQ(spu_output_overflow_drops(), drops + 1);
    const auto out = pop_all();
    ASSERT_EQ(out.size(), 2u * 16384u);
    EXPECT_EQ(out[0], cd_out(2)) << "frame 0 (input 1) was dropped";
    EXPECT_EQ(out[2 * 16383], cd_out(16385));
    // Drop and flush.
    run_samples(10);
    spu_output_drop(4);
    EXPECT_EQ(spu_output_available(), 6u);
    spu_output_flush();
    EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(SpuTest, DisabledSpuOutputsSilenceAndLeavesCdQueued) {
    reg(0x1DAA, kCdOn);  // bit 15 clear
    reg(0x1DB0, 0x7FFF);
    reg(0x1D80, 0x3FFF);
    const auto in = ramp(1000, 1000, 1);
    spu_cd_audio_push(in.data(), 1000);
    run_samples(500);
    const auto out = pop_all();
    ASSERT_EQ(out.size(), 1000u);
    for (s16 s : out) ASSERT_EQ(s, 0);
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames, 1000u);
    EXPECT_EQ(info.nonzero_frames, 0u);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 0u) << "capture does not advance either";
}

// The dry sum is limited to 16 bits before the main volume applies, and the product is
// capped at 0x7FFF.
TEST_F(SpuTest, DrySumIsClampedBeforeMainVolume) {
    struct Case {
        u8 nibble;     // constant block: 7 gives +0x7000, 8 gives -0x8000
        u16 main_reg;  // 0x3FFF: level 0x7FFE; 0x4000: level -0x8000
        s16 want;
    };
    const Case cases[] = {{7, 0x3FFF, 0x7FFD}, {8, 0x4000, 0x7FFF}, {8, 0x3FFF, -0x7FFE}};
    for (const Case &c : cases) {
        spu_init();
        spu_catch_up();
        upload(0x1000, {make_block(0x00, 0x07, constant_nibbles(c.nibble))});  // loops on itself
        reg(0x1DAA, kEnable);
        reg(0x1D80, c.main_reg);
        for (u32 v = 0; v < 2; ++v) setup_voice(v, 0x1000, 0x1000, 0x3FFF, 0x3FFF);
        key_on(3);
        run_samples(60);
        const auto out = pop_all();
        ASSERT_EQ(out.size(), 120u);
        for (u32 k = 20; k < 60; ++k) ASSERT_EQ(out[2 * k], c.want) << "nibble " << int(c.nibble) << " sample " << k;
    }
}

TEST_F(SpuTest, EventRingReturnsOnlyWhatWasLogged) {
    key_on(0x5);
    SpuEventRecord rec[8];
    ASSERT_EQ(spu_event_get(rec, 8), 2u);
    EXPECT_EQ(rec[0].seq, 0u);
    EXPECT_EQ(rec[0].kind, SPU_EV_KEYON);
    EXPECT_EQ(rec[1].v, 2);
    EXPECT_EQ(spu_event_get(rec, 1), 1u);
    EXPECT_EQ(rec[0].v, 2) << "the newest record";
    EXPECT_EQ(spu_event_get(nullptr, 8), 0u);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(spu_event_get(rec, 8), 0u);
}

}  // namespace
}  // namespace spu_test
