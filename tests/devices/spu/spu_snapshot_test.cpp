// Snapshots (determinism across save and load, the four block sizes, refused blocks) and
// the sample banks with private voices.
#include "spu_fixture.h"

namespace spu_test {
namespace {

// Puts the emulated SPU into a known state through registers, uploads and sample banks, then
// checks it by comparing written snapshot bytes, popped output frames and return codes. The tests
// share the module's global state and psx_cycle_count, so the order of init, bank registration,
// clock setting and loading matters. build_scene supplies a busy state for the snapshot tests,
// spu_block captures it, and continue_run plays the same scripted input after a save and after a
// load so that the two outputs can be compared.
constexpr u32 kVoiceRec = 114, kGlobal = 3248, kPrivate = 3312, kPrivateEntry = 131;

// Three 16-byte blocks, 48 bytes in all. Flags 0x04 mark the loop start in the first and 0x03 the
// end with repeat in the last, so a voice on this bank keeps looping.
std::vector<Block> bank_blocks() {
    return {make_block(0x21, 0x04, nibbles(40)), make_block(0x32, 0x00, nibbles(41)), make_block(0x11, 0x03, nibbles(42))};
}

// The length comes from the current state: 3316 bytes until a private voice has been played, 6460
// after that.
std::vector<u8> spu_block() {
    std::vector<u8> b(spu_snapshot_bytes());
    spu_snapshot_write(b.data());
    return b;
}

// Stores v with the low byte first, so 32 becomes 20 00 00 00. The caller must leave four bytes
// after off.
void put32(std::vector<u8> &b, u32 off, u32 v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<u8>(v >> (8 * i));
}

SpuVoiceRegs private_params(u16 pitch, u16 start) {
    SpuVoiceRegs p{};
    p.vol_l = 0x3000;
    p.vol_r = 0x2800;
    p.pitch = pitch;
    p.start = start;
    p.adsr_lo = kAdsrLo;
    p.adsr_hi = kAdsrHi;
    return p;
}

// Voices (looping ADPCM at several pitches, one noise voice, sweeps), reverb with writes,
// CD input into dry and reverb, and one private voice playing from bank 4 into the reverb.
void build_scene() {
    upload(0x1000, {make_block(0x00, 0x04, nibbles(1)), make_block(0x13, 0x00, nibbles(2)),
                    make_block(0x4C, 0x03, nibbles(3))});
    upload(0x1100, {make_block(0x22, 0x04, nibbles(4)), make_block(0x31, 0x03, nibbles(5))});
    const auto bank = bank_blocks();
    std::vector<u8> bytes;
    for (const Block &b : bank) bytes.insert(bytes.end(), b.begin(), b.end());
    // A failing ASSERT in a helper returns from the helper only; the calling test carries on with
    // a half-built scene.
    ASSERT_EQ(spu_register_sample_bank(4, bytes.data(), static_cast<u32>(bytes.size())), 1);

    const u16 rev[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
                         0x0904, 0x0876, 0x0BB8, 0x0A00, 0x0800, 0x07B2, 0x0600, 0x0580, 0x0A20, 0x0990,
                         0x0700, 0x0680, 0x0500, 0x0480, 0x0300, 0x0280, 0x01F0, 0x01A0, 0x0100, 0x00C0,
                         0x6000, 0x6000};
    for (int i = 0; i < 32; ++i) reg(0x1DC0 + 2 * i, rev[i]);
    // In units of 8 bytes, so the reverb buffer starts at 0x74000.
    reg(0x1DA2, 0xE800);
    reg(0x1D84, 0x5000);
    reg(0x1D86, 0x4800);
    reg(0x1DB0, 0x3000);
    reg(0x1DB2, 0x3800);
    reg(0x1D80, 0x3FFF);
    reg(0x1D82, 0x8000 | 0x20);  // main right sweeps up
    reg(0x1DAA, kEnable | kRevWrite | kCdOn | kCdRev | 0x1600);
    const u32 pitches[6] = {0x1000, 0x0C00, 0x1800, 0x3FFF, 0x0900, 0x1000};
    // Even voices loop over the three blocks at 0x1000, odd ones over the two at 0x1100.
    for (u32 v = 0; v < 6; ++v) setup_voice(v, v & 1 ? 0x1100 : 0x1000, pitches[v], 0x2000, 0x1800);
    // Must follow setup_voice, which writes the plain left volume that this sweep replaces.
    voice_reg(2, 0, 0x8000 | 0x4000 | 0x30);  // exponential sweep
    reg(0x1D94, 1u << 5);                     // voice 5 is noise
    reg(0x1D98, 0x0F);                        // voices 0-3 into the reverb
    key_on(0x3F);
    const SpuVoiceRegs p = private_params(0x0E00, 0);
    ASSERT_EQ(spu_private_voice_play(0, 4, &p, 2), 1);
}

// Pushes CD sectors and touches registers at fixed points after start; returns the frames.
std::vector<s16> continue_run(u64 start) {
    std::vector<s16> frames;
    for (u32 s = 0; s < 12; ++s) {
        // The first step is 40000 cycles and later ones 40013. Neither is a multiple of the 768
        // cycles of a sample, so the stops fall at changing points within a sample.
        psx_cycle_count = start + (s + 1) * 40000ull + 13 * s;
        if (s % 2 == 0) {
            std::vector<s16> cd(2 * 588);
            // The product runs past 16 bits and wraps, giving a varied pattern that depends only
            // on k and s, so both runs push identical sectors.
            for (u32 k = 0; k < cd.size(); ++k) cd[k] = static_cast<s16>((k * 97 + s * 1009) * 31);
            spu_cd_audio_push(cd.data(), 588);
        }
        if (s == 4) reg(0x1D8C, 1u << 1);  // voice 1 released
        if (s == 7) key_on(1u << 4);
        spu_catch_up();
        const auto f = pop_all();
        frames.insert(frames.end(), f.begin(), f.end());
    }
    return frames;
}

TEST_F(SpuTest, SaveAndLoadGoOnBitIdentically) {
    build_scene();
    // 123457 cycles are 160 samples of 768 and 577 cycles over, so the save is not a whole number
    // of samples after cycle 1000. A lost phase would then shift the later frames.
    const u64 save_at = 1000 + 123457;
    std::vector<s16> cd(2 * 588, 1234);
    // Pushes at cycles 1000 and 51000; the condition ends the loop before the clock could pass
    // save_at.
    for (u64 c = 1000; c + 50000 < save_at; c += 50000) {
        psx_cycle_count = c;
        spu_cd_audio_push(cd.data(), 588);
    }
    psx_cycle_count = save_at;
    const auto block = spu_block();
    ASSERT_EQ(block.size(), SPU_SNAPSHOT_LONG_PHASE);
    // CD state and sound RAM are not part of the SPU block, so they are captured here and restored
    // by their own calls.
    std::vector<u8> cdb(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(cdb.data());
    const std::vector<u8> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    // Drops the frames queued so far, so that a and b are compared from the same point.
    pop_all();
    const auto a = continue_run(save_at);

    // Init frees the banks, and the block refers to a bank by its index, so bank 4 is registered
    // again before the load.
    spu_init();
    // The load places the next sample relative to the current clock, so the clock is set first.
    psx_cycle_count = save_at;
    const auto bank = bank_blocks();
    std::vector<u8> bytes;
    for (const Block &b : bank) bytes.insert(bytes.end(), b.begin(), b.end());
    ASSERT_EQ(spu_register_sample_bank(4, bytes.data(), static_cast<u32>(bytes.size())), 1);
    std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
    ASSERT_EQ(spu_cd_snapshot_read(cdb.data(), static_cast<u32>(cdb.size())), 1);
    ASSERT_EQ(spu_snapshot_read(block.data(), static_cast<u32>(block.size())), 1);
    EXPECT_EQ(spu_block(), block) << "a block written right after loading is the loaded one";
    const auto b = continue_run(save_at);

    ASSERT_EQ(a.size(), b.size());
    // continue_run covers 480143 cycles, about 625 stereo frames or 1250 values.
    ASSERT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == b);
    // Two silent runs would also be equal, so at least one nonzero value is required.
    bool sound = false;
    for (s16 s : a) sound |= s != 0;
    EXPECT_TRUE(sound);
}

// Short blocks drop the private voices; the phase places the next sample.
TEST_F(SpuTest, BlockSizesAndPhase) {
    struct Case {
        u32 size;
        u32 phase;          // stored phase (long forms only)
        u32 cycles_to_next;  // from the load to the first sample
        bool private_voices;
    };
    // The stored phase counts modulo 768: 800 leaves 32, so the next sample is 768 - 32 = 736
    // cycles away, and 100 leaves 668. Forms without a phase wait a full 768.
    const Case cases[] = {
        {SPU_SNAPSHOT_SHORT, 0, 768, false},
        {SPU_SNAPSHOT_SHORT_PHASE, 800, 736, false},
        {SPU_SNAPSHOT_LONG, 0, 768, true},
        {SPU_SNAPSHOT_LONG_PHASE, 100, 668, true},
    };
    reg(0x1DAA, kEnable);
    upload(0x1000, bank_blocks());
    std::vector<u8> bytes(spu_get_ram_ptr() + 0x1000, spu_get_ram_ptr() + 0x1030);
    ASSERT_EQ(spu_register_sample_bank(7, bytes.data(), 0x30), 1);
    const SpuVoiceRegs p = private_params(0x1000, 0);
    ASSERT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_SHORT_PHASE);
    ASSERT_EQ(spu_private_voice_play(3, 7, &p, 0), 1);
    ASSERT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_LONG_PHASE) << "the first private play switches the form";
    const auto long_block = spu_block();
    for (const Case &c : cases) {
        // Cuts each form out of one long block. The short form ends at 3312; the long one adds 24
        // entries of 131 bytes and ends at 6456. The phase forms append four bytes, giving 3316
        // and 6460.
        std::vector<u8> blk(long_block.begin(), long_block.begin() + (c.private_voices ? kPrivate + 24 * kPrivateEntry
                                                                                        : kPrivate));
        if (c.size == SPU_SNAPSHOT_SHORT_PHASE || c.size == SPU_SNAPSHOT_LONG_PHASE) {
            blk.resize(c.size);
            put32(blk, c.size - 4, c.phase);
        }
        ASSERT_EQ(blk.size(), c.size);
        ASSERT_EQ(spu_private_voice_play(3, 7, &p, 0), 1);  // in use before every load
        // Empties the queue so that the counts below include only samples made after the load.
        spu_output_flush();
        ASSERT_EQ(spu_snapshot_read(blk.data(), c.size), 1) << c.size;
        EXPECT_EQ(spu_private_voice_active(), c.private_voices ? 1u << 3 : 0u) << c.size;
        EXPECT_EQ(spu_snapshot_bytes(), c.private_voices ? SPU_SNAPSHOT_LONG_PHASE : SPU_SNAPSHOT_SHORT_PHASE);
        // Stops one cycle before the expected sample, where nothing may have come out; the one
        // cycle added next must produce exactly one frame.
        psx_cycle_count += c.cycles_to_next - 1;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 0u) << c.size;
        psx_cycle_count += 1;
        spu_catch_up();
        EXPECT_EQ(spu_output_available(), 1u) << c.size;
    }
    // One byte more than the short form, and still less than the short form with phase.
    EXPECT_EQ(spu_snapshot_read(long_block.data(), 3313), 0);
    EXPECT_EQ(spu_snapshot_len_ok(6456), 1);
    EXPECT_EQ(spu_snapshot_len_ok(6459), 0);
}

