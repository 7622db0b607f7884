// Host fibers and host time.
//
// Guest threads always run under the HLE scheduler on this platform: host fibers (one host
// stack per guest thread) are not available. The fiber wrappers remain because exception
// delivery records and compares the current fiber; each host thread answers one constant.
// Host time sits on the platform clock; sleeps keep their own deadline per call, so sleeps on
// the emulation and render threads never disturb each other.
#pragma once
#include "core/cpu_state.h"
#include "core/types.h"

extern "C" {

typedef void *PSXFiber;
typedef void (*PSXFiberEntry)(void *param);

enum : u32 {
    PSX_HOST_THREADS_MAX = 32u,
    PSX_FIBER_STACK_KB_DEFAULT = 1024u,
    PSX_FIBER_STACK_KB_MIN = 256u,
};

// The current "fiber": a constant per host thread. Converting returns the same value.
PSXFiber psx_fiber_convert_thread(void);
PSXFiber psx_fiber_current(void);
// Host fibers are unavailable: creation answers null, destruction and switches do nothing.
PSXFiber psx_fiber_create(u64 stack_bytes, PSXFiberEntry entry, void *param);
void psx_fiber_switch(PSXFiber fiber);
void psx_fiber_destroy(PSXFiber fiber);
int psx_host_fibers_available(void);

// Host-thread table of the fiber mode, kept for its bookkeeping.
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
// Forgets every record (start-up and tests).
void psx_host_threads_reset(void);
// Fiber stack size in KiB from PSX_FIBER_STACK_KB, decided once: unset or empty 1,024, else
// its value with anything below 257 raised to 256.
u32 psx_fiber_stack_kb(void);

// Monotonic milliseconds; never goes back.
u64 psx_host_mono_ms(void);
// Sleeps us microseconds (0 returns at once); safe on several threads at once.
void psx_host_sleep_micros(u32 us);
// 0 returns at once; otherwise at most 1,000,000 ms.
void psx_host_sleep_ms(u32 ms);
}
