// The SPU block of save states and state digests: registers, the voice records, the global
// state, the private voices when in use and the sample phase. The reader checks the whole
// block before it changes anything, so a refused block leaves the SPU as it was.
#include <cstring>
#include <new>
#include <vector>

#include "core/time/cycles.h"
#include "util/hash.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_internal.h"

using namespace spu_internal;

namespace {

// Packs the shared g_spu state into a byte block field by field and unpacks it in the same order.
// write_block and spu_snapshot_read walk the block with a moving pointer, so their field lists
// must stay in step, while the validator jumps to fixed offsets. A write first lets the mixer
// catch up; a load ends by anchoring the mixer clock again from the phase word at the end. The
// digest helper runs the same writer into its own buffer and checksums three ranges of it.
constexpr u32 kRegsBytes = 512;
constexpr u32 kVoiceBytes = SPU_VOICE_RECORD_BYTES;
constexpr u32 kGlobalOffset = kRegsBytes + SPU_HW_VOICES * kVoiceBytes;  // 3248
constexpr u32 kGlobalBytes = 64;
constexpr u32 kPrivateOffset = kGlobalOffset + kGlobalBytes;  // 3312
constexpr u32 kPrivateEntryBytes = 16 + 1 + kVoiceBytes;      // 131
constexpr u32 kPrivateBytes = SPU_HW_VOICES * kPrivateEntryBytes;

// Field offsets inside a voice record and the global state.
constexpr u32 kVoiceBank = 12, kVoiceNextBank = 16, kVoiceSampleIdx = 82;
// These follow the write order in write_block: five 32-bit words, irq_flag, the 16-bit noise_lfsr
// and two more 32-bit words make 20 + 1 + 2 + 8 = 31, where rev_phase lands. A field inserted
// earlier moves them, and the validator would then test the wrong bytes.
constexpr u32 kGlobalTransfer = 0, kGlobalRevPhase = 31, kGlobalCapture = 48;

// Ties the layout to the public sizes, which leave out the 4-byte phase word: 3312 bytes without
// the private voices, 3312 + 24 * 131 = 6456 with them.
static_assert(kPrivateOffset == SPU_SNAPSHOT_SHORT);
static_assert(kPrivateOffset + kPrivateBytes == SPU_SNAPSHOT_LONG);

// Advances without a bounds check, so the caller's buffer must hold the whole block. Writing
// single fields keeps struct padding out of the block and its digests.
struct Writer {
    u8 *p;
    void u8v(u8 v) { *p++ = v; }
    void u16v(u16 v) {
        wr16(p, v);
        p += 2;
    }
    void u32v(u32 v) {
        u16v(static_cast<u16>(v));
        u16v(static_cast<u16>(v >> 16));
    }
    void s16v(s16 v) { u16v(static_cast<u16>(v)); }
    void s32v(s32 v) { u32v(static_cast<u32>(v)); }
};

struct Reader {
    const u8 *p;
    u8 u8v() { return *p++; }
    u16 u16v() {
        const u16 v = rd16(p);
        p += 2;
        return v;
    }
    u32 u32v() {
        // The low half is read in its own statement because the operands of | have no fixed
        // evaluation order, and each read moves p.
        const u32 lo = u16v();
        return lo | (static_cast<u32>(u16v()) << 16);
    }
    s16 s16v() { return static_cast<s16>(u16v()); }
    s32 s32v() { return static_cast<s32>(u32v()); }
};

// The top byte is widened to u32 first, since shifting a byte of 0x80 or more left by 24 as an int
// would reach the sign bit.
inline u32 le32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }

// Fills 114 bytes. The two volume sweeps live outside SpuVoice but belong to the record, so a
// voice is restored together with its sweep levels and counters.
void write_voice(u8 *out, u32 slot) {
    Writer w{out};
    const SpuVoice &v = g_spu.voices[slot];
    w.s32v(v.active);
    w.u32v(v.cur_addr);
    w.u32v(v.repeat_addr);
    w.s32v(v.bank);
    w.s32v(v.next_bank);
    for (s16 s : v.samples) w.s16v(s);
    for (s16 s : v.prev) w.s16v(s);
    w.s32v(v.sample_idx);
    w.u32v(v.phase);
    w.s16v(v.hist1);
    w.s16v(v.hist2);
    w.u8v(v.flags);
    w.s16v(v.env);
    w.s32v(v.env_counter);
    w.u8v(v.env_phase);
    for (const SpuSweepEnv &e : g_spu.sweep_voice_env[slot]) {
        w.s16v(e.level);
        w.s32v(e.counter);
    }
}