TEST_F(SpuTest, BadBlocksAreRefusedWithoutChangingAnything) {
    build_scene();
    run_samples(3000);
    const auto good = spu_block();
    ASSERT_EQ(good.size(), SPU_SNAPSHOT_LONG_PHASE);
    run_samples(777);  // the live state now differs from the block
    struct Patch {
        const char *what;
        u32 offset;
        u32 value;
        bool byte;
    };
    // Voice records start at 512 and take 114 bytes, with bank at 12, next_bank at 16 and
    // sample_idx at 82. Voice 3's bank is thus at 512 + 342 + 12 = 866. The globals follow the 24
    // records at 3248. A private entry is 17 bytes, the last of them the mode, and then a voice
    // record.
    const Patch patches[] = {
        {"voice 3 bank 32", 512 + 3 * kVoiceRec + 12, 32, false},
        {"voice 0 next_bank 32", 512 + 16, 32, false},
        {"voice 7 sample_idx 29", 512 + 7 * kVoiceRec + 82, 29, false},
        {"voice 2 sample_idx -1", 512 + 2 * kVoiceRec + 82, 0xFFFFFFFFu, false},
        {"transfer_addr 0x80000", kGlobal + 0, 0x80000, false},
        {"rev_phase 2", kGlobal + 31, 2, true},
        {"odd capture_pos", kGlobal + 48, 3, false},
        {"capture_pos 0x400", kGlobal + 48, 0x400, false},
        {"private mode 4", kPrivate + 5 * kPrivateEntry + 16, 4, true},
        {"private voice 23 bank 32", kPrivate + 23 * kPrivateEntry + 17 + 12, 32, false},
        {"private voice 1 sample_idx 29", kPrivate + kPrivateEntry + 17 + 82, 29, false},
    };
    const auto before = spu_block();
    const std::vector<u8> ram_before(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    for (const Patch &p : patches) {
        // A fresh copy each time, so exactly one field is bad per case.
        auto bad = good;
        // For one-byte fields a 32-bit write would also overwrite the three bytes behind them, and
        // the refusal could then have another cause.
        if (p.byte)
            bad[p.offset] = static_cast<u8>(p.value);
        else
            put32(bad, p.offset, p.value);
        EXPECT_EQ(spu_snapshot_validate(bad.data(), static_cast<u32>(bad.size())), 0) << p.what;
        EXPECT_EQ(spu_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 0) << p.what;
        EXPECT_EQ(spu_block(), before) << p.what;
    }
    EXPECT_EQ(spu_private_voice_active() & 1u, 1u);
    EXPECT_TRUE(ram_before == std::vector<u8>(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes()));
    // The unpatched block passes, so the refusals above come from the patched field.
    EXPECT_EQ(spu_snapshot_validate(good.data(), static_cast<u32>(good.size())), 1);
    EXPECT_EQ(spu_snapshot_read(nullptr, SPU_SNAPSHOT_SHORT), 0);
}

// One voice's record on its own: the writer gives the block's bytes for hardware and private
// slots, the reader moves a voice into another slot and refuses what the block refuses.
TEST_F(SpuTest, SingleVoiceRecordsMatchTheBlock) {
    build_scene();
    run_samples(500);
    const auto block = spu_block();
    ASSERT_EQ(block.size(), SPU_SNAPSHOT_LONG_PHASE);
    // Slots count hardware voices first, then private ones. Slot 24 lies at 3312 + 17 = 3329, and
    // slot 47 ends at 6456, right before the phase. It reads the block captured above, so later
    // loads do not change what it returns.
    auto record_at = [&](u32 slot) {
        const u32 off = slot < SPU_HW_VOICES ? 512 + slot * kVoiceRec
                                             : kPrivate + (slot - SPU_HW_VOICES) * kPrivateEntry + 17;
        return std::vector<u8>(block.begin() + off, block.begin() + off + kVoiceRec);
    };
    // The extra byte is a guard that shows a write past the record.
    std::vector<u8> rec(kVoiceRec + 1, 0xEE);
    for (u32 slot : {0u, 2u, 5u, 23u, 24u, 47u}) {
        spu_w_voice(slot, rec.data());
        EXPECT_EQ(std::vector<u8>(rec.begin(), rec.begin() + kVoiceRec), record_at(slot)) << slot;
        EXPECT_EQ(rec[kVoiceRec], 0xEE) << "writes exactly one record";
    }
    spu_w_voice(SPU_ALL_VOICES, rec.data());  // out of range: nothing written, no fault
    spu_w_voice(0, nullptr);

    // Voice 2 (sweeping) copied into idle voice 9: the block then holds voice 2's record twice.
    ASSERT_NE(record_at(2), record_at(9));
    EXPECT_EQ(spu_r_voice(9, record_at(2).data()), 1);
    const auto after = spu_block();
    EXPECT_TRUE(std::equal(after.begin() + 512 + 9 * kVoiceRec, after.begin() + 512 + 10 * kVoiceRec,
                           record_at(2).begin()));

    const auto before = spu_block();
    auto bad = record_at(2);
    put32(bad, 12, 32);  // bank 32
    EXPECT_EQ(spu_r_voice(4, bad.data()), 0);
    bad = record_at(2);
    put32(bad, 82, 29);  // sample index past the 28 decoded samples
    EXPECT_EQ(spu_r_voice(4, bad.data()), 0);
    EXPECT_EQ(spu_r_voice(SPU_ALL_VOICES, record_at(2).data()), 0);
    EXPECT_EQ(spu_r_voice(4, nullptr), 0);
    EXPECT_EQ(spu_block(), before) << "refused records change nothing";
}

TEST_F(SpuTest, SampleBankRegistration) {
    std::vector<u8> a(64, 0x11), b(64, 0x22);
    EXPECT_EQ(spu_register_sample_bank(5, a.data(), 64), 1);
    EXPECT_EQ(spu_register_sample_bank(5, a.data(), 64), 1) << "same bytes again";
    EXPECT_EQ(spu_register_sample_bank(5, b.data(), 64), 0) << "other bytes";
    EXPECT_EQ(spu_register_sample_bank(5, a.data(), 48), 0) << "other length";
    EXPECT_EQ(spu_register_sample_bank(5, a.data(), 64), 1) << "the first data stayed";
    std::vector<u8> big(0x80010);
    // In order: a length that is not a multiple of 16, one block above the 0x80000 maximum, an
    // empty bank, the reserved index 0, and an index past 31.
    const std::pair<u32, u32> refused[] = {{6, 8}, {6, 0x80010}, {6, 0}, {0, 64}, {32, 64}};
    for (const auto &[index, len] : refused)
        EXPECT_EQ(spu_register_sample_bank(index, big.data(), len), 0) << index << " " << len;
    EXPECT_EQ(spu_register_sample_bank(6, nullptr, 64), 0);
    // The largest length is accepted, and index 6 is still free after its refusals.
    EXPECT_EQ(spu_register_sample_bank(6, big.data(), 0x80000), 1);

    EXPECT_EQ(spu_bind_next_voice_bank(1, 0), 1) << "index 0 always binds";
    EXPECT_EQ(spu_bind_next_voice_bank(1, 9), 0) << "not registered";
    EXPECT_EQ(spu_bind_next_voice_bank(24, 5), 0);
    const SpuVoiceRegs p = private_params(0x1000, 0);
    EXPECT_EQ(spu_private_voice_play(0, 9, &p, 0), 0);
    EXPECT_EQ(spu_private_voice_play(0, 5, &p, 4), 0);
    EXPECT_EQ(spu_private_voice_play(24, 5, &p, 0), 0);
    EXPECT_EQ(spu_private_voice_play(0, 5, nullptr, 0), 0);
    EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_SHORT_PHASE) << "refused plays change nothing";
    EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);

    spu_init();  // frees the banks
    EXPECT_EQ(spu_register_sample_bank(5, b.data(), 64), 1);
}

