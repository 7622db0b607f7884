// Levers for the tests of savestate/: the save deferral's clock and the load's resume replaced,
// resets of the process-wide state, and readings the program does not make. The program never
// calls these; they are kept out of the subsystem's own headers, which declare only its
// interface.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {

// The millisecond clock of the save deferral (null = the monotonic clock), and what a
// successful load resumes through (null = psx_scheduler_resume_at, which does not return).
// Both return the previous value.
typedef double (*SavestateClockFn)(void);
typedef void (*SavestateResumeFn)(u32 pc);
SavestateClockFn savestate_set_clock(SavestateClockFn fn);
SavestateResumeFn savestate_set_resume(SavestateResumeFn fn);
// Forgets configuration, requests and flags.
void savestate_reset(void);

// The boot-state checks without applying: 1 when boot_state_load_buffer would apply the
// container.
int boot_state_validate_buffer(const u8 *data, size_t len, u32 bios_checksum, u32 entry_pc);

// Forgets the start-button diagnostics' switches read once and the consumer's per-port memory.
void psx_start_diag_reset(void);

// Forgets the registered netplay profile and the registry's state (a registration lasts for
// the process).
void psx_mod_netplay_profile_reset_for_tests(void);

// The player's text of the reason a netplay session ended with; empty before a soft exit and
// for reasons without one.
const char *netplay_soft_exit_text(void);

// Switches the self-check off and forgets every window.
void psx_selfcheck_reset(void);

// Forgets the cached PSX_RB_SPU_DIG_REGS_ONLY switch.
void state_digest_reset_switches(void);

// Forgets the netplay timing switch read once, the last present, the gaps and the frame totals.
void netplay_timing_forget(void);

}  // extern "C"
