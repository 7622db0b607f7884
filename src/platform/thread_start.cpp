// Thread creation on its own, so a test can link a double that refuses to start threads.
#include <new>
#include <system_error>

#include "platform/crash.h"
#include "platform/thread.h"

bool platform_thread_start(std::thread &thread, std::function<void()> body) {
    try {
        // Every thread of ours gets an alternate signal stack and known stack bounds, so a
        // crash on it (a stack overflow included) is still reported.
        thread = std::thread([body = std::move(body)] {
            platform_crash_thread_prepare();
            body();
        });
        return true;
    } catch (const std::system_error &) {
        return false;
    } catch (const std::bad_alloc &) {
        // The thread's state could not be allocated: no thread, and no exception out of the
        // C entries that start one.
        return false;
    }
}
