#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The thread's own stack: filled once per thread; zero until then.
thread_local uintptr_t t_stack_low = 0;
thread_local uintptr_t t_stack_base = 0;
// The user-level stack (a fiber's) the thread runs on now; zero while on its own stack.
thread_local uintptr_t t_running_low = 0;
thread_local uintptr_t t_running_base = 0;

// Longest thread name the kernel stores, without the terminating NUL.
constexpr size_t kMaxThreadName = 15;

}  // namespace

extern "C" int platform_thread_stack_bounds(uintptr_t *low, uintptr_t *base) {
    if (t_stack_base == 0 && t_running_base == 0) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
        void *addr = nullptr;
        size_t size = 0;
        const int rc = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        if (rc != 0 || addr == nullptr || size == 0) return 0;
        t_stack_low = reinterpret_cast<uintptr_t>(addr);
        t_stack_base = t_stack_low + size;
    }
    return platform_thread_stack_bounds_cached(low, base);
}

extern "C" int platform_thread_stack_bounds_cached(uintptr_t *low, uintptr_t *base) {
    const bool fiber = t_running_base != 0;
    if (!fiber && t_stack_base == 0) return 0;
    if (low) *low = fiber ? t_running_low : t_stack_low;
    if (base) *base = fiber ? t_running_base : t_stack_base;
    return 1;
}

extern "C" void platform_thread_enter_stack(uintptr_t low, uintptr_t base) {
    const bool valid = low < base;
    t_running_low = valid ? low : 0;
    t_running_base = valid ? base : 0;
}

extern "C" void platform_thread_set_name(const char *name) {
    if (!name) return;
    char cut[kMaxThreadName + 1];
    size_t n = strnlen(name, kMaxThreadName + 1);
    if (n > kMaxThreadName) {
        n = kMaxThreadName;
        // Back off to the start of a character so the kept name stays valid UTF-8.
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(cut, name, n);
    cut[n] = '\0';
    pthread_setname_np(pthread_self(), cut);
}

extern "C" int platform_thread_lower_priority(void) {
    // On Linux a nice value belongs to the thread named by its id, so this leaves the other
    // threads of the process alone. Raising the nice value needs no privilege; should the
    // system refuse it anyway, the idle scheduling class is the other way down.
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    constexpr int kBelowNormalNice = 5;
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0 && current >= kBelowNormalNice) return 1;  // already that low or lower
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kBelowNormalNice) == 0) return 1;
    sched_param param{};
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0 ? 1 : 0;
}

extern "C" int platform_thread_raise_priority(void) {
    // Above normal is a negative nice value, which needs privilege on Linux: an unprivileged
    // process is refused and the thread keeps its priority.
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    constexpr int kAboveNormalNice = -2;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kAboveNormalNice) == 0 ? 1 : 0;
}
