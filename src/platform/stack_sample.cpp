// Sampling another thread's stack: a reserved real-time signal interrupts it, its handler
// walks the stack with backtrace() into a static array and posts a semaphore, and the sampler
// waits for that post with a time-out. Symbols are looked up afterwards, outside the handler.
#include "platform/stack_sample.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The one real-time signal this program reserves for stack samples.
int sample_signal() { return SIGRTMIN + 2; }

sem_t s_done;
std::atomic<bool> s_ready{false};
std::atomic<bool> s_registered{false};
pthread_t s_target;
std::mutex s_sampler;  // one sample at a time

void *s_frames[PLATFORM_STACK_SAMPLE_MAX];
std::atomic<int> s_frame_count{0};
uintptr_t s_rip = 0;

void on_sample_signal(int, siginfo_t *, void *uc_raw) {
    const int saved_errno = errno;
    const auto *uc = static_cast<const ucontext_t *>(uc_raw);
    s_rip = uc ? static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]) : 0;
    s_frame_count.store(backtrace(s_frames, PLATFORM_STACK_SAMPLE_MAX), std::memory_order_release);
    sem_post(&s_done);
    errno = saved_errno;
}

}  // namespace

extern "C" {

int platform_stack_sample_register_current(void) {
    if (!s_ready.exchange(true)) {
        sem_init(&s_done, 0, 0);
        void *warm[4];
        backtrace(warm, 4);  // loads the unwinder now, not inside the handler
        struct sigaction sa{};
        sa.sa_sigaction = on_sample_signal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        if (sigaction(sample_signal(), &sa, nullptr) != 0) {
            s_ready = false;
            return 0;
        }
    }
    s_target = pthread_self();
    s_registered = true;
    return 1;
}

int platform_stack_sample(uintptr_t *frames, int cap, u32 timeout_ms) {
    if (!s_registered || !frames || cap <= 0) return -1;
    if (pthread_equal(pthread_self(), s_target)) return -1;
    std::lock_guard<std::mutex> lock(s_sampler);
    while (sem_trywait(&s_done) == 0) {
    }  // a late answer to an earlier, timed-out sample
    if (pthread_kill(s_target, sample_signal()) != 0) return -1;
    // The time-out runs on the monotonic clock: a wall clock set back while the sampler waits
    // would otherwise hold the watchdog for as long as it was set back.
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int rc;
    do {
        rc = sem_clockwait(&s_done, CLOCK_MONOTONIC, &until);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return -1;
    const int total = s_frame_count.load(std::memory_order_acquire);
    // The walk starts inside the handler; the interrupted function's frame is the one whose
    // address equals the interrupted instruction.
    int first = 0;
    for (int i = 0; i < total; ++i) {
        if (reinterpret_cast<uintptr_t>(s_frames[i]) == s_rip) {
            first = i;
            break;
        }
    }
    int n = 0;
    for (int i = first; i < total && n < cap; ++i) frames[n++] = reinterpret_cast<uintptr_t>(s_frames[i]);
    return n;
}

void platform_symbolize(uintptr_t addr, PlatformSymbol *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(addr), &info)) return;
    if (info.dli_fname && *info.dli_fname) {
        out->has_module = 1;
        std::strncpy(out->module, info.dli_fname, sizeof out->module - 1);
        out->rva = addr - reinterpret_cast<uintptr_t>(info.dli_fbase);
    }
    if (info.dli_sname) {
        out->has_symbol = 1;
        int status = -1;
        char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::strncpy(out->name, status == 0 && demangled ? demangled : info.dli_sname, sizeof out->name - 1);
        std::free(demangled);
        out->displacement = addr - reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
}

}  // extern "C"
