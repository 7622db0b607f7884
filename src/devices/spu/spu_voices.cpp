// The voice engine: key-on and key-off, ADPCM block fetching and decoding, Gaussian
// interpolation, the ADSR envelope, pitch stepping, volume sweeps and the noise generator.
// The mixer runs these once per output sample.
#include <cstring>

#include "devices/spu/spu.h"
#include "devices/spu/spu_internal.h"
#include "devices/spu/spu_shadow.h"

// Produces one voice's output sample at a time from ADPCM blocks. voice_key_on prepares a slot
// with an exhausted block, so the first voice_render fetches and decodes one; each render then
// interpolates, applies the envelope, steps the envelope and finally advances the pitch counter.
// The voice ends when its release reaches zero, either after voice_key_off or when block_fetch
// meets an end without repeat. The sweeps share the envelope's rate rules but are stepped
// separately, as is the noise register that noise voices read from g_spu. This table holds the
// interpolation weights.
extern "C" const s16 spu_gauss_table[512] = {
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001,
    0x0001, 0x0001, 0x0001, 0x0002, 0x0002, 0x0002, 0x0003, 0x0003,
    0x0003, 0x0004, 0x0004, 0x0005, 0x0005, 0x0006, 0x0007, 0x0007,
    0x0008, 0x0009, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E,
    0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0015, 0x0016, 0x0018,
    0x0019, 0x001B, 0x001C, 0x001E, 0x0020, 0x0021, 0x0023, 0x0025,
    0x0027, 0x0029, 0x002C, 0x002E, 0x0030, 0x0033, 0x0035, 0x0038,
    0x003A, 0x003D, 0x0040, 0x0043, 0x0046, 0x0049, 0x004D, 0x0050,
    0x0054, 0x0057, 0x005B, 0x005F, 0x0063, 0x0067, 0x006B, 0x006F,
    0x0074, 0x0078, 0x007D, 0x0082, 0x0087, 0x008C, 0x0091, 0x0096,
    0x009C, 0x00A1, 0x00A7, 0x00AD, 0x00B3, 0x00BA, 0x00C0, 0x00C7,
    0x00CD, 0x00D4, 0x00DB, 0x00E3, 0x00EA, 0x00F2, 0x00FA, 0x0101,
    0x010A, 0x0112, 0x011B, 0x0123, 0x012C, 0x0135, 0x013F, 0x0148,
    0x0152, 0x015C, 0x0166, 0x0171, 0x017B, 0x0186, 0x0191, 0x019C,
    0x01A8, 0x01B4, 0x01C0, 0x01CC, 0x01D9, 0x01E5, 0x01F2, 0x0200,
    0x020D, 0x021B, 0x0229, 0x0237, 0x0246, 0x0255, 0x0264, 0x0273,
    0x0283, 0x0293, 0x02A3, 0x02B4, 0x02C4, 0x02D6, 0x02E7, 0x02F9,
    0x030B, 0x031D, 0x0330, 0x0343, 0x0356, 0x036A, 0x037E, 0x0392,
    0x03A7, 0x03BC, 0x03D1, 0x03E7, 0x03FC, 0x0413, 0x042A, 0x0441,
    0x0458, 0x0470, 0x0488, 0x04A0, 0x04B9, 0x04D2, 0x04EC, 0x0506,
    0x0520, 0x053B, 0x0556, 0x0572, 0x058E, 0x05AA, 0x05C7, 0x05E4,
    0x0601, 0x061F, 0x063E, 0x065C, 0x067C, 0x069B, 0x06BB, 0x06DC,
    0x06FD, 0x071E, 0x0740, 0x0762, 0x0784, 0x07A7, 0x07CB, 0x07EF,
    0x0813, 0x0838, 0x085D, 0x0883, 0x08A9, 0x08D0, 0x08F7, 0x091E,
    0x0946, 0x096F, 0x0998, 0x09C1, 0x09EB, 0x0A16, 0x0A40, 0x0A6C,
    0x0A98, 0x0AC4, 0x0AF1, 0x0B1E, 0x0B4C, 0x0B7A, 0x0BA9, 0x0BD8,
    0x0C07, 0x0C38, 0x0C68, 0x0C99, 0x0CCB, 0x0CFD, 0x0D30, 0x0D63,
    0x0D97, 0x0DCB, 0x0E00, 0x0E35, 0x0E6B, 0x0EA1, 0x0ED7, 0x0F0F,
    0x0F46, 0x0F7F, 0x0FB7, 0x0FF1, 0x102A, 0x1065, 0x109F, 0x10DB,
    0x1116, 0x1153, 0x118F, 0x11CD, 0x120B, 0x1249, 0x1288, 0x12C7,
    0x1307, 0x1347, 0x1388, 0x13C9, 0x140B, 0x144D, 0x1490, 0x14D4,
    0x1517, 0x155C, 0x15A0, 0x15E6, 0x162C, 0x1672, 0x16B9, 0x1700,
    0x1747, 0x1790, 0x17D8, 0x1821, 0x186B, 0x18B5, 0x1900, 0x194B,
    0x1996, 0x19E2, 0x1A2E, 0x1A7B, 0x1AC8, 0x1B16, 0x1B64, 0x1BB3,
    0x1C02, 0x1C51, 0x1CA1, 0x1CF1, 0x1D42, 0x1D93, 0x1DE5, 0x1E37,
    0x1E89, 0x1EDC, 0x1F2F, 0x1F82, 0x1FD6, 0x202A, 0x207F, 0x20D4,
    0x2129, 0x217F, 0x21D5, 0x222C, 0x2282, 0x22DA, 0x2331, 0x2389,
    0x23E1, 0x2439, 0x2492, 0x24EB, 0x2545, 0x259E, 0x25F8, 0x2653,
    0x26AD, 0x2708, 0x2763, 0x27BE, 0x281A, 0x2876, 0x28D2, 0x292E,
    0x298B, 0x29E7, 0x2A44, 0x2AA1, 0x2AFF, 0x2B5C, 0x2BBA, 0x2C18,
    0x2C76, 0x2CD4, 0x2D33, 0x2D91, 0x2DF0, 0x2E4F, 0x2EAE, 0x2F0D,
    0x2F6C, 0x2FCC, 0x302B, 0x308B, 0x30EA, 0x314A, 0x31AA, 0x3209,
    0x3269, 0x32C9, 0x3329, 0x3389, 0x33E9, 0x3449, 0x34A9, 0x3509,
    0x3569, 0x35C9, 0x3629, 0x3689, 0x36E8, 0x3748, 0x37A8, 0x3807,
    0x3867, 0x38C6, 0x3926, 0x3985, 0x39E4, 0x3A43, 0x3AA2, 0x3B00,
    0x3B5F, 0x3BBD, 0x3C1B, 0x3C79, 0x3CD7, 0x3D35, 0x3D92, 0x3DEF,
    0x3E4C, 0x3EA9, 0x3F05, 0x3F62, 0x3FBD, 0x4019, 0x4074, 0x40D0,
    0x412A, 0x4185, 0x41DF, 0x4239, 0x4292, 0x42EB, 0x4344, 0x439C,
    0x43F4, 0x444C, 0x44A3, 0x44FA, 0x4550, 0x45A6, 0x45FC, 0x4651,
    0x46A6, 0x46FA, 0x474E, 0x47A1, 0x47F4, 0x4846, 0x4898, 0x48E9,
    0x493A, 0x498A, 0x49D9, 0x4A29, 0x4A77, 0x4AC5, 0x4B13, 0x4B5F,
    0x4BAC, 0x4BF7, 0x4C42, 0x4C8D, 0x4CD7, 0x4D20, 0x4D68, 0x4DB0,
    0x4DF7, 0x4E3E, 0x4E84, 0x4EC9, 0x4F0E, 0x4F52, 0x4F95, 0x4FD7,
    0x5019, 0x505A, 0x509A, 0x50DA, 0x5118, 0x5156, 0x5194, 0x51D0,
    0x520C, 0x5247, 0x5281, 0x52BA, 0x52F3, 0x532A, 0x5361, 0x5397,
    0x53CC, 0x5401, 0x5434, 0x5467, 0x5499, 0x54CA, 0x54FA, 0x5529,
    0x5558, 0x5585, 0x55B2, 0x55DE, 0x5609, 0x5632, 0x565B, 0x5684,
    0x56AB, 0x56D1, 0x56F6, 0x571B, 0x573E, 0x5761, 0x5782, 0x57A3,
    0x57C3, 0x57E2, 0x57FF, 0x581C, 0x5838, 0x5853, 0x586D, 0x5886,
    0x589E, 0x58B5, 0x58CB, 0x58E0, 0x58F4, 0x5907, 0x5919, 0x592A,
    0x593A, 0x5949, 0x5958, 0x5965, 0x5971, 0x597C, 0x5986, 0x598F,
    0x5997, 0x599E, 0x59A4, 0x59A9, 0x59AD, 0x59B0, 0x59B2, 0x59B3,
};

