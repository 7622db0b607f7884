// Linked into the launcher's test program with --wrap=platform_console_signals_start: with
// QM_TEST_NO_CONSOLE_SIGNAL_THREAD set, the thread that takes Ctrl+C, kill and a closed terminal
// cannot be made (EAGAIN, as under a limit on processes), while every other thread starts as
// usual; so a test sees what the program does when only that thread is missing.
#include <cerrno>
#include <cstdlib>

extern "C" {

int __real_platform_console_signals_start(void (*fn)(int signo));

int __wrap_platform_console_signals_start(void (*fn)(int signo)) {
    if (std::getenv("QM_TEST_NO_CONSOLE_SIGNAL_THREAD")) {
        errno = EAGAIN;
        return 0;
    }
    return __real_platform_console_signals_start(fn);
}
}