// Mirrors write_voice and checks nothing; callers run voice_record_ok first. The addresses are not
// checked there either: block_fetch masks or replaces them before use.
void read_voice(const u8 *in, u32 slot) {
    Reader r{in};
    SpuVoice &v = g_spu.voices[slot];
    v.active = r.s32v();
    v.cur_addr = r.u32v();
    v.repeat_addr = r.u32v();
    v.bank = r.s32v();
    v.next_bank = r.s32v();
    for (s16 &s : v.samples) s = r.s16v();
    for (s16 &s : v.prev) s = r.s16v();
    v.sample_idx = r.s32v();
    v.phase = r.u32v();
    v.hist1 = r.s16v();
    v.hist2 = r.s16v();
    v.flags = r.u8v();
    v.env = r.s16v();
    v.env_counter = r.s32v();
    v.env_phase = r.u8v();
    for (SpuSweepEnv &e : g_spu.sweep_voice_env[slot]) {
        e.level = r.s16v();
        e.counter = r.s32v();
    }
}

// The fields a voice record carries that later serve as indices.
bool voice_record_ok(const u8 *rec) {
    // The unsigned comparison also refuses negative values, as -1 reads back as 0xFFFFFFFF. A
    // sample index of 28 is legal: it means the block is used up and the next render fetches
    // another.
    return le32(rec + kVoiceBank) < SPU_SAMPLE_BANKS && le32(rec + kVoiceNextBank) < SPU_SAMPLE_BANKS &&
           le32(rec + kVoiceSampleIdx) <= 28;
}

void write_block(u8 *out, bool with_private) {
    Writer w{out};
    for (u16 reg : g_spu.regs) w.u16v(reg);
    // write_voice works on its own Writer, so w.p has to be moved past each record here.
    for (u32 v = 0; v < SPU_HW_VOICES; ++v, w.p += kVoiceBytes) write_voice(w.p, v);
    w.u32v(g_spu.transfer_addr);
    w.u32v(g_spu.key_on_count);
    w.u32v(g_spu.endx_latch);
    w.u32v(g_spu.kon_latch);
    w.u32v(g_spu.koff_latch);
    w.u8v(g_spu.irq_flag);
    w.u16v(g_spu.noise_lfsr);
    w.s32v(g_spu.noise_timer);
    w.u32v(g_spu.rev_cur);
    w.u8v(g_spu.rev_phase);
    w.s32v(g_spu.rev_in_hold_l);
    w.s32v(g_spu.rev_in_hold_r);
    w.s32v(g_spu.rev_out_l);
    w.s32v(g_spu.rev_out_r);
    w.u32v(g_spu.capture_pos);
    for (const SpuSweepEnv &e : g_spu.sweep_main_env) {
        w.s16v(e.level);
        w.s32v(e.counter);
    }
    if (with_private) {
        for (u32 n = 0; n < SPU_HW_VOICES; ++n) {
            for (u16 reg : g_spu.private_regs[n]) w.u16v(reg);
            w.u8v(g_spu.private_modes[n]);
            write_voice(w.p, SPU_HW_VOICES + n);
            w.p += kVoiceBytes;
        }
    }
    // Cycles since the last produced sample, so a load puts the next sample where it was.
    w.u32v(static_cast<u32>(psx_get_cycle_count() - mixer_clock()));
}

std::vector<u8> s_digest_buf;  // grows on demand; only the digest helper uses it

}  // namespace

