// Determinism self-check (PSX_RB_SELFCHECK): every so often it snapshots the machine at a safe
// resume point, records a span of frames (their input and state digests), then reloads the
// snapshot and re-simulates the span with the recorded input several times, comparing every
// frame's digests, and prints one PASS or FAIL line per window.
//
// It is driven from three places on the emulation thread: the end of each host frame
// (psx_selfcheck_finish_frame), the interrupt checks (psx_selfcheck_poll), where snapshots are
// taken, and the present path (psx_selfcheck_flush_load), where reloads normally happen. A
// reload restarts guest execution from the scheduler and does not return.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/state/state_hooks.h"
#include "savestate/netplay/net_pad.h"

extern "C" {
void psx_selfcheck_init(CPUState *cpu, u32 bios_checksum, u32 game_entry_pc);
// arm_block: 1 while a window must not open (three or more local pads without a multitap).
void psx_selfcheck_finish_frame(int arm_block);
// A self-check step at an interrupt check point with the given resume pc (the safe-point hook
// of core/state/state_hooks.h, which also answers psx_selfcheck_enabled).
int psx_selfcheck_poll(CPUState *cpu, u32 pc);
void psx_selfcheck_flush_load(void);
// The player's save or load is being served (savestate_poll, at an interrupt check): a window
// that is recording or re-simulating is abandoned, as one whose frame end still finds the
// request pending. A request from the debug server is served at an interrupt check before the
// frame ends, so the frame end alone never sees it.
void psx_selfcheck_user_state_served(void);
void psx_selfcheck_note_pad(int slot, u16 buttons, const u8 axes[4], u8 type);
// With mashing on and a window idle, armed or recording: replaces the pad's button word.
int psx_selfcheck_mash_override(PsxNetPad *pad);

int psx_selfcheck_defer_present(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_input_locked(void);
}
