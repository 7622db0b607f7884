// Host fibers on ucontext and host time on the platform clock.
#include "core/cpu/host_time.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/core_test_seams.h"
#include "core/cpu/traps.h"
#include "util/number_reader.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/host_clock.h"
#include "platform/thread.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define QM_FIBER_ASAN 1
#else
#define QM_FIBER_ASAN 0
#endif

namespace {

struct HostFiber {
    ucontext_t ctx;
    u8 *map;          // the mapping, guard page first; null for a thread's own fiber
    size_t map_bytes;
    const void *stack_bottom;  // the usable stack (the sanitizer needs it at every switch)
    size_t stack_size;
    PSXFiberEntry entry;
    void *param;
    u8 used;
};

// Each host thread is its own fiber until it switches; t_current is null while it runs.
thread_local HostFiber t_thread_fiber = {};
thread_local HostFiber *t_current = nullptr;
thread_local HostFiber *t_switched_from = nullptr;

// Created fibers: one per BIOS thread at most, plus one spare for a thread restarted while
// its finished fiber still runs.
HostFiber s_fibers[PSX_HOST_THREADS_MAX + 1] = {};

HostThreadEntry s_host_threads[PSX_HOST_THREADS_MAX] = {};
s32 s_fiber_kb = -1;  // decided on first use

constexpr u32 kMaxSleepMs = 1000000u;

inline HostFiber *current_fiber() { return t_current ? t_current : &t_thread_fiber; }

// After every arrival on a fiber: complete the sanitizer's switch and learn the bounds of the
// stack we came from when they were not known (a thread's own stack).
void arrived(void *fake_stack) {
#if QM_FIBER_ASAN
    const void *bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    HostFiber *from = t_switched_from;
    if (from && from->map == nullptr && from->stack_bottom == nullptr) {
        from->stack_bottom = bottom;
        from->stack_size = size;
    }
#else
    (void)fake_stack;
#endif
}

// Whoever measures the host stack (the call contract, the cross-probe, the crash report) asks the
// platform for the running stack's bounds: on arrival at a fiber they become its own, and a
// thread's own fiber hands back to the thread's stack.
void now_running(const HostFiber *f) {
    if (f->map) {
        const uintptr_t low = reinterpret_cast<uintptr_t>(f->stack_bottom);
        platform_thread_enter_stack(low, low + f->stack_size);
    } else {
        platform_thread_enter_stack(0, 0);
    }
}

// getcontext returns twice in principle; kept in its own frame so no caller local is at risk.
__attribute__((noinline)) bool prepare_context(HostFiber *f) {
    if (getcontext(&f->ctx) != 0) return false;
    f->ctx.uc_stack.ss_sp = const_cast<void *>(f->stack_bottom);
    f->ctx.uc_stack.ss_size = f->stack_size;
    f->ctx.uc_link = nullptr;
    return true;
}

HostFiber *free_fiber() {
    for (HostFiber &c : s_fibers)
        if (!c.used) return &c;
    return nullptr;
}

void fiber_start() {
    arrived(nullptr);
    HostFiber *self = current_fiber();
    now_running(self);
    self->entry(self->param);
    // An entry that comes back has nowhere to go: this stack has no caller.
    trap_crash("host fiber entry returned");
}

}  // namespace

extern "C" {

PSXFiber psx_fiber_convert_thread(void) { return current_fiber(); }
PSXFiber psx_fiber_current(void) { return current_fiber(); }

PSXFiber psx_fiber_create(u64 stack_bytes, PSXFiberEntry entry, void *param) {
    if (!entry) return nullptr;
    HostFiber *f = free_fiber();
    if (!f) return nullptr;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t stack = (static_cast<size_t>(stack_bytes) + page - 1) / page * page;
    if (stack == 0) return nullptr;
    void *map = mmap(nullptr, stack + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    f->map = static_cast<u8 *>(map);
    f->map_bytes = stack + page;
    f->stack_bottom = f->map + page;
    f->stack_size = stack;
    // The lowest page stays unmapped for access: an overflowing thread faults instead of
    // writing into its neighbour.
    if (mprotect(map, page, PROT_NONE) != 0 || !prepare_context(f)) {
        munmap(map, stack + page);
        *f = HostFiber{};
        return nullptr;
    }
    f->entry = entry;
    f->param = param;
    f->used = 1;
    makecontext(&f->ctx, fiber_start, 0);
    return f;
}

void psx_fiber_switch(PSXFiber fiber) {
    HostFiber *to = static_cast<HostFiber *>(fiber);
    HostFiber *from = current_fiber();
    if (!to || to == from) return;
    t_switched_from = from;
    t_current = to;
#if QM_FIBER_ASAN
    void *fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, to->stack_bottom, to->stack_size);
    swapcontext(&from->ctx, &to->ctx);
    arrived(fake);
#else
    swapcontext(&from->ctx, &to->ctx);
#endif
    now_running(from);
}

void psx_fiber_destroy(PSXFiber fiber) {
    HostFiber *f = static_cast<HostFiber *>(fiber);
    if (!f || f == current_fiber() || f->map == nullptr) return;
#if QM_FIBER_ASAN
    // Frames abandoned on this stack leave poisoned shadow behind; a later mapping may reuse it.
    ASAN_UNPOISON_MEMORY_REGION(f->map, f->map_bytes);
#endif
    munmap(f->map, f->map_bytes);
    *f = HostFiber{};
}

int psx_host_fibers_available(void) { return 1; }

HostThreadEntry *psx_find_host_thread(u32 tcb) {
    for (HostThreadEntry &e : s_host_threads)
        if (e.in_use && e.tcb == tcb) return &e;
    return nullptr;
}

HostThreadEntry *psx_alloc_host_thread(void) {
    for (HostThreadEntry &e : s_host_threads) {
        if (e.in_use) continue;
        e = HostThreadEntry{};
        e.in_use = 1;
        return &e;
    }
    trap_crash("BIOS thread fiber table full");
}

void psx_host_threads_reset(void) {
    for (HostThreadEntry &e : s_host_threads) {
        if (e.in_use && e.owned) psx_fiber_destroy(e.fiber);
        e = HostThreadEntry{};
    }
    s_fiber_kb = -1;
}

u32 psx_fiber_stack_kb(void) {
    if (s_fiber_kb < 0) {
        const char *v = platform_env_get("PSX_FIBER_STACK_KB");
        if (!v || !*v) {
            s_fiber_kb = PSX_FIBER_STACK_KB_DEFAULT;
        } else {
            const s32 kb = num_saturate<s32>(v, kNumCDec, 0, 0, 0x400000);
            s_fiber_kb = kb < 257 ? static_cast<s32>(PSX_FIBER_STACK_KB_MIN) : kb;
        }
    }
    return static_cast<u32>(s_fiber_kb);
}

u64 psx_host_mono_ms(void) { return platform_mono_ms(); }

void psx_host_sleep_micros(u32 us) { platform_sleep_micros(us); }

void psx_host_sleep_ms(u32 ms) {
    if (ms == 0) return;
    // Through the pacer's clock, which sleeps on the platform clock unless a test installed its
    // own (the frame pacer calls this).
    host_sleep_ms(ms < kMaxSleepMs ? ms : kMaxSleepMs);
}
}
