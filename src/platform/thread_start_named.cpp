// A thread or child that could not be made, said in words: the named thread start and the
// reason's text. Apart from the thread start itself, which a test may replace with a double.
#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/file_publish.h"
#include "platform/thread.h"

bool platform_thread_start_named(std::thread &thread, const char *name, std::function<void()> body, bool *said) {
    if (platform_thread_start(thread, std::move(body))) return true;
    const int err = errno;
    if (said && *said) return false;
    if (said) *said = true;
    try {
        std::fprintf(stderr, "quillmere: cannot start the %s thread: %s\n", name ? name : "?",
                     platform_start_error_text(err).c_str());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "quillmere: cannot start the %s thread\n", name ? name : "?");
    }
    errno = err;
    return false;
}

std::string platform_start_error_text(int err) {
    std::string text = platform_error_text(err);
    // fork and clone answer EAGAIN for RLIMIT_NPROC (and for the system's own limit on
    // threads); "Resource temporarily unavailable" alone reads as something to wait out.
    if (err == EAGAIN) text += " (the limit on processes for this user)";
    return text;
}
