// Pipeline stalls, the load interlock and the instruction-cache model: what guest code pays
// beyond one cycle per instruction. The per-instruction step, the timed RAM loads and the
// cache hit test are inline in core/time/cycles_inline.h.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_ICACHE_WORDS = 1024u,  // 256 lines of four words
    PSX_ICACHE_INVALID = 2u,   // tag bit that makes an entry match no word-aligned fetch
    PSX_DIV_LATENCY = 37u,
};

// Multiply latency by leading zeros of the operand's magnitude (at least bit 10 set).
extern const u8 PSX_MULT_TAB24[32];
// Cycles of each GTE command by its low six opcode bits; 0 = not timed.
extern const u8 PSX_GTE_LAT_M1[64];

// One entry per cached word, indexed by (address & 0xFFC) / 4: the word's full address when
// valid, anything with bit 0 or 1 set when not. Saved in save states.
extern u32 g_psx_icache_tv[PSX_ICACHE_WORDS];
// Whether the cache model runs (-1 until psx_icache_reset), and the PSX_ICACHE cache (-1 not
// read yet).
extern s32 g_psx_icache_active;
extern s32 g_psx_icache_switch;

u32 psx_mult_latency_s(s32 rs);
u32 psx_mult_latency_u(u32 rs);
// After MULT/MULTU (latency of rs) and DIV/DIVU (37): the unit is busy until now + cycles.
u64 psx_muldiv_set(CPUState *cpu, u32 cycles);
// Before MFHI/MFLO: waits for the unit; a single outstanding cycle is forgiven.
void psx_muldiv_stall(CPUState *cpu);

u32 psx_gte_cmd_latency(u32 opcode);
// End of a GTE command: waits for the previous one, then busy for cycles.
u64 psx_gte_set(CPUState *cpu, u32 cycles);
// Before MTC2, CTC2, LWC2 and SWC2: waits for the GTE.
void psx_gte_stall(CPUState *cpu);
// Before MFC2 and CFC2 deliver to rt: behaves as a load whose latency is the GTE's remaining
// work.
void psx_gte_read(CPUState *cpu, u32 rt);

// Instruction fetch for overlay shards (the inline psx_icache_fetch for generated code), and
// the miss path both take.
void psx_icache_fetch_fn(CPUState *cpu, u32 pc);
void psx_icache_fetch_miss(CPUState *cpu, u32 pc);
// A guest store while the data cache is isolated: with the cache control word enabling tag
// stores it writes the tag of addr's line.
void psx_icache_isc_store(u32 cache_control, u32 addr, u32 value);

// PSX_ICACHE: on unless its first character is "0"; read once.
int psx_icache_enabled(void);
// All entries invalid; the active switch follows psx_icache_enabled().
void psx_icache_reset(void);

// Shadow replay for the overlay loader's check of a shard against the interpreter:
// record (0 -> 1) snapshots the tags, replay (1 -> 2) swaps the snapshot in, end (2 -> 0)
// puts the live tags back; abort goes to 0 from any state, restoring when replaying.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);

}  // extern "C"
