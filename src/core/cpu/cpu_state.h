// The one guest CPU context: R3000A registers, COP0 and GTE register files, the bus
// callbacks that guest loads and stores go through, and the pipeline timing fields.
#pragma once
#include <cstddef>
#include <type_traits>
#include "util/types.h"

extern "C" {

typedef u32 (*PsxReadFn)(u32 addr);
typedef void (*PsxWriteFn)(u32 addr, u32 value);

enum : u32 {
    PSX_COP0_SR = 12,
    PSX_COP0_CAUSE = 13,
    PSX_COP0_EPC = 14,
    PSX_LOAD_NONE = 32,  // interlock slot meaning "no register"
    PSX_RESET_VECTOR = 0xBFC00000u,
    PSX_RESET_SR = 0x00400000u,  // BEV set, everything else clear
};

struct CPUState {
    u32 gpr[32];
    u32 pc;  // next/resume PC handed between native code and the dispatcher; 0 = nothing pending
    u32 hi;
    u32 lo;
    u32 cop0[32];
    u32 cop2_data[32];
    u32 cop2_ctrl[32];
    PsxReadFn read_word;
    PsxWriteFn write_word;
    PsxReadFn read_half;
    PsxWriteFn write_half;
    PsxReadFn read_byte;
    PsxWriteFn write_byte;
    u64 muldiv_busy_until;
    u64 gte_busy_until;
    u8 load_countdown[33];
    u8 load_slot;
    u8 load_prev;
    u8 load_pending;
    u32 load_latency;
};

// Size of the timing record kept in save states.
enum : u32 { PSX_CPU_TIMING_RECORD_BYTES = 48, PSX_CPU_REGISTER_BLOCK_BYTES = 524 };

// Puts a context into its power-on state as start-up creates it: zero-filled, no pending
// load, instruction cache reset, bus callbacks installed, PC at the reset vector and SR with
// only BEV set.
void psx_cpu_state_reset_for_boot(CPUState *cpu);

// Shares the context's Status and Cause words with the bus and the interrupt controller and
// hands the context to diagnostics, netplay and the self-check. The context must not move
// afterwards.
void psx_cpu_state_bind(CPUState *cpu, u32 bios_checksum, u32 game_entry_pc);

// Who else a bind tells: the debug server (its CPU and the guest cycle profile) and the
// determinism self-check (switched on from the environment). Every program that binds a CPU
// must have both, start-up or not (the headless runner, the tests' machines), so the debug server
// and save states fill their member as the program loads, from registrar files that
// cmake/Subsystems.cmake names to the linker (diag/cpu_bind_hooks.cpp,
// savestate/selfcheck_bind_hooks.cpp). A null member is skipped.
struct PsxCpuBindHooks {
    void (*debugger)(CPUState *cpu);
    void (*selfcheck)(CPUState *cpu, u32 bios_checksum, u32 game_entry_pc);
};
extern PsxCpuBindHooks g_psx_cpu_bind_hooks;

// The 48-byte timing record: GTE and mult/div cycles remaining relative to now (0 when
// already past), the 33 interlock countdowns, slot, previous target, pending target and
// load latency. Loading rebuilds the busy-until cycles relative to the new now.
void psx_cpu_timing_save(const CPUState *cpu, u64 now, u8 out[PSX_CPU_TIMING_RECORD_BYTES]);
void psx_cpu_timing_load(CPUState *cpu, u64 now, const u8 in[PSX_CPU_TIMING_RECORD_BYTES]);

}  // extern "C"

static_assert(std::is_standard_layout_v<CPUState>);
static_assert(offsetof(CPUState, gpr) == 0);
static_assert(offsetof(CPUState, pc) == 128);
static_assert(offsetof(CPUState, hi) == 132);
static_assert(offsetof(CPUState, lo) == 136);
static_assert(offsetof(CPUState, cop0) == 140);
static_assert(offsetof(CPUState, cop2_data) == 268);
static_assert(offsetof(CPUState, cop2_ctrl) == 396);
static_assert(offsetof(CPUState, cop2_ctrl) + sizeof(u32) * 32 == PSX_CPU_REGISTER_BLOCK_BYTES);
static_assert(offsetof(CPUState, load_countdown) == offsetof(CPUState, gte_busy_until) + 8);