// Bank 3 bound to voice 2 plays for one key-on; the next key-on plays sound RAM at the same
// address (silent capture area).
TEST_F(SpuTest, BoundBankLastsOneKeyOn) {
    std::vector<u8> loud;
    // Flags 0x07 put loop start, end and repeat in one block, so it loops on itself and sounds
    // beyond its 28 samples.
    const Block blk = make_block(0x00, 0x07, constant_nibbles(6));
    loud.assign(blk.begin(), blk.end());
    ASSERT_EQ(spu_register_sample_bank(3, loud.data(), 16), 1);
    reg(0x1DAA, kEnable);
    reg(0x1D80, 0x3FFF);
    setup_voice(2, 0x0000, 0x1000, 0x3FFF, 0x3FFF);
    ASSERT_EQ(spu_bind_next_voice_bank(2, 3), 1);
    auto loud_frames = [] {
        int n = 0;
        const auto f = pop_all();
        // Steps by two to look at left samples only. pop_all empties the queue, so each call
        // counts just the frames since the previous one.
        for (size_t k = 0; k < f.size(); k += 2) n += f[k] != 0;
        return n;
    };
    key_on(1u << 2);
    run_samples(50);
    EXPECT_GT(loud_frames(), 40);
    key_on(1u << 2);
    run_samples(50);
    EXPECT_EQ(loud_frames(), 0);
}

