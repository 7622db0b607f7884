// Host fibers and host time.
//
// Host fibers carry the legacy guest-thread mode (one host stack per BIOS thread, chosen with
// PSX_HLE_SCHEDULER=0): user-level contexts on mmap'ed stacks with a guard page below each,
// switched with the sanitizer told about every stack change. A host thread that never made a
// fiber is its own fiber, so exception delivery can record and compare the current fiber in
// both thread modes. Host time sits on the platform clock; sleeps keep their own deadline per
// call, so sleeps on the emulation and render threads never disturb each other.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

typedef void *PSXFiber;
typedef void (*PSXFiberEntry)(void *param);

enum : u32 {
    PSX_HOST_THREADS_MAX = 32u,
    PSX_FIBER_STACK_KB_DEFAULT = 1024u,
    PSX_FIBER_STACK_KB_MIN = 256u,
};

// The running fiber; on a thread that never switched, a constant for that thread. Converting
// the thread answers the same value (a thread is its own fiber here).
PSXFiber psx_fiber_convert_thread(void);
PSXFiber psx_fiber_current(void);
// A fiber with its own stack of stack_bytes (rounded up to pages) that starts in entry(param);
// null when no stack can be had. entry must never return. Switching to a fiber suspends the
// caller until something switches back; destroying the running fiber or a thread's own fiber
// does nothing.
PSXFiber psx_fiber_create(u64 stack_bytes, PSXFiberEntry entry, void *param);
void psx_fiber_switch(PSXFiber fiber);
void psx_fiber_destroy(PSXFiber fiber);
int psx_host_fibers_available(void);

// Host-thread table of the fiber mode: one record per BIOS thread that has run on a fiber.
struct HostThreadEntry {
    u32 tcb;
    PSXFiber fiber;
    PSXFiber return_fiber;
    u32 return_tcb;
    CPUState *cpu;
    u32 in_use;
    u32 owned;
    u32 finished;
};
HostThreadEntry *psx_find_host_thread(u32 tcb);
// The first free record, zero-filled and taken; a full table is fatal.
HostThreadEntry *psx_alloc_host_thread(void);
// Start routine of every BIOS thread's fiber: loads the thread's TCB and runs it; when its code
// ends, hands back to the thread that switched to it. Never returns.
[[noreturn]] void psx_thread_fiber_entry(HostThreadEntry *rec);
// Fiber stack size in KiB from PSX_FIBER_STACK_KB, decided once: unset or empty 1,024, else
// its value with anything below 257 raised to 256.
u32 psx_fiber_stack_kb(void);

// Monotonic milliseconds; never goes back.
u64 psx_host_mono_ms(void);
// Sleeps us microseconds (0 returns at once); safe on several threads at once.
void psx_host_sleep_micros(u32 us);
// The frame pacer's sleep: 0 returns at once; otherwise at most 1,000,000 ms, on the pacer's
// clock (platform/host_clock.h: the platform sleep, or a test's).
void psx_host_sleep_ms(u32 ms);
}
