// Syscalls and CPU traps, the dispatcher's fate for targets without code, and the call-bail
// diagnostics.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_BAIL_LEDGER_SLOTS = 1024u,
    PSX_UNALIGNED_REPORTS_MAX = 3u,
};

// Why a trap last set `pc` to 0: 1 and 2 fiber-mode ChangeThread, 3 Enter/ExitCriticalSection,
// 4 unknown dispatch absorbed; 0 after a fiber entry.
extern s32 g_pc0_reason;

// A fatal guest condition: writes text and a newline to psx_crash.txt in the working
// directory, then halts the run with the same text. Never returns.
[[noreturn]] void trap_crash(const char *text);

// SYSCALL. The caller has stored the instruction's own address in `pc`; the function number is
// a0 (code is the instruction's code field, unused). 0: continue after the SYSCALL (`pc` is
// 0); 1: leave the function at once, `pc` or a nested dispatch took over.
int psx_syscall(CPUState *cpu, u32 code);
// BREAK and the overflow trap of ADD/ADDI/SUB: fatal. The overflow reads the faulting
// instruction's address from `pc`.
[[noreturn]] void psx_break(CPUState *cpu, u32 code, u32 pc);
[[noreturn]] void psx_arith_overflow(CPUState *cpu);
// A misaligned load or store: a fatal report; if it returns, the caller abandons the access
// and leaves.
void psx_unaligned_access(CPUState *cpu, u32 addr, u32 pc);
// A target without native code that the RAM-code dispatcher declined: follows recognised jump
// stubs and sets `pc` to where execution continues (0 = return to the caller), or does not
// return. phys is the physical address the dispatcher looked up.
void psx_unknown_dispatch(CPUState *cpu, u32 target, u32 phys);
// 1 when pc may be dispatched: non-zero and not the exception sentinel.
int psx_is_dispatchable(u32 pc);

// Call-bail ledger and the return-address tripwire.
struct BailLedgerEntry {
    u32 site_ra;
    u32 wild_pc;
    u32 site_sp;
    u32 guest_sp;
    u64 count;
    u32 first_frame;
    u8 used;
};
extern u32 g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp;
extern u32 g_bail_first_frame, g_bail_first_in_exc;
extern u32 g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;
void psx_bail_record(u32 site_ra, u32 site_sp, u32 wild_pc, u32 guest_sp);
void psx_bail_ledger_top(u32 *site_ra, u32 *wild_pc, u32 *site_sp, u32 *guest_sp, u64 *count, u32 *unique);
void psx_ra_tripwire(CPUState *cpu, u32 prev_ra, u32 pc, u32 site);
}
