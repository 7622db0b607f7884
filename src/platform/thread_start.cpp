// Thread creation on its own, so a test can link a double that refuses to start threads.
#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

#include "platform/crash.h"
#include "platform/platform_test_seams.h"
#include "platform/thread.h"

namespace {
std::atomic<int> s_refusing{0};
}

extern "C" void platform_thread_start_set_refusing(int refusing) { s_refusing.store(refusing != 0); }

bool platform_thread_start(std::thread &thread, std::function<void()> body) {
    if (s_refusing.load(std::memory_order_relaxed)) {
        errno = EAGAIN;
        return false;
    }
    try {
        // Every thread of ours gets an alternate signal stack and known stack bounds, so a
        // crash on it (a stack overflow included) is still reported.
        thread = std::thread([body = std::move(body)] {
            platform_crash_thread_prepare();
            body();
        });
        return true;
    } catch (const std::system_error &e) {
        errno = e.code().value() != 0 ? e.code().value() : EAGAIN;
        return false;
    } catch (const std::bad_alloc &) {
        // The thread's state could not be allocated: no thread, and no exception out of the
        // C entries that start one.
        errno = ENOMEM;
        return false;
    }
}