TEST_F(SpuTest, PrivateVoicesPlayStopAndReport) {
    std::vector<u8> bytes;
    for (const Block &b : bank_blocks()) bytes.insert(bytes.end(), b.begin(), b.end());
    // The last block ends without repeat for this test.
    bytes[2 * 16 + 1] = 0x01;
    ASSERT_EQ(spu_register_sample_bank(2, bytes.data(), static_cast<u32>(bytes.size())), 1);
    reg(0x1DAA, kEnable);
    reg(0x1D80, 0x3FFF);
    reg(0x1D82, 0x3FFF);
    const SpuVoiceRegs p = private_params(0x1000, 0);
    ASSERT_EQ(spu_private_voice_play(7, 2, &p, 0), 1);
    ASSERT_EQ(spu_private_voice_play(8, 2, &p, 0), 1);
    EXPECT_EQ(spu_private_voice_active(), (1u << 7) | (1u << 8));
    run_samples(20);
    auto f = pop_all();
    // Volume 0x3000 (level 0x6000) on the left, 0x2800 (0x5000) on the right: per voice the
    // frame is the reference sample scaled, two voices summed.
    const auto voice = ref_voice(decode_stream(bank_blocks(), {0}), 0x1000, 20);
    // The voices are scaled, summed and clamped before the main volume applies. A sample of 0x1000
    // gives 3072 per voice on the left, 6144 for two, and 6143 after the main level 0x7FFE.
    for (u32 k = 0; k < 20; ++k) {
        const s32 l = 2 * ((0x6000 * voice[k]) >> 15), r = 2 * ((0x5000 * voice[k]) >> 15);
        ASSERT_EQ(f[2 * k], (clamp16(l) * 0x7FFE) >> 15) << k;
        ASSERT_EQ(f[2 * k + 1], (clamp16(r) * 0x7FFE) >> 15) << k;
    }
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.active_mask, 0u) << "private voices are not hardware voices";
    EXPECT_EQ(g.endx, 0u);

    spu_event_reset();
    spu_private_voice_stop(1u << 7);
    const auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].kind, SPU_EV_KEYOFF);
    // Events number private voices after the 24 hardware ones, so private voice 7 appears as 31.
    EXPECT_EQ(e[0].v, 24 + 7);
    // Voice 8 runs to its end block and stops; stopping it then logs nothing.
    run_samples(3 * 28 + 1);
    // With the 20 samples above, 105 have run. The three blocks last 84, and the fetch after them
    // meets the end flag.
    EXPECT_EQ(spu_private_voice_active() & (1u << 8), 0u);
    spu_event_reset();
    spu_private_voice_stop(1u << 8);
    EXPECT_EQ(spu_event_total(), 0u);
}

}  // namespace
}  // namespace spu_test