extern "C" {

// Gives the exact length spu_snapshot_write fills, phase word included; it depends on
// private_enabled at the time of the call.
u32 spu_snapshot_bytes(void) { return g_spu.private_enabled ? SPU_SNAPSHOT_LONG_PHASE : SPU_SNAPSHOT_SHORT_PHASE; }

int spu_snapshot_len_ok(u32 size) {
    return size == SPU_SNAPSHOT_SHORT || size == SPU_SNAPSHOT_SHORT_PHASE || size == SPU_SNAPSHOT_LONG ||
           size == SPU_SNAPSHOT_LONG_PHASE;
}

// Catching up comes first so that the block describes the current cycle; it happens even when
// buffer is null.
void spu_snapshot_write(void *buffer) {
    spu_catch_up();
    if (!buffer) return;
    write_block(static_cast<u8 *>(buffer), g_spu.private_enabled != 0);
}

void spu_w_voice(u32 slot, void *record) {
    if (!record || slot >= SPU_ALL_VOICES) return;
    write_voice(static_cast<u8 *>(record), slot);
}

// Returns 0 and leaves the voice alone when the slot or the record is refused. Registers are not
// part of a record, so the caller restores them separately.
int spu_r_voice(u32 slot, const void *record) {
    if (!record || slot >= SPU_ALL_VOICES) return 0;
    const u8 *rec = static_cast<const u8 *>(record);
    if (!voice_record_ok(rec)) return 0;
    read_voice(rec, slot);
    return 1;
}

// Only reads data, so it can be called on its own to test a block before loading.
int spu_snapshot_validate(const void *data, u32 size) {
    if (!data || !spu_snapshot_len_ok(size)) return 0;
    const u8 *p = static_cast<const u8 *>(data);
    for (u32 v = 0; v < SPU_HW_VOICES; ++v)
        if (!voice_record_ok(p + kRegsBytes + v * kVoiceBytes)) return 0;
    const u8 *glob = p + kGlobalOffset;
    if (le32(glob + kGlobalTransfer) > SPU_RAM_MASK) return 0;
    if (glob[kGlobalRevPhase] > 1) return 0;
    const u32 capture = le32(glob + kGlobalCapture);
    // The capture position must be even and at most 0x3FE, so 0x3FE passes while 0x3FF and 0x400
    // are refused.
    if ((capture & 1u) || capture > 0x3FEu) return 0;
    if (size >= SPU_SNAPSHOT_LONG) {
        for (u32 n = 0; n < SPU_HW_VOICES; ++n) {
            const u8 *entry = p + kPrivateOffset + n * kPrivateEntryBytes;
            // Byte 16 is the mode, right after the eight 16-bit registers; the voice record starts
            // at byte 17.
            if (entry[16] > 3) return 0;
            if (!voice_record_ok(entry + 17)) return 0;
        }
    }
    return 1;
}

int spu_snapshot_read(const void *data, u32 size) {
    if (!spu_snapshot_validate(data, size)) return 0;
    const bool with_private = size >= SPU_SNAPSHOT_LONG;
    Reader r{static_cast<const u8 *>(data)};
    // A short block says nothing about the private voices, so they are cleared; otherwise state
    // from before the load would survive it.
    if (!with_private) {
        for (u32 n = 0; n < SPU_HW_VOICES; ++n) {
            g_spu.voices[SPU_HW_VOICES + n] = SpuVoice{};
            g_spu.sweep_voice_env[SPU_HW_VOICES + n][0] = SpuSweepEnv{};
            g_spu.sweep_voice_env[SPU_HW_VOICES + n][1] = SpuSweepEnv{};
        }
        std::memset(g_spu.private_regs, 0, sizeof g_spu.private_regs);
        std::memset(g_spu.private_modes, 0, sizeof g_spu.private_modes);
    }
    for (u16 &reg : g_spu.regs) reg = r.u16v();
    for (u32 v = 0; v < SPU_HW_VOICES; ++v, r.p += kVoiceBytes) read_voice(r.p, v);
    g_spu.transfer_addr = r.u32v();
    g_spu.key_on_count = r.u32v();
    g_spu.endx_latch = r.u32v();
    g_spu.kon_latch = r.u32v();
    g_spu.koff_latch = r.u32v();
    g_spu.irq_flag = r.u8v();
    g_spu.noise_lfsr = r.u16v();
    g_spu.noise_timer = r.s32v();
    g_spu.rev_cur = r.u32v();
    g_spu.rev_phase = r.u8v();
    g_spu.rev_in_hold_l = r.s32v();
    g_spu.rev_in_hold_r = r.s32v();
    g_spu.rev_out_l = r.s32v();
    g_spu.rev_out_r = r.s32v();
    g_spu.capture_pos = r.u32v();
    for (SpuSweepEnv &e : g_spu.sweep_main_env) {
        e.level = r.s16v();
        e.counter = r.s32v();
    }
    if (with_private) {
        for (u32 n = 0; n < SPU_HW_VOICES; ++n) {
            for (u16 &reg : g_spu.private_regs[n]) reg = r.u16v();
            g_spu.private_modes[n] = r.u8v();
            read_voice(r.p, SPU_HW_VOICES + n);
            r.p += kVoiceBytes;
        }
    }
    // The block's form decides whether private voices are in use after the load, whatever the
    // setting was before.
    g_spu.private_enabled = with_private ? 1u : 0u;
    const bool has_phase = size == SPU_SNAPSHOT_SHORT_PHASE || size == SPU_SNAPSHOT_LONG_PHASE;
    // The remainder keeps the phase below one sample period for any stored word. Blocks without
    // the word start at phase 0. The word is read last because r only points at it once the
    // private part has been consumed.
    mixer_anchor(has_phase ? r.u32v() % SPU_CYCLES_PER_SAMPLE : 0u);
    return 1;
}

// Digests the registers, the 24 hardware voices and the remainder separately, so a mismatch can be
// narrowed down. The remainder includes the private voices and the phase word. Producing them
// makes the mixer catch up, and after a failed allocation all of them stay 0.
void spu_snapshot_part_digests(SpuSnapshotDigests *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    const u32 size = spu_snapshot_bytes();
    try {
        // The buffer never shrinks, so the checksums below use size and not the vector's length,
        // which may include bytes of an earlier, longer block.
        if (s_digest_buf.size() < size) s_digest_buf.resize(size);
    } catch (const std::bad_alloc &) {
        return;
    }
    spu_snapshot_write(s_digest_buf.data());
    const u8 *p = s_digest_buf.data();
    out->regs = crc32_compute(p, kRegsBytes);
    out->voices = crc32_compute(p + kRegsBytes, kGlobalOffset - kRegsBytes);
    out->rest = crc32_compute(p + kGlobalOffset, size - kGlobalOffset);
}

}  // extern "C"
