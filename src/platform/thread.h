// Per-thread services: the bounds of the stack the calling thread runs on, its name and its
// priority.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

extern "C" {
// Bounds of the stack the calling thread runs on: low is the lowest usable address, base the
// address just above the stack (stacks grow down from base). That is the fiber stack last
// entered with platform_thread_enter_stack, else the thread's own stack, computed on the
// first call in each thread and kept for the thread's life. That first computation may
// allocate and, on the main thread, read /proc/self/maps: never make it inside a signal
// handler. Returns 1 on success, 0 (outputs untouched) when the bounds cannot be found.
int platform_thread_stack_bounds(uintptr_t *low, uintptr_t *base);
// The same bounds if they are known without computing (a fiber's, or the thread's own once
// computed), else 0. Reads only the thread's own cache, so crash and sampling handlers may
// call it.
int platform_thread_stack_bounds_cached(uintptr_t *low, uintptr_t *base);
// Tells the platform that the calling thread now runs on the user-level stack [low, base) (a
// fiber's, switched to without the system knowing); low >= base (0, 0) means back on the
// thread's own stack. Every reader of the stack bounds then measures the running stack.
void platform_thread_enter_stack(uintptr_t low, uintptr_t base);
// Names the calling thread. The system keeps at most 15 bytes; a longer name is cut there
// (never inside a UTF-8 character) instead of being refused.
void platform_thread_set_name(const char *name);
// Lowers the calling thread below normal priority, for background workers that must not
// compete with the emulation thread. Returns 1 when the system took the change, 0 when it
// refused (the thread then simply keeps running at its priority).
int platform_thread_lower_priority(void);
// Raises the calling thread above normal priority where the system allows it (threads whose
// delays the player sees, such as the window swap). 1 when taken, 0 when refused.
int platform_thread_raise_priority(void);
}

// Starts body on a new thread and stores it in thread (which must not hold a running thread).
// Returns false, with thread untouched and errno set to the reason (EAGAIN: the system's or
// the user's limit on processes and threads), when the system cannot create a thread; the
// caller then decides what runs in its place instead of ending in std::terminate.
bool platform_thread_start(std::thread &thread, std::function<void()> body);
// The same for a thread whose failure to start is said where it happens: one line on stderr,
// "quillmere: cannot start the <name> thread: <platform_start_error_text>", then false. With
// said, a start that is tried again and again says it once: only while *said is false, which
// the line sets.
bool platform_thread_start_named(std::thread &thread, const char *name, std::function<void()> body,
                                 bool *said = nullptr);
// Why a thread or a process could not be made, for a message: the system's text for err, and
// for EAGAIN what it means there, "Resource temporarily unavailable (the limit on processes for
// this user)".
std::string platform_start_error_text(int err);
