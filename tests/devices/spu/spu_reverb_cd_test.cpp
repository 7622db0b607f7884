// Reverb against an in-test model of the published network, and the CD audio input ring
// with its snapshot block and the capture buffers.
#include "spu_fixture.h"

namespace spu_test {
namespace {

// Reverb registers from 0x1F801DC0 in register order (dAPF1 ... vRIN). Offsets reach past
// the buffer end and some all-pass differences are negative, so wrapping is exercised.
constexpr u16 kRevRegs[32] = {
    0x0123, 0x00F1, 0x70F0, 0x4FA8, 0xB8D0, 0x3A40, 0xC4C0, 0x6000, 0x5C00, 0xAB00,  //
    0x1FF8, 0x1400, 0x1200, 0x1FE0, 0x0C80, 0x0B40, 0x1380, 0x0E00, 0x1C00, 0x1600,  //
    0x0A00, 0x0880, 0x0700, 0x0600, 0x1500, 0x1780, 0x0500, 0x0420, 0x0300, 0x0040,  //
    0x7000, 0x6800,
};
constexpr u16 kMBase = 0xE000;  // buffer 0x70000-0x7FFFF
// Left and right differ here and in the CD volumes below, so swapped channels would show up in the
// comparison.
constexpr s16 kVLOut = 0x6000, kVROut = 0x5800;
constexpr s16 kCdVolL = 0x6000, kCdVolR = 0x5000;

// The reverb as the published network describes it, at half rate, on a copy of sound RAM.
struct RefReverb {
    std::vector<u8> ram;
    u32 cur = kMBase * 8u;
    int phase = 0;
    s32 hold_l = 0, hold_r = 0, out_l = 0, out_r = 0;
    // Mirrors the control register's reverb write bit. When false, step() still reads the buffer
    // and moves cur, but wr() stores nothing.
    bool w = true;

    // Coefficients are signed, so 0xB8D0 reads as -0x4730; m() returns the same registers
    // unsigned, for use as buffer offsets.
    s32 g(int i) const { return static_cast<s16>(kRevRegs[i]); }
    s32 m(int i) const { return kRevRegs[i]; }
    // Byte address of a buffer position relative to cur: off counts units of 8 bytes, adj single
    // bytes. With cur at 0x70080, offset 0x1FF8 gives 0x80 + 0xFFC0 = 0x10040, which wraps to
    // 0x70040.
    u32 at(s32 off, s32 adj) const {
        const s64 base = kMBase * 8, size = 0x80000 - base;
        s64 x = (static_cast<s64>(cur) - base + static_cast<s64>(off) * 8 + adj) % size;
        // C++ remainders keep the sign of the dividend. With cur at 0x70000, mRA2 - dAPF2 is
        // -0xB1, or -0x588 bytes, which becomes 0xFA78 and so address 0x7FA78.
        if (x < 0) x += size;
        return static_cast<u32>(base + x) & 0x7FFFE;
    }
    s32 rd(s32 off, s32 adj = 0) const {
        const u32 a = at(off, adj);
        return static_cast<s16>(ram[a] | (ram[a + 1] << 8));
    }
    void wr(s32 off, s32 v) {
        if (!w) return;
        const u32 a = at(off, 0);
        ram[a] = static_cast<u8>(v);
        ram[a + 1] = static_cast<u8>(v >> 8);
    }
    // The 64-bit product is needed because callers pass unclamped sums. The shift rounds towards
    // minus infinity, and the result is not limited to 16 bits, so step() clamps where the network
    // does.
    static s32 mul(s64 a, s64 b) { return static_cast<s32>((a * b) >> 15); }

