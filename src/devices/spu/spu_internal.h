// State and helpers shared by the SPU's own files (registers, voices, mixer, reverb, CD
// input, snapshot, banks). Nothing outside src/devices/spu_*.cpp includes this.
#pragma once
#include "util/types.h"
#include "devices/spu/spu.h"

struct SpuShadowTap;
struct SpuShadowVoiceTap;

namespace spu_internal {

// Register indices ((address - 0x1F801C00) / 2).
enum : u32 {
    R_MAIN_VOL_L = 0xC0,  // 1D80
    R_MAIN_VOL_R = 0xC1,
    R_VLOUT = 0xC2,
    R_VROUT = 0xC3,
    R_KON_LO = 0xC4,
    R_KON_HI = 0xC5,
    R_KOFF_LO = 0xC6,
    R_KOFF_HI = 0xC7,
    R_PMON_LO = 0xC8,
    R_PMON_HI = 0xC9,
    R_NON_LO = 0xCA,
    R_NON_HI = 0xCB,
    R_EON_LO = 0xCC,
    R_EON_HI = 0xCD,
    R_ENDX_LO = 0xCE,
    R_ENDX_HI = 0xCF,
    R_MBASE = 0xD1,     // 1DA2
    R_IRQ_ADDR = 0xD2,  // 1DA4
    R_TRANSFER_ADDR = 0xD3,
    R_FIFO = 0xD4,
    R_SPUCNT = 0xD5,  // 1DAA
    R_TRANSFER_CTRL = 0xD6,
    R_SPUSTAT = 0xD7,
    R_CD_VOL_L = 0xD8,  // 1DB0
    R_CD_VOL_R = 0xD9,
    R_CUR_MAIN_L = 0xDC,  // 1DB8
    R_CUR_MAIN_R = 0xDD,
    R_REVERB = 0xE0,  // 1DC0: dAPF1 ... vRIN
};

// Voice register offsets inside a voice's eight words.
enum : u32 { VR_VOL_L, VR_VOL_R, VR_PITCH, VR_START, VR_ADSR_LO, VR_ADSR_HI, VR_ADSR_VOL, VR_REPEAT };

// SPUCNT bits.
enum : u16 {
    CNT_CD_ENABLE = 1u << 0,
    CNT_CD_REVERB = 1u << 2,
    CNT_IRQ_ENABLE = 1u << 6,
    CNT_REVERB_WRITE = 1u << 7,
    CNT_ENABLE = 1u << 15,
};

// The part of a voice's pitch register that steps the sample position. 0x4000 therefore
// holds the voice still; the one place to change if that rule ever changes.
constexpr u32 kPitchStepMask = 0x3FFFu;

struct SpuSweepEnv {
    s16 level;
    s32 counter;
};

struct SpuVoice {
    s32 active;
    u32 cur_addr;
    u32 repeat_addr;
    s32 bank;
    s32 next_bank;
    // Everything from here on is cleared by a key-on.
    s16 samples[28];
    s16 prev[3];
    s32 sample_idx;
    u32 phase;
    s16 hist1;
    s16 hist2;
    u8 flags;
    s16 env;
    s32 env_counter;
    u8 env_phase;
};

struct SpuState {
    u16 regs[256];
    u32 transfer_addr;
    u8 irq_flag;
    u32 endx_latch;
    u32 kon_latch;
    u32 koff_latch;
    u32 key_on_count;
    u16 noise_lfsr;
    s32 noise_timer;
    SpuSweepEnv sweep_voice_env[SPU_ALL_VOICES][2];
    SpuSweepEnv sweep_main_env[2];
    SpuVoice voices[SPU_ALL_VOICES];
    // Reverb.
    u32 rev_cur;
    u8 rev_phase;
    s32 rev_in_hold_l;
    s32 rev_in_hold_r;
    s32 rev_out_l;
    s32 rev_out_r;
    // Capture buffers.
    u32 capture_pos;
    // Private voices.
    u32 private_enabled;
    u16 private_regs[SPU_HW_VOICES][8];
    u8 private_modes[SPU_HW_VOICES];
};

extern SpuState g_spu;
extern u8 g_spu_ram[SPU_RAM_BYTES];

inline u16 rd16(const u8 *p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline void wr16(u8 *p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// The eight registers of a voice slot (hardware voices in the register file, private
// voices in their own block).
inline const u16 *voice_regs(u32 slot) {
    return slot < SPU_HW_VOICES ? &g_spu.regs[slot * 8u] : g_spu.private_regs[slot - SPU_HW_VOICES];
}

// A volume as the mixer uses it: the sweep level in sweep mode, else register * 2.
inline s16 current_volume(u16 reg, const SpuSweepEnv &env) {
    return (reg & 0x8000u) ? env.level : static_cast<s16>(static_cast<u16>(reg << 1));
}

// IRQ address test over n bytes at a (sound RAM accesses of every source).
void irq_test_slow(u32 a, u32 n);
inline void irq_test(u32 a, u32 n) {
    if ((g_spu.regs[R_SPUCNT] & CNT_IRQ_ENABLE) && !g_spu.irq_flag) irq_test_slow(a, n);
}
void irq_raise(u32 unit);

// Volume sweep step of one side (main volumes and voice slots).
void sweep_env_step(SpuSweepEnv *env, u16 w);

// Voices.
void voice_key_on(u32 v);
void voice_key_off(u32 v);
// One sample of an active slot: block fetch if due, sample with envelope, ADSR step, pitch
// step. Returns the enveloped sample. With kTap, records what the shadow mix needs of this
// sample in *tap; without it the recording is compiled out of the mixer's loop.
template <bool kTap>
s16 voice_render(u32 slot, bool noise, SpuShadowVoiceTap *tap);
void noise_step(u16 ctrl);
void voice_log_event(u8 kind, u32 slot);

// Mixer.
void mixer_reset(void);
void mixer_anchor(u32 phase);  // re-anchor after a snapshot load, ring emptied
void log_event(u8 kind, u8 v, u16 pitch, u32 addr, u16 adsr_lo, u16 adsr_hi, u16 vol_l, u16 vol_r);
void event_ring_clear(void);
u64 mixer_clock(void);  // cycle of the last produced sample

// Shadow tap: every batch starts one (cleared for frames when on; null when off), and the
// frames recorded in it are set once the batch is mixed.
SpuShadowTap *shadow_tap_begin(u32 frames, bool on);
void shadow_tap_set_count(u32 frames);

// Reverb: the mixer's per-sample use at half rate.
void reverb_sample(s32 rev_l, s32 rev_r, u16 ctrl, s32 *out_l, s32 *out_r);
void reverb_step(s16 in_l, s16 in_r, bool write_enable);

// CD input.
void cd_take(u16 ctrl, s16 *l, s16 *r);
void cd_clear_all(void);
u32 cd_frames_queued(void);
void cd_counters(u64 *push, u64 *overflow, u64 *underflow);

// Sample banks: the bytes of a 16-byte block at offset in bank, or null.
const u8 *bank_block(s32 bank, u32 offset);
void banks_free_all(void);

}  // namespace spu_internal
