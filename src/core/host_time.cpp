// Host fibers (unavailable: the HLE scheduler always runs) and host time on the platform
// clock.
#include "core/host_time.h"

#include <cstdlib>
#include <cstring>

#include "core/traps.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace {

// The identity of the running host thread, which is all a "fiber" is here.
thread_local u8 t_fiber_tag = 0;

// A record counts only while in_use is set; the other fields of a free one mean nothing.
HostThreadEntry s_host_threads[PSX_HOST_THREADS_MAX] = {};
s32 s_fiber_kb = -1;  // decided on first use

constexpr u32 kMaxSleepMs = 1000000u;

}  // namespace

extern "C" {

// The address of a thread-local byte is distinct for each live host thread, non-null and constant
// for that thread's lifetime.
PSXFiber psx_fiber_convert_thread(void) { return &t_fiber_tag; }
PSXFiber psx_fiber_current(void) { return &t_fiber_tag; }
PSXFiber psx_fiber_create(u64, PSXFiberEntry, void *) { return nullptr; }
void psx_fiber_switch(PSXFiber) {}
void psx_fiber_destroy(PSXFiber) {}
int psx_host_fibers_available(void) { return 0; }

HostThreadEntry *psx_find_host_thread(u32 tcb) {
    // in_use is tested as well because cleared records have tcb 0 and would match a search for 0.
    for (HostThreadEntry &e : s_host_threads)
        if (e.in_use && e.tcb == tcb) return &e;
    return nullptr;
}

HostThreadEntry *psx_alloc_host_thread(void) {
    for (HostThreadEntry &e : s_host_threads) {
        if (e.in_use) continue;
        // Clears leftovers of the previous owner before taking the record. The caller still has to
        // fill in tcb, since psx_find_host_thread searches by it.
        e = HostThreadEntry{};
        e.in_use = 1;
        return &e;
    }
    trap_crash("BIOS thread fiber table full");
}

void psx_host_threads_reset(void) {
    for (HostThreadEntry &e : s_host_threads) e = HostThreadEntry{};
}

u32 psx_fiber_stack_kb(void) {
    if (s_fiber_kb < 0) {
        const char *v = platform_env_get("PSX_FIBER_STACK_KB");
        if (!v || !*v) {
            s_fiber_kb = PSX_FIBER_STACK_KB_DEFAULT;
        } else {
            const long kb = std::atol(v);
            // Text that is not a number parses as 0 and so gives 256. The upper limit is 0x400000
            // KiB, which is 4 GiB; 300 stays 300.
            s_fiber_kb = kb < 257 ? static_cast<s32>(PSX_FIBER_STACK_KB_MIN) : (kb > 0x400000L ? 0x400000 : static_cast<s32>(kb));
        }
    }
    return static_cast<u32>(s_fiber_kb);
}

u64 psx_host_mono_ms(void) { return platform_mono_ms(); }

void psx_host_sleep_micros(u32 us) { platform_sleep_micros(us); }

void psx_host_sleep_ms(u32 ms) {
    if (ms == 0) return;
    const u32 capped = ms < kMaxSleepMs ? ms : kMaxSleepMs;
    platform_sleep_micros(static_cast<u64>(capped) * 1000u);
}
}
