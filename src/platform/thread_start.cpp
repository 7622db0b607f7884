// Thread creation on its own, so a test can link a double that refuses to start threads.
#include <system_error>

#include "platform/thread.h"

bool platform_thread_start(std::thread &thread, std::function<void()> body) {
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}
