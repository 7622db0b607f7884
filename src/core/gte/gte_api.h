// The geometry coprocessor (COP2) as other code reaches it: register transfers on the CPU
// context's backing words, command execution, the replay sandbox and the inert diagnostics.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

// Runs one command (the low 25 bits of the COP2 instruction) and marks the GTE busy for its
// latency; the HLE form does not charge. An opcode the GTE does not know is fatal.
void gte_execute(CPUState *cpu, u32 command);
void psx_hle_gte_execute(CPUState *cpu, u32 command);

// MFC2/SWC2 and CFC2 reads (register numbers above 31 read 0).
u32 gte_read_data(CPUState *cpu, u32 n);
u32 gte_read_ctrl(CPUState *cpu, u32 n);
// MTC2/LWC2 and CTC2 writes (register numbers above 31 are ignored).
void gte_write_data(CPUState *cpu, u32 n, u32 v);
void gte_write_ctrl(CPUState *cpu, u32 n, u32 v);

// Brings every backing word into its canonical form (sign/zero extension, derived words).
void gte_cpu_canonicalize_backing(CPUState *cpu);
// After a save-state load: canonical words, and everything precise recorded so far is stale.
void gte_canonicalize_cpu_state(CPUState *cpu);

// Shadow re-execution of code: results as usual, no side effects. begin answers 1 when it
// opened the sandbox, 0 when it was already open.
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);

// Diagnostics kept for the debug commands; nothing is recorded in this build.
u64 gte_get_exec_count(void);
u64 gte_rtp_ring_total(void);
u64 gte_latch_total(void);
u64 gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char *buf, int cap);
int gte_intpl_ring_dump_json(char *buf, int cap);
int gte_latch_dump_json(char *buf, int cap);
int gte_fstat_dump_json(char *buf, int cap, int frames);

}  // extern "C"
