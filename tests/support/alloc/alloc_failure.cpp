// The replaced global operator new and delete behind alloc_failure.h. It lives outside the
// support library, which every test program links: only programs that list this file among
// their sources get it.
#include "alloc_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local long t_countdown = -1;
thread_local std::size_t t_size = 0;
thread_local bool t_all = false;
std::atomic<std::size_t> g_any_size{0};

void *allocate(std::size_t n) { return std::malloc(n ? n : 1); }

}  // namespace

namespace qmtest {

void alloc_fail_after(long n) { t_countdown = n < 0 ? -1 : n; }
void alloc_fail_size(std::size_t n) { t_size = n; }
void alloc_fail_all(bool on) { t_all = on; }
bool alloc_fail_pending() { return t_countdown >= 0 || t_size != 0; }
void alloc_fail_size_any_thread(std::size_t n) { g_any_size.store(n); }
bool alloc_fail_any_thread_pending() { return g_any_size.load() != 0; }

}  // namespace qmtest

// The replacements pair malloc with free themselves; GCC's check cannot see that once the
// operators are inlined into their callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t n) {
    if (t_all) throw std::bad_alloc();
    if (t_countdown >= 0 && t_countdown-- == 0) throw std::bad_alloc();
    if (t_size != 0 && n == t_size) {
        t_size = 0;
        throw std::bad_alloc();
    }
    if (std::size_t armed = n; n != 0 && g_any_size.load(std::memory_order_relaxed) == n &&
                               g_any_size.compare_exchange_strong(armed, 0))
        throw std::bad_alloc();
    if (void *p = allocate(n)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
