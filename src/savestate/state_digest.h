// State digests: CRC-32 fingerprints of the parts of the machine, taken at frame boundaries so
// that two runs of the same frames can be compared part by part without keeping whole states.
// Device blocks are the bytes their snapshot writers give save states.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
struct StateDigestParts {
    u32 cpu;       // registers, PC, HI, LO, SR/Cause/EPC, GTE data and control
    u32 clock;     // cycle counter, I_STAT, I_MASK, cycles since vblank, icache tags
    u32 timers;    // root-counter snapshot
    u32 ram;       // main RAM
    u32 dirty;     // dirty-RAM page bitmap
    u32 mod;       // low word of the mod state digest, 0 without one
    u32 combined;  // the five above, then mod when a mod digest exists
};

// Fills out (zeroed first; may be null); a null cpu fills nothing.
void netplay_core_digest_parts(const CPUState *cpu, StateDigestParts *out);
u32 netplay_core_digest(const CPUState *cpu);
u32 netplay_av_digest(void);
u32 netplay_cdrom_digest(void);
u32 netplay_spu_regs_digest(void);
u32 netplay_spu_digest(void);
u32 netplay_mdec_digest(void);
u32 netplay_aux_digest(void);
u32 netplay_spad_digest(void);
u32 netplay_dma_digest(void);
u32 netplay_sio_digest(void);
// Header, pad, memory-card protocol, protocol and pacing, rest of the block; all 0 when the
// block's spans do not end exactly at its size.
void netplay_sio_digest_parts(u32 out[5]);
// The five span CRCs of an SIO block with the given span ends, or all 0 when the spans are
// out of order or do not end exactly at bytes.
void state_digest_sio_parts(const u8 *block, u32 bytes, const u32 ends[5], u32 out[5]);
u32 netplay_baseline_ext_digest(void);
u32 netplay_master_digest(const CPUState *cpu);
}