    void step(s16 lin, s16 rin) {
        // These names index kRevRegs, so their order must stay that of the register table.
        enum { dAPF1, dAPF2, vIIR, vC1, vC2, vC3, vC4, vWALL, vAPF1, vAPF2, mLS, mRS, mLC1, mRC1, mLC2, mRC2,
               dLS, dRS, mLD, mRD, mLC3, mRC3, mLC4, mRC4, dLD, dRD, mLA1, mRA1, mLA2, mRA2, vLIN, vRIN };
        const s32 l = mul(g(vLIN), lin), r = mul(g(vRIN), rin);
        // Each row holds the write offset, the reflection's read offset and the input channel (0
        // left, 1 right). The last two rows cross sides: mLD takes its reflection from dRD and mRD
        // from dLD.
        const int same_diff[4][3] = {{mLS, dLS, 0}, {mRS, dRS, 1}, {mLD, dRD, 0}, {mRD, dLD, 1}};
        for (const auto &sd : same_diff) {
            const s32 in = sd[2] ? r : l;
            // cur moves up 2 bytes per step, so the value written at this offset in the previous
            // step now lies 2 bytes lower.
            const s32 p = rd(m(sd[0]), -2), d = rd(m(sd[1]));
            wr(m(sd[0]), clamp16(p + mul(g(vIIR), in + mul(g(vWALL), d) - p)));
        }
        s32 L = mul(g(vC1), rd(m(mLC1))) + mul(g(vC2), rd(m(mLC2))) + mul(g(vC3), rd(m(mLC3))) + mul(g(vC4), rd(m(mLC4)));
        s32 R = mul(g(vC1), rd(m(mRC1))) + mul(g(vC2), rd(m(mRC2))) + mul(g(vC3), rd(m(mRC3))) + mul(g(vC4), rd(m(mRC4)));
        // The four-comb sum is left unclamped until the first all-pass has subtracted its delayed
        // value; clamping earlier would change loud results.
        L = clamp16(L - mul(g(vAPF1), rd(m(mLA1) - m(dAPF1))));
        wr(m(mLA1), L);
        // The delayed value is read again after the write, in the network's order, so a write that
        // lands on that address is seen here.
        const s32 t1 = rd(m(mLA1) - m(dAPF1));
        R = clamp16(R - mul(g(vAPF1), rd(m(mRA1) - m(dAPF1))));
        wr(m(mRA1), R);
        const s32 t2 = rd(m(mRA1) - m(dAPF1));
        // L on the right is the clamped value just written at mLA1, not the comb sum.
        L = clamp16(mul(g(vAPF1), L) + t1 - mul(g(vAPF2), rd(m(mLA2) - m(dAPF2))));
        wr(m(mLA2), L);
        const s32 t3 = rd(m(mLA2) - m(dAPF2));
        R = clamp16(mul(g(vAPF1), R) + t2 - mul(g(vAPF2), rd(m(mRA2) - m(dAPF2))));
        wr(m(mRA2), R);
        const s32 t4 = rd(m(mRA2) - m(dAPF2));
        out_l = mul(clamp16(t3 + mul(g(vAPF2), L)), kVLOut);
        out_r = mul(clamp16(t4 + mul(g(vAPF2), R)), kVROut);
        cur = (cur + 2) & 0x7FFFE;
        // Stepping on from 0x7FFFE masks to 0, which is below the base, so the position returns to
        // the buffer start.
        if (cur < kMBase * 8u) cur = kMBase * 8u;
    }
    // One output sample's reverb part from that sample's reverb input.
    void sample(s32 in_l, s32 in_r, s32 &o_l, s32 &o_r) {
        // The network runs on every second sample. This first half of a pair holds its input and
        // returns the previous step's output unchanged.
        if (phase == 0) {
            hold_l = in_l;
            hold_r = in_r;
            o_l = out_l;
            o_r = out_r;
            phase = 1;
            return;
        }
        // The old output must be saved before step() overwrites it: the second half of the pair
        // returns the mean of old and new, and feeds step() the mean of both inputs.
        const s32 old_l = out_l, old_r = out_r;
        step(clamp16((static_cast<s64>(in_l) + hold_l) >> 1), clamp16((static_cast<s64>(in_r) + hold_r) >> 1));
        o_l = (old_l + out_l) >> 1;
        o_r = (old_r + out_r) >> 1;
        phase = 0;
    }
};

// Interleaved left and right noise over the full 16-bit range. The fixed seed makes repeated calls
// return the same data.
std::vector<s16> cd_signal(u32 n) {
    std::vector<s16> f(2 * n);
    u32 seed = 99;
    for (u32 k = 0; k < 2 * n; ++k) {
        seed = seed * 1664525u + 1013904223u;
        f[k] = static_cast<s16>(static_cast<s32>(seed >> 16) - 0x8000);
    }
    return f;
}

void setup_reverb(u16 ctrl) {
    for (int i = 0; i < 32; ++i) reg(0x1DC0 + 2 * i, kRevRegs[i]);
    reg(0x1D84, static_cast<u16>(kVLOut));
    reg(0x1D86, static_cast<u16>(kVROut));
    reg(0x1DA2, kMBase);
    reg(0x1DB0, static_cast<u16>(kCdVolL));
    reg(0x1DB2, static_cast<u16>(kCdVolR));
    reg(0x1D80, 0x3FFF);
    reg(0x1D82, 0x3FFF);
    reg(0x1DAA, ctrl);
}

class SpuReverbReference : public SpuTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SpuReverbReference, ThousandStepsMatchTheModel) {
    const bool write = GetParam();
    // A known pattern in the buffer, so that reads matter from the first step.
    u8 *ram = spu_get_ram_ptr();
    u32 seed = 7;
    for (u32 a = kMBase * 8u; a < 0x80000; ++a) {
        seed = seed * 22695477u + 1u;
        ram[a] = static_cast<u8>(seed >> 24);
    }
    RefReverb ref;
    // The copy is taken after the pattern is written and before any sample is mixed, so model and
    // device start from identical memory.
    ref.ram.assign(ram, ram + 0x80000);
    ref.w = write;
    setup_reverb(kEnable | kCdOn | kCdRev | (write ? kRevWrite : 0));
    const u32 n = 2000;
    const auto in = cd_signal(n);
    spu_cd_audio_push(in.data(), static_cast<int>(n));
    run_samples(n);
    const auto out = pop_all();
    ASSERT_EQ(out.size(), 2u * n);