namespace spu_internal {
namespace {

// Prediction weights for the last two output samples, in 64ths.
constexpr s32 kFilter[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// Played in place of a block that cannot be fetched: silent, loop end without repeat, so the
// voice stops at its next fetch.
constexpr u8 kSilentEndBlock[16] = {0x00, 0x01};

// The rate rules shared by the ADSR phases and the volume sweeps: a step and a counter
// increment from rate r and base step. The level only changes when the counter's bit 15
// becomes set. The increment is 0 only where the caller says so (the "never" rates).
inline void envelope_rate(u32 r, s32 base, bool exponential, bool decrease, s32 level, bool never, s32 &step,
                          s32 &inc) {
    // Below rate 44 the step grows by powers of two: rate 0 with base 7 gives 7 * 2048 = 14336 per
    // change. From 44 on the step stays at base and, from 48, the counter slows instead: rate 48
    // adds 0x4000, so the level moves on every second call.
    step = r < 44 ? base * (1 << (11 - (r >> 2))) : base;
    inc = r < 48 ? 0x8000 : (0x8000 >> ((r >> 2) - 11));
    if (exponential) {
        if (decrease) {
            // Scales the step by the level: -16384 at level 0x4000 becomes -8192. The shift rounds
            // down, so a positive level still loses at least 1 and the fall reaches zero.
            step = (step * level) >> 15;
        } else if (level >= 0x6000) {
            // Near the top an exponential rise runs at a quarter of its speed. Below rate 40 the
            // step is a multiple of 4 and can be divided exactly; for 40 to 43 it is only a
            // multiple of 2, so half comes from the step and half from the counter; above that the
            // counter takes it all.
            if (r < 40) {
                step >>= 2;
            } else if (r < 44) {
                step >>= 1;
                inc = 0x4000;
            } else {
                inc >>= 2;
            }
        }
    }
    if (never) {
        inc = 0;
    } else if (inc == 0) {
        // Slow rates shift the increment down to nothing, for instance 0x8000 >> 17 at rate 112.
        // They still have to move, so they count by 1 and change the level once in 32768 calls.
        inc = 1;
    }
}

// Expands the 14 data bytes after the two header bytes into 28 samples. The filter history carries
// over from the previous block in hist1 and hist2, so blocks must be decoded in playing order.
void decode_block(SpuVoice &v, const u8 *blk) {
    u32 shift = blk[0] & 15u;
    if (shift > 12) shift = 12;
    u32 filter = blk[0] >> 4;
    if (filter > 4) filter = 0;
    const s32 f0 = kFilter[filter][0];
    const s32 f1 = kFilter[filter][1];
    s32 h1 = v.hist1;
    s32 h2 = v.hist2;
    for (u32 n = 0; n < 28; ++n) {
        // The low nibble of each byte comes first. Moving it to the top of 16 bits gives it its
        // sign before the shift: nibble 15 is -4096, and with shift 12 becomes -1.
        const u32 nibble = (blk[2 + (n >> 1)] >> ((n & 1u) * 4u)) & 15u;
        const s32 t = static_cast<s16>(static_cast<u16>(nibble << 12)) >> shift;
        // Adding 32 rounds the prediction to the nearest: with filter 1 and h1 = 1000, (60000 +
        // 32) >> 6 is 938. The clamped result is what enters the history.
        const s32 s = clamp16(t + ((f0 * h1 + f1 * h2 + 32) >> 6));
        h2 = h1;
        h1 = s;
        v.samples[n] = static_cast<s16>(s);
    }
    v.hist1 = static_cast<s16>(h1);
    v.hist2 = static_cast<s16>(h2);
}

void block_fetch(u32 slot) {
    SpuVoice &v = g_spu.voices[slot];
    const bool hw = slot < SPU_HW_VOICES;
    // The flags still belong to the block that has just finished playing, so an end takes effect
    // only after its last sample. On an end without repeat the envelope is zeroed here and
    // adsr_step clears active later in the same render; the block is still fetched but plays
    // silently.
    if (v.flags & 1u) {
        v.cur_addr = v.repeat_addr & SPU_RAM_MASK;
        if (!(v.flags & 2u)) {
            voice_log_event(SPU_EV_END_STOP, slot);
            v.env_phase = 3;
            v.env_counter = 0;
            v.env = 0;
        } else {
            voice_log_event(SPU_EV_END_LOOP, slot);
        }
    }
    // A block is 16 bytes, so 0x7FFF0 is the last address at which one fits below 0x80000;
    // anything higher starts over at 0.
    const u32 addr = v.cur_addr >= 0x7FFF1u ? 0u : v.cur_addr;
    const u8 *src;
    if (v.bank == 0) {
        // Only sound RAM reads can hit the IRQ address; the other banks skip the test.
        irq_test(addr, 16);
        src = &g_spu_ram[addr];
    } else {
        src = bank_block(v.bank, addr);
        if (!src) src = kSilentEndBlock;
    }
    // The last three samples must be saved before decode_block overwrites them, because
    // interpolate needs them for indices 0 to 2.
    v.prev[0] = v.samples[25];
    v.prev[1] = v.samples[26];
    v.prev[2] = v.samples[27];
    decode_block(v, src);
    const u8 f = src[1];
    if (f & 4u) {
        // A loop start marks this block as the repeat target. Hardware voices also show it in
        // their register, in units of 8 bytes.
        v.repeat_addr = addr;
        if (hw) g_spu.regs[slot * 8u + VR_REPEAT] = static_cast<u16>(addr >> 3);
    }
    v.flags = f;
    v.sample_idx = 0;
    // The mask wraps the address after the last block back to 0.
    v.cur_addr = (addr + 16u) & SPU_RAM_MASK;
    if (hw && (f & 1u)) g_spu.endx_latch |= 1u << slot;
}

// Counters restored from a snapshot may hold any value; they wrap instead of overflowing.
inline s32 wrap_add(s32 a, s32 b) { return static_cast<s32>(static_cast<u32>(a) + static_cast<u32>(b)); }

// Interpolates between the four samples ending at sample_idx; the three before sample 0
// come from the previous block.
s32 interpolate(const SpuVoice &v) {
    // Bits 4 to 11 of the phase choose one of 256 positions between two samples.
    const u32 i = (v.phase >> 4) & 0xFFu;
    const u32 j = static_cast<u32>(v.sample_idx);  // 0-27 after any fetch
    s16 head[6];
    const s16 *s;
    if (j >= 3) {
        s = &v.samples[j - 3];
    } else {
        std::memcpy(head, v.prev, sizeof v.prev);
        std::memcpy(head + 3, v.samples, 3 * sizeof(s16));
        // With j = 1 the four inputs are prev[1], prev[2], samples[0] and samples[1].
        s = &head[j];
    }
    const s16 *g = spu_gauss_table;
    // s[0] is the oldest sample and s[3] the one at sample_idx. For i from 0 to 255 the outer two
    // indices stay in the lower half of the table and the inner two in the upper half.
    const s32 sum = g[0xFF - i] * s[0] + g[0x1FF - i] * s[1] + g[0x100 + i] * s[2] + g[i] * s[3];
    return static_cast<s16>(sum >> 15);
}

void adsr_step(SpuVoice &v, u16 lo, u16 hi) {
    // The switch to decay comes before the rates are chosen, so decay already applies on this
    // call. It needs exactly 0x7FFF, which the attack's clamp below supplies.
    if (v.env_phase == 0 && v.env == 0x7FFF) v.env_phase = 1;
    u32 r;
    s32 base;
    bool exponential;
    bool decrease;
    bool never = false;
    switch (v.env_phase) {
        case 0:
            r = (lo >> 8) & 0x7Fu;
            base = 7 - static_cast<s32>((lo >> 8) & 3u);
            exponential = (lo & 0x8000u) != 0;
            decrease = false;
            never = r == 127;
            break;
        case 1:
            // A multiple of 4, so there are no low rate bits to alter the base step.
            r = 4u * ((lo >> 4) & 15u);
            base = -8;
            exponential = true;
            decrease = true;
            break;
        case 2:
            r = (hi >> 6) & 0x7Fu;
            decrease = (hi & 0x4000u) != 0;
            base = decrease ? -8 + static_cast<s32>((hi >> 6) & 3u) : 7 - static_cast<s32>((hi >> 6) & 3u);
            exponential = (hi & 0x8000u) != 0;
            never = r == 127;
            break;
        case 3:
            r = 4u * (hi & 0x1Fu);
            base = -8;
            exponential = (hi & 0x20u) != 0;
            decrease = true;
            never = r == 124;
            break;
        default: return;  // any other phase holds the envelope
    }
    s32 step, inc;
    envelope_rate(r, base, exponential, decrease, v.env, never, step, inc);
    v.env_counter = wrap_add(v.env_counter, inc);
    if (v.env_counter & 0x8000) {
        // The counter restarts from 0 and drops any excess, so a level change always takes a whole
        // number of calls.
        v.env_counter = 0;
        const s32 sum = v.env + step;
        switch (v.env_phase) {
            case 0: {
                const u16 old = static_cast<u16>(v.env);
                u16 nw = static_cast<u16>(sum);
                // Catches a rise past the maximum: 0x7000 + 0x3800 is 0xA800, which has bit 15 set
                // and becomes 0x7FFF.
                if ((nw & 0x8000u) && !(old & 0x8000u)) nw = 0x7FFF;
                v.env = static_cast<s16>(nw);
                break;
            }
            case 1:
                v.env = static_cast<s16>(sum < 0 ? 0 : sum);
                // The sustain level is compared after the step. A field of 3 gives 4 * 0x800 =
                // 0x2000; a field of 15 gives 0x8000, above any level, so the first decay step
                // already ends the phase.
                if (static_cast<u16>(v.env) < ((lo & 15u) + 1u) * 0x800u) v.env_phase = 2;
                break;
            case 2: {
                const s16 nw = static_cast<s16>(static_cast<u16>(sum));
                // A step in either direction that leaves the range turns negative as 16 bits, so
                // the direction tells which limit was passed.
                v.env = nw < 0 ? (decrease ? 0 : 0x7FFF) : nw;
                break;
            }
            default: v.env = static_cast<s16>(sum < 0 ? 0 : sum); break;
        }
    }
    // Tested on every call and not only on a level change, so a voice released at level 0 stops at
    // once.
    if (v.env_phase == 3 && v.env == 0) v.active = 0;
}

}  // namespace

void voice_log_event(u8 kind, u32 slot) {
    const u16 *r = voice_regs(slot);
    log_event(kind, static_cast<u8>(slot), r[VR_PITCH], g_spu.voices[slot].cur_addr, r[VR_ADSR_LO], r[VR_ADSR_HI],
              r[VR_VOL_L], r[VR_VOL_R]);
}

// Steps a volume only when bit 15 of w selects a sweep; otherwise level and counter stay
// untouched.
void sweep_env_step(SpuSweepEnv *env, u16 w) {
    if (!(w & 0x8000u)) return;
    const u32 r = w & 0x7Fu;
    const bool decrease = (w & 0x2000u) != 0;
    const s32 base = decrease ? -8 + static_cast<s32>(w & 3u) : 7 - static_cast<s32>(w & 3u);
    s32 working = env->level;
    // With bit 12 set the level is kept negative but stepped as a magnitude: -0x2000 with step
    // 0x3800 becomes -0x5800. A level whose sign does not fit the bit counts as 0 in the clamp
    // that follows.
    if (w & 0x1000u) working = -working;
    working = working < 0 ? 0 : (working > 0x7FFF ? 0x7FFF : working);
    s32 step, inc;
    envelope_rate(r, base, (w & 0x4000u) != 0, decrease, working, r == 127, step, inc);
    env->counter = wrap_add(env->counter, inc);
    if (env->counter & 0x8000) {
        env->counter = 0;
        s32 level = working + step;
        level = level < 0 ? 0 : (level > 0x7FFF ? 0x7FFF : level);
        env->level = static_cast<s16>((w & 0x1000u) ? -level : level);
    }
}

// Takes hardware voices only, as it indexes regs and the ENDX bits by v directly. next_bank is
// saved first because the reset wipes the whole record; volume sweeps are not touched.
void voice_key_on(u32 v) {
    SpuVoice &x = g_spu.voices[v];
    const u16 *r = &g_spu.regs[v * 8u];
    const s32 bank = x.next_bank;
    x = SpuVoice{};
    x.bank = bank;
    x.active = 1;
    // Dropping bit 0 aligns the start to 16 bytes: 0x0203 becomes 0x202 * 8 = 0x1010.
    x.cur_addr = (r[VR_START] & 0xFFFEu) * 8u;
    x.repeat_addr = (r[VR_REPEAT] & 0xFFFEu) * 8u;
    // Marks the block as used up, so the first voice_render fetches from cur_addr.
    x.sample_idx = 28;
    ++g_spu.key_on_count;
    g_spu.endx_latch &= ~(1u << v);
    voice_log_event(SPU_EV_KEYON, v);
}

// Starts the release from the current level; the voice stays active until adsr_step brings it to
// zero. An idle voice is ignored and logs nothing.
void voice_key_off(u32 v) {
    SpuVoice &x = g_spu.voices[v];
    if (!x.active) return;
    voice_log_event(SPU_EV_KEYOFF, v);
    x.env_phase = 3;
    x.env_counter = 0;
}

template <bool kTap>
s16 voice_render(u32 slot, bool noise, SpuShadowVoiceTap *tap) {
    SpuVoice &v = g_spu.voices[slot];
    // Noise voices fetch as well, so their end flags, loop points and IRQ tests go on although the
    // decoded samples are not heard.
    if (v.sample_idx >= 28) block_fetch(slot);
    const s32 raw = noise ? static_cast<s16>(g_spu.noise_lfsr) : interpolate(v);
    const s16 out = clamp16((raw * v.env) >> 15);
    if constexpr (kTap) {
        // The shadow interpolates forward from the current sample; noise voices too, from
        // their block samples.
        const s32 j = v.sample_idx;
        // The tap is filled before the envelope and pitch advance, so it shows the level used for
        // out, and j is still at most 27. valid is only set here, never cleared, and the volumes
        // are not filled in.
        tap->s0 = v.samples[j > 0 ? j - 1 : 0];
        tap->s1 = v.samples[j];
        tap->s2 = v.samples[j + 1 < 27 ? j + 1 : 27];
        tap->s3 = v.samples[j + 2 < 27 ? j + 2 : 27];
        tap->t = static_cast<float>(v.phase) * (1.0f / 4096.0f);
        tap->env = static_cast<u16>(v.env);
        tap->valid = 1;
    }
    const u16 *r = voice_regs(slot);
    adsr_step(v, r[VR_ADSR_LO], r[VR_ADSR_HI]);
    v.phase += r[VR_PITCH] & kPitchStepMask;
    // Stops at 28 so that no block is skipped. Steps left over stay in phase and count in the next
    // call: index 27 with phase 0x3800 ends at 28 with 0x2800.
    while (v.phase >= 0x1000u && v.sample_idx < 28) {
        v.phase -= 0x1000u;
        ++v.sample_idx;
    }
    return out;
}

// The template body exists only in this source file, so both forms are instantiated here for
// callers elsewhere. The false form never touches its tap argument.
template s16 voice_render<false>(u32, bool, SpuShadowVoiceTap *);
template s16 voice_render<true>(u32, bool, SpuShadowVoiceTap *);

void noise_step(u16 ctrl) {
    // Takes 4 to 7 off the timer per call, chosen by bits 8 and 9.
    g_spu.noise_timer = wrap_add(g_spu.noise_timer, -static_cast<s32>(((ctrl >> 8) & 3u) | 4u));
    if (g_spu.noise_timer < 0) {
        const u32 l = g_spu.noise_lfsr;
        // The inverted parity feeds a 1 into an all-zero register, so it cannot stick at zero.
        const u32 bit = ((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10) ^ 1u) & 1u;
        g_spu.noise_lfsr = static_cast<u16>((l << 1) | bit);
        const s32 add = static_cast<s32>(0x20000u >> ((ctrl >> 10) & 15u));
        g_spu.noise_timer = wrap_add(g_spu.noise_timer, add);
        // One reload may not be enough at the highest shift, where it is 0x20000 >> 15 = 4: a
        // timer at 0 less 7 is -7, then -3, then 1.
        if (g_spu.noise_timer < 0) g_spu.noise_timer = wrap_add(g_spu.noise_timer, add);
    }
}

}  // namespace spu_internal
