// Allocation failure on demand. A test program that compiles tests/support/alloc/alloc_failure.cpp
// among its sources replaces the global operator new with one that can be told to fail, for
// the calling thread only (one form for any thread); every other program keeps the standard one.
#pragma once

#include <cstddef>

namespace qmtest {

// The allocation after n more that succeed throws std::bad_alloc, once. -1 disarms.
void alloc_fail_after(long n);
// The next allocation of exactly n bytes throws, once. 0 disarms.
void alloc_fail_size(std::size_t n);
// The next allocation of exactly n bytes on any thread throws, once (for code that allocates on
// threads of its own). 0 disarms.
void alloc_fail_size_any_thread(std::size_t n);
// While on, every throwing allocation fails; the nothrow forms keep working, so a caller's own
// checked buffers still succeed.
void alloc_fail_all(bool on);
// Whether a failure armed with alloc_fail_after or alloc_fail_size has not happened yet.
bool alloc_fail_pending();
// Whether the failure armed with alloc_fail_size_any_thread has not happened yet.
bool alloc_fail_any_thread_pending();

// Arms alloc_fail_after for one scope and disarms everything at its end.
struct AllocFailAfter {
    explicit AllocFailAfter(long n) { alloc_fail_after(n); }
    ~AllocFailAfter() {
        alloc_fail_after(-1);
        alloc_fail_size(0);
        alloc_fail_all(false);
        alloc_fail_size_any_thread(0);
    }
    AllocFailAfter(const AllocFailAfter &) = delete;
    AllocFailAfter &operator=(const AllocFailAfter &) = delete;
};

}  // namespace qmtest