    for (u32 k = 0; k < n; ++k) {
        // CD audio is the sole source here, and the same scaled value serves as both dry signal
        // and reverb input.
        const s32 dry_l = (in[2 * k] * kCdVolL) >> 15, dry_r = (in[2 * k + 1] * kCdVolR) >> 15;
        s32 rl, rr;
        ref.sample(dry_l, dry_r, rl, rr);
        // The sum is clamped before the main volume: 0x9000 becomes 0x7FFF and leaves as 0x7FFD.
        const s32 l = (clamp16(rl + dry_l) * 0x7FFE) >> 15, r = (clamp16(rr + dry_r) * 0x7FFE) >> 15;
        ASSERT_EQ(out[2 * k], l) << "sample " << k;
        ASSERT_EQ(out[2 * k + 1], r) << "sample " << k;
    }
    EXPECT_EQ(std::memcmp(ram + kMBase * 8u, ref.ram.data() + kMBase * 8u, 0x10000), 0);
    if (!write) {
        seed = 7;
        for (u32 a = kMBase * 8u; a < 0x80000; ++a) {
            seed = seed * 22695477u + 1u;
            ASSERT_EQ(ram[a], static_cast<u8>(seed >> 24)) << "bit 7 clear leaves the buffer alone";
        }
    }
    SpuGlobalState gs;
    spu_get_global_state(&gs);
    // 2000 samples are 1000 steps of 2 bytes, so both end at 0x707D0, whether or not writes were
    // enabled.
    EXPECT_EQ(gs.reverb_cur, ref.cur);
}

INSTANTIATE_TEST_SUITE_P(WriteEnable, SpuReverbReference, ::testing::Bool());

TEST_F(SpuTest, SmallestReverbBufferWrapsInsideItsEightBytes) {
    setup_reverb(kEnable | kCdOn | kCdRev | kRevWrite);
    // Replaces the base set by setup_reverb: 0xFFFF * 8 = 0x7FFF8, leaving room for four 16-bit
    // values.
    reg(0x1DA2, 0xFFFF);
    const auto in = cd_signal(1000);
    spu_cd_audio_push(in.data(), 1000);
    for (int i = 0; i < 10; ++i) {
        run_samples(100);
        SpuGlobalState gs;
        spu_get_global_state(&gs);
        ASSERT_GE(gs.reverb_cur, 0x7FFF8u);
        ASSERT_LE(gs.reverb_cur, 0x7FFFEu);
    }
    const u8 *ram = spu_get_ram_ptr();
    // The scan starts at 0x1000 because the capture buffers fill the first 4 KiB.
    for (u32 a = 0x1000; a < 0x7FFF8; ++a) ASSERT_EQ(ram[a], 0) << std::hex << a;
    bool written = false;
    for (u32 a = 0x7FFF8; a < 0x80000; ++a) written |= ram[a] != 0;
    EXPECT_TRUE(written);
}

// Frames carry their own number, split because it outgrows 16 bits: 300000 is stored as left 5088
// and right 9. frame_id() joins them as 9 * 32768 + 5088; left stays below 0x8000, so the parts do
// not overlap.
std::vector<s16> numbered_frames(u32 first, u32 n) {
    std::vector<s16> f(2 * n);
    for (u32 k = 0; k < n; ++k) {
        const u32 id = first + k;
        f[2 * k] = static_cast<s16>(id & 0x7FFF);
        f[2 * k + 1] = static_cast<s16>(id >> 15);
    }
    return f;
}

u32 frame_id(const u8 *p) { return (p[0] | (p[1] << 8)) | ((p[2] | (p[3] << 8)) << 15); }

std::vector<u8> cd_block() {
    std::vector<u8> b(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(b.data());
    return b;
}

TEST_F(SpuTest, CdRingOverflowKeepsTheNewestFrames) {
    struct Case {
        u32 first_push;
        u32 second_push;
        u64 overflow;
        u32 oldest_kept;
    };
    // First a single push one frame larger than the ring, then two pushes that overflow together:
    // 352500 + 588 exceeds 352,800 by 288.
    const Case cases[] = {{SPU_CD_RING_FRAMES + 1, 0, 1, 1}, {352500, 588, 288, 288}};
    for (const Case &c : cases) {
        spu_cd_audio_reset();
        const auto a = numbered_frames(0, c.first_push);
        spu_cd_audio_push(a.data(), static_cast<int>(c.first_push));
        const auto b = numbered_frames(c.first_push, c.second_push);
        spu_cd_audio_push(b.data(), static_cast<int>(c.second_push));
        SpuDebugInfo info;
        spu_debug_info(&info);
        EXPECT_EQ(info.cd_frames, SPU_CD_RING_FRAMES);
        EXPECT_EQ(info.cd_overflow_frames, c.overflow);
        // The part of a single push beyond the ring's size counts as overflow but not as pushed.
        EXPECT_EQ(info.cd_push_frames, std::min<u64>(c.first_push, SPU_CD_RING_FRAMES) + c.second_push);
        const auto blk = cd_block();
        ASSERT_EQ(blk.size(), 4u + 4u * SPU_CD_RING_FRAMES);
        EXPECT_EQ(frame_id(&blk[4]), c.oldest_kept);
        EXPECT_EQ(frame_id(&blk[blk.size() - 4]), c.first_push + c.second_push - 1);
    }
}

TEST_F(SpuTest, CdSnapshotBlock) {
    EXPECT_EQ(cd_block(), std::vector<u8>(4, 0));
    // Restore a ring that wrapped: the frames come back oldest first from slot 0.
    const auto a = numbered_frames(0, 300000);
    spu_cd_audio_push(a.data(), 300000);
    // The SPU must be enabled for queued CD frames to be consumed; the CD mix bit is not needed.
    reg(0x1DAA, kEnable);
    run_samples(100000);
    // 200,000 frames remain at this point. Adding 100,000 brings the total pushed to 400,000, more
    // than the ring's size, so the stored frames wrap.
    const auto b = numbered_frames(300000, 100000);
    spu_cd_audio_push(b.data(), 100000);
    const auto saved = cd_block();
    ASSERT_EQ(saved.size(), 4u + 4u * 300000u);
    EXPECT_EQ(frame_id(&saved[4]), 100000u);
    spu_cd_audio_reset();
    ASSERT_EQ(spu_cd_snapshot_read(saved.data(), static_cast<u32>(saved.size())), 1);
    EXPECT_EQ(cd_block(), saved);

    // Refused blocks leave the ring alone.
    const u8 short_count2[8] = {2, 0, 0, 0, 1, 2, 3, 4};
    const u8 too_many[4] = {0x21, 0x62, 0x05, 0x00};  // 352,801
    EXPECT_EQ(spu_cd_snapshot_validate(short_count2, 8), 0);
    EXPECT_EQ(spu_cd_snapshot_read(short_count2, 8), 0);
    EXPECT_EQ(spu_cd_snapshot_read(too_many, 4), 0);
    EXPECT_EQ(spu_cd_snapshot_read(nullptr, 4), 0);
    EXPECT_EQ(spu_cd_snapshot_read(saved.data(), 3), 0);
    EXPECT_EQ(cd_block(), saved);
    const u8 empty[4] = {0, 0, 0, 0};
    // A zero count is valid and replaces the 300,000 queued frames with an empty ring.
    EXPECT_EQ(spu_cd_snapshot_read(empty, 4), 1);
    EXPECT_EQ(spu_cd_snapshot_bytes(), 4u);
}

TEST_F(SpuTest, CaptureBuffersHoldRawCdAndVoicesOneAndThree) {
    const auto blocks = std::vector<Block>{make_block(0x00, 0x00, nibbles(1)), make_block(0x13, 0x04, nibbles(2)),
                                           make_block(0x4C, 0x03, nibbles(3))};
    upload(0x1000, blocks);
    std::vector<int> order{0};
    // Block 0 plays once, then blocks 1 and 2 loop. These 25 blocks decode to 700 samples, enough
    // for voice 1's 600 at full pitch; voice 3 uses half as many.
    for (int i = 0; i < 12; ++i) order.insert(order.end(), {1, 2});
    reg(0x1DAA, kEnable);  // CD audio off: still consumed and captured raw
    setup_voice(1, 0x1000, 0x1000, 0x1000, 0x1000);
    setup_voice(3, 0x1000, 0x0800, 0x1000, 0x1000);
    key_on((1u << 1) | (1u << 3));
    const u32 n = 600;
    const auto cd = cd_signal(n);
    spu_cd_audio_push(cd.data(), static_cast<int>(n));
    run_samples(n);
    const auto stream = decode_stream(blocks, order);
    // The reference applies the envelope but no voice volume, so a match shows that capture
    // happens before the 0x1000 volumes.
    const auto v1 = ref_voice(stream, 0x1000, n), v3 = ref_voice(stream, 0x0800, n);
    const u8 *ram = spu_get_ram_ptr();
    auto at = [&](u32 a) { return static_cast<s16>(ram[a] | (ram[a + 1] << 8)); };
    for (u32 o = 0; o < 512; ++o) {
        // Each buffer holds 512 samples, so the last 88 of the 600 overwrite slots 0-87: slot 87
        // holds sample 599, slot 88 still sample 88.
        const u32 k = o + 512 < n ? o + 512 : o;  // the latest sample written to this slot
        ASSERT_EQ(at(2 * o), cd[2 * k]) << o;
        ASSERT_EQ(at(0x400 + 2 * o), cd[2 * k + 1]) << o;
        ASSERT_EQ(at(0x800 + 2 * o), v1[k]) << o;
        ASSERT_EQ(at(0xC00 + 2 * o), v3[k]) << o;
    }
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_frames, 0u);
    EXPECT_EQ(info.cd_underflow_frames, 0u);
    // SPUSTAT bit 11 shows the capture position in the second half (600 * 2 mod 0x400 = 0xB0).
    EXPECT_EQ(get(0x1DAE) & 0x800u, 0u);
    // 800 samples in total put the position at 1600 mod 0x400 = 0x240, in the second half.
    run_samples(200);
    EXPECT_EQ(get(0x1DAE) & 0x800u, 0x800u);
    // CD audio on with an empty ring counts underflow.
    reg(0x1DAA, kEnable | kCdOn);
    run_samples(10);
    spu_debug_info(&info);
    // Exactly 10: the 200 samples mixed from the empty ring with CD audio off were not counted.
    EXPECT_EQ(info.cd_underflow_frames, 10u);
}

}  // namespace
}  // namespace spu_test
