// Allocation failure on demand. A test program that compiles tests/support/alloc/alloc_failure.cpp
// among its sources replaces the global operator new with one that can be told to fail, for
// the calling thread only (one form for any thread); every other program keeps the standard one.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <optional>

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

// Runs attempt() with each of its allocations failing in turn: the first run fails its first
// allocation, the next its second, and so on, up to a run in which nothing failed, the last.
// A std::bad_alloc that attempt() lets out is caught. After each run, with nothing armed,
// check(failed, threw) hears whether an allocation failed in the run and whether attempt()
// threw; failures are traced with the run's number.
template <class Attempt, class Check>
void alloc_fail_in_turn(Attempt attempt, Check check) {
    for (long n = 0;; ++n) {
        bool failed = false, threw = false;
        {
            AllocFailAfter fail(n);
            try {
                attempt();
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            failed = !alloc_fail_pending();
        }
        SCOPED_TRACE(n);
        check(failed, threw);
        if (!failed) return;
    }
}

// Calls call() with each of its allocations failing in turn (alloc_fail_in_turn). A run in
// which nothing failed answers whole; one in which an allocation failed answers whole or
// failed_answer, or throws std::bad_alloc; and at least one answers failed_answer, so the
// failure the answer stands for was answered rather than thrown.
template <class Call, class T>
void alloc_fail_answers(Call call, const T &whole, const T &failed_answer) {
    std::optional<T> answer;
    bool answered = false;
    alloc_fail_in_turn(
        [&] {
            answer.reset();
            answer.emplace(call());
        },
        [&](bool failed, bool threw) {
            if (threw) return;
            if (!failed) {
                EXPECT_EQ(*answer, whole);
                return;
            }
            EXPECT_TRUE(*answer == whole || *answer == failed_answer) << testing::PrintToString(*answer);
            answered |= *answer == failed_answer;
        });
    EXPECT_TRUE(answered) << "no failed allocation gave " << testing::PrintToString(failed_answer);
}

}  // namespace qmtest
