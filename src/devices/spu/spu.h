// SPU: sound registers, voices, sound RAM, the lazy mixer with its output ring, reverb,
// CD audio input, snapshots and the private voices that mods play from their sample banks.
// Everything runs on the emulation thread.
#pragma once
#include "util/types.h"

extern "C" {

enum : u32 {
    SPU_RAM_BYTES = 0x80000u,
    SPU_RAM_MASK = 0x7FFFFu,
    SPU_CYCLES_PER_SAMPLE = 768u,  // 33,868,800 / 44,100
    SPU_OUT_RING_FRAMES = 16384u,
    SPU_BATCH_FRAMES = 2048u,
    SPU_EVENT_RING_RECORDS = 1u << 20,
    SPU_CD_RING_FRAMES = 352800u,
    SPU_HW_VOICES = 24u,
    SPU_ALL_VOICES = 48u,  // 24 hardware voices, then 24 private voices
    SPU_SAMPLE_BANKS = 32u,  // bank 0 is sound RAM
    SPU_SNAPSHOT_SHORT = 3312u,
    SPU_SNAPSHOT_SHORT_PHASE = 3316u,
    SPU_SNAPSHOT_LONG = 6456u,
    SPU_SNAPSHOT_LONG_PHASE = 6460u,
    SPU_VOICE_RECORD_BYTES = 114u,
};

// The eight 16-bit registers of one voice, in register order.
struct SpuVoiceRegs {
    u16 vol_l;
    u16 vol_r;
    u16 pitch;
    u16 start;
    u16 adsr_lo;
    u16 adsr_hi;
    u16 adsr_vol;
    u16 repeat;
};

// Event kinds of the SPU event ring.
enum : u8 { SPU_EV_KEYON = 1, SPU_EV_KEYOFF = 2, SPU_EV_END_STOP = 3, SPU_EV_END_LOOP = 4, SPU_EV_IRQ = 5 };

struct SpuEventRecord {
    u64 seq;
    u32 frame;  // host frame counter when logged
    u8 kind;
    u8 v;  // voice slot 0-47, 0xFF for IRQ
    u16 pitch;
    u32 addr;
    u16 adsr_lo;
    u16 adsr_hi;
    u16 vol_l;
    u16 vol_r;
    u8 reserved[4];  // never written by logging
};

struct SpuDebugInfo {
    u16 ctrl;
    u32 active_mask;
    s16 main_l;
    s16 main_r;
    u16 cd_l;
    u16 cd_r;
    u32 key_on_count;
    u64 render_frames;
    u64 nonzero_frames;
    u32 last_peak;
    u32 peak;
    u32 cd_frames;
    u64 cd_push_frames;
    u64 cd_overflow_frames;
    u64 cd_underflow_frames;
};

struct SpuGlobalState {
    u16 ctrl;
    u16 main_l;
    u16 main_r;
    u32 kon;
    u32 koff;
    u32 pmon;
    u32 non;
    u32 eon;
    u32 endx;
    u32 active_mask;
    u16 irq_flag;
    u16 reverb_on;
    u32 irq_addr;
    u32 reverb_mbase;
    u32 reverb_cur;
    u32 capture_pos;
    u16 noise_lfsr;
    u16 reserved;
    u32 sweep_l_mask;
    u32 sweep_r_mask;
    u32 sweep_main;
};

struct SpuVoiceState {
    u32 active;
    u16 vol_l;
    u16 vol_r;
    u16 pitch;
    u16 start;
    u16 adsr_lo;
    u16 adsr_hi;
    u16 loop;
    u32 cur_addr;
    u32 repeat_addr;
    u8 flags;
    u8 sample_idx;
    u16 phase;
    u16 env;
    u8 env_phase;
    s16 vol_cur_l;
    s16 vol_cur_r;
};

// Start-up reset: sound RAM, registers, voices, sweeps, reverb, capture, the CD ring, the
// event ring and output ring (its drop counter survives), the mixer clock, the sample banks,
// the private voices and the shadow mix.
void spu_init(void);

// One 16-bit register at a physical address in 0x1F801C00-0x1F801FFF (zero-extended on
// read; only the low 16 bits of a written value count). Both catch the mixer up first.
u32 spu_read(u32 addr);
void spu_write(u32 addr, u32 value);
// SPUCNT without catching the mixer up (bit 6 is the SPU interrupt enable).
u32 spu_ctrl_read(void);

// DMA channel 4: one 32-bit word at the transfer address, which then advances by 4.
void spu_dma_write(u32 word);
u32 spu_dma_read(void);
int spu_dma_ready(void);

u8 *spu_get_ram(void);
u8 *spu_get_ram_ptr(void);
u32 spu_get_ram_bytes(void);
// Copies min(length, 0x80000 - addr) bytes; 0 for addr > 0x7FFFF or a null destination.
u32 spu_ram_peek(u32 addr, void *dst, u32 length);

// The published interpolation table (512 entries).
extern const s16 spu_gauss_table[512];

// Mixer: produces every sample owed up to the current guest cycle.
void spu_catch_up(void);
// The output gate is asked once per catch-up; non-zero means mix but do not queue.
void spu_set_output_gate(int (*gate)(void));
u32 spu_output_available(void);
// Moves up to n frames (interleaved left/right) out of the ring; returns how many.
int spu_output_pop(s16 *stereo_frames, int n);
void spu_output_drop(u32 n);
void spu_output_flush(void);
u64 spu_output_overflow_drops(void);

void spu_debug_info(SpuDebugInfo *out);
void spu_get_global_state(SpuGlobalState *out);
void spu_get_voice_state(u32 voice, SpuVoiceState *out);

u64 spu_event_total(void);
// Copies the newest min(total, n, ring size) records, oldest first; returns the count.
u32 spu_event_get(SpuEventRecord *dst, u32 n);
void spu_event_reset(void);

// CD audio input (interleaved stereo frames at 44.1 kHz).
void spu_cd_audio_push(const s16 *frames, int count);
void spu_cd_audio_reset(void);
u32 spu_cd_snapshot_bytes(void);
void spu_cd_snapshot_write(void *buffer);
// Pure check of a CD ring block: 1 when spu_cd_snapshot_read would accept it.
int spu_cd_snapshot_validate(const void *data, u32 size);
int spu_cd_snapshot_read(const void *data, u32 size);

// SPU block: registers, voices, global state, private voices and the sample phase.
u32 spu_snapshot_bytes(void);
int spu_snapshot_len_ok(u32 size);
void spu_snapshot_write(void *buffer);
// Pure check of a whole block: 1 when spu_snapshot_read would accept it.
int spu_snapshot_validate(const void *data, u32 size);
// Checks the whole block first; a refused block leaves the SPU untouched.
int spu_snapshot_read(const void *data, u32 size);
// One voice's record of the block (slot 0-23 hardware voices, 24-47 private voices; the
// voice's fields, then its volume sweeps), SPU_VOICE_RECORD_BYTES bytes. The writer does
// nothing for a null record or a slot out of range. The reader answers 1 when it loaded the
// record and 0, changing nothing, for a null record, a slot out of range or a record whose
// bank or sample index is out of range.
void spu_w_voice(u32 slot, void *record);
int spu_r_voice(u32 slot, const void *record);
struct SpuSnapshotDigests {
    u32 regs;    // bytes 0-511
    u32 voices;  // bytes 512-3247
    u32 rest;    // the remainder of the block
};
void spu_snapshot_part_digests(SpuSnapshotDigests *out);

// Sample banks and private voices for mods.
int spu_register_sample_bank(u32 index, const void *data, u32 length);
int spu_bind_next_voice_bank(u32 voice, u32 index);
int spu_private_voice_play(u32 voice, u32 index, const SpuVoiceRegs *params, u32 mode);
void spu_private_voice_stop(u32 mask);
int spu_private_voice_volume(u32 voice, u16 left, u16 right);
u32 spu_private_voice_active(void);

}  // extern "C"

// A sample saturated to 16 bits, as every audio stage (voices, mixer, CD audio) stores it.
inline s16 clamp16(s64 v) { return static_cast<s16>(v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v)); }
