// Native BIOS calls and boot skip: the hook the dispatcher asks before its table lookup.
// The kernel's event functions reached through the B0 vector can be answered by host code
// working on the kernel's event control blocks; the first call of the BIOS shell (the intro)
// can return at once. Every A0, B0 and C0 call is logged in a ring.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
typedef int (*PSXBiosHleHook)(CPUState *cpu, u32 phys_target);

// Installed only while native calls or boot skip are on; non-zero from it means the call was
// answered and the guest continues at ra.
extern PSXBiosHleHook g_psx_bios_hle_hook;

// The launcher's requests, in order: native calls requested, keep the real intro, fast boot
// requested, the image has a DeliverEvent anchor, the image has a shell anchor, the game's
// entry PC is known.
struct PlanIn {
    int call_hle_requested;
    int keep_intro;
    int fast_boot;
    int has_deliver_event_anchor;
    int has_shell_anchor;
    int game_entry_known;
};
// The settings: native calls on, boot skip on, and whether to report each as unavailable.
struct PlanOut {
    int call_hle_on;
    int boot_skip_on;
    int report_call_hle_unavailable;
    int report_boot_skip_unavailable;
};
void psx_bios_hle_plan(PlanOut *out, const PlanIn *in);

// Switches native calls and boot skip for the active image (each needs its anchor).
void psx_bios_hle_configure(int call_hle, int boot_skip);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
// 1 while boot skip is on and the game has not started.
int psx_bios_hle_boot_turbo_active(void);
const char *psx_bios_hle_backend_name(void);

// The hook: target is physical. Non-zero when answered.
int bios_hle_dispatch(CPUState *cpu, u32 target);

enum : u32 { PSX_HLE_RING_ENTRIES = 16384u };
enum : u8 { PSX_HLE_PASSED = 0, PSX_HLE_ANSWERED = 1, PSX_HLE_SHELL_SKIPPED = 2 };

struct PSXHleRingEntry {
    u64 seq;
    u64 first_cycle;
    u64 last_cycle;
    u32 vector;  // 0xA0, 0xB0, 0xC0, or the shell entry for a boot skip
    u32 fn;      // t1; 0 for a boot skip
    u32 a0, a1, a2, a3;
    u32 ra;
    u32 result;  // v0 when answered natively, else 0
    u32 repeat;
    u32 tcb;     // current thread's TCB address
    u8 outcome;
    u8 in_exception;
};

void hle_record(u32 vector, u32 fn, CPUState *cpu, u32 result, u8 outcome);
void hle_set_event_status(CPUState *cpu, u32 table, u32 status);
u64 psx_hle_ring_seq(void);
// The entry with sequence n while it is still in the ring, else null.
const PSXHleRingEntry *psx_hle_ring_entry(u64 n);
}
