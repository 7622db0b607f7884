// Guest thread scheduler: the BIOS kernel's threads (TCBs in guest RAM) run on the one host
// stack. A switch stores the outgoing registers in its TCB and abandons every host frame with
// a longjmp to the scheduler loop, which loads the incoming TCB and dispatches its resume PC.
// In the host-fiber mode (PSX_HLE_SCHEDULER=0) every BIOS thread runs on a fiber of its own
// and ChangeThread switches fibers, so a suspended thread's host frames stay alive.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_KERNEL_THREAD_HEADER_PTR = 0x108u,  // word: address of the header; header word 0 = current TCB
    PSX_KERNEL_TCB_ARRAY = 0x110u,
    PSX_KERNEL_TCB_ARRAY_BYTES = 0x114u,
    PSX_TCB_BYTES = 192u,
    PSX_TCB_IN_USE = 0x4000u,
    PSX_TCB_FREE = 0x1000u,
    PSX_TCB_REGS = 0x08u,  // register n at 0x08 + 4n (n = 1..31)
    PSX_TCB_PC = 0x88u,
    PSX_TCB_HI = 0x8Cu,
    PSX_TCB_LO = 0x90u,
    PSX_TCB_SR = 0x94u,
    PSX_TCB_CAUSE = 0x98u,
    PSX_SCHED_RING_SIZE = 256u,
};

enum : u32 {
    PSX_SCHED_NONE = 0,
    PSX_SCHED_SWITCH = 1,
    PSX_SCHED_RESUME_AT = 2,
    PSX_SCHED_ENDED = 3,
    PSX_SCHED_LOBBY = 4,
};

struct PSXSchedEscape {
    u32 code;
    u32 target_tcb;
    u32 resume_pc;
};

struct SchedEscapeRecord {
    u32 seq, frame, code, tcb_left, tcb_entered, zero, pc, ra, sp;
};

struct ThreadCtxRecord {
    u32 seq;
    u32 frame;
    u8 kind;  // 0 save, 1 load
    u32 tcb;
    u32 resume_pc;
    u32 sp;
    u32 ra;
    u32 sr;
    u32 epc;
};

extern PSXSchedEscape g_sched_escape;
extern u8 g_in_scheduler_run;
extern u8 g_sched_top_level_resume;
extern u32 g_sched_return_tcb;
extern u8 g_return_to_lobby_req;
extern SchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE];
extern u64 g_sched_escape_seq;
extern ThreadCtxRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE];
extern u64 g_thread_ctx_ring_seq;

// The guest's main loop: dispatches the current thread (or `pc` while the kernel has no
// thread tables) and returns only when guest execution ends.
void psx_scheduler_run(CPUState *cpu);

// TCB access through the context's word callbacks.
void psx_save_context_to_tcb(CPUState *cpu, u32 tcb, u32 pc);
void psx_sched_save_context(CPUState *cpu, u32 tcb, u32 pc);
u32 psx_restore_context_from_tcb(CPUState *cpu, u32 tcb);
u32 psx_sched_current_tcb(CPUState *cpu);
void psx_sched_set_current_tcb(CPUState *cpu, u32 tcb);
int psx_tcb_valid(CPUState *cpu, u32 tcb);
u32 psx_tcb_state(CPUState *cpu, u32 tcb);

// ChangeThread (system call 3) to target; the system call's result (0: continue after the
// SYSCALL, 1: `pc` has taken over). A switch does not return.
int psx_sched_change_thread(CPUState *cpu, u32 target);
// Escape to the loop, which makes target's TCB current and runs it. Does not return.
[[noreturn]] void psx_sched_escape_switch(u32 target_tcb);
// After a state load: the loop dispatches pc. Does not return.
[[noreturn]] void psx_scheduler_resume_at(u32 pc);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);

// Thread mode: 1 for the HLE scheduler (the default), 0 for one host fiber per BIOS thread
// (PSX_HLE_SCHEDULER=0); decided on the first query after the default is set.
void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled(void);

void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);

// Guest word reader handed to the parity trace.
u32 traps_parity_rw(CPUState *cpu, u32 addr);
}
