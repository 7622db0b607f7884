#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace {

// Filled once per thread; zero until then.
thread_local uintptr_t t_stack_low = 0;
thread_local uintptr_t t_stack_base = 0;

// Longest thread name the kernel stores, without the terminating NUL.
constexpr size_t kMaxThreadName = 15;

}  // namespace

extern "C" int platform_thread_stack_bounds(uintptr_t *low, uintptr_t *base) {
    if (t_stack_base == 0) {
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
    if (t_stack_base == 0) return 0;
    if (low) *low = t_stack_low;
    if (base) *base = t_stack_base;
    return 1;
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

extern "C" void platform_thread_lower_priority(void) {
    // Linux keeps nice values per thread: this touches the calling thread only.
    constexpr int kBelowNormalNice = 10;
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBelowNormalNice);
}
