// Crash handling: fatal-signal handlers on alternate stacks, the facts about the program's
// code that a handler may read without calling anything unsafe, and the console signals
// (Ctrl+C, kill, a closed terminal) taken by a thread of their own instead of a handler.
#pragma once
#include <cstdint>
#include <cstdio>

#include "util/types.h"

extern "C" {

// What a fatal signal tells about the fault, read from siginfo_t and the thread's context.
struct PlatformFault {
    int signo;
    uintptr_t fault_addr;  // SIGSEGV and SIGBUS only, else 0
    const char *access;    // SIGSEGV: "read", "write" or "execute"; other signals "?"
    u64 rip, rsp, rax, rcx, rdx, r8, r9;
};

// Called on the faulting thread's alternate stack; only async-signal-safe work may happen
// inside. When it returns, the default action is restored and the signal raised again.
typedef void (*PlatformFatalSignalFn)(int signo, const PlatformFault *fault);

// Installs fn for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (SA_SIGINFO | SA_ONSTACK),
// gives the calling thread its alternate stack and records its stack bounds, reads the
// executable mappings and the program's text bounds, and warms up the unwinder so that no
// first-use allocation happens later inside a handler. Returns 1 when installed.
int platform_crash_install(PlatformFatalSignalFn fn);
// Gives the calling thread a 64 KiB alternate signal stack and records its stack bounds
// (once per thread; threads started through platform_thread_start get both).
void platform_crash_thread_prepare(void);

// The executable mapping holding addr: its file (full path), and the address its file is
// mapped from (the lowest mapping of that file). 0 when addr is in none. Signal-safe. The
// mappings are those read at install, or, inside the fatal handler's callback, those of the
// moment the signal arrived.
int platform_crash_find_module(uintptr_t addr, const char **path, uintptr_t *base);
// The program's own load address and the bounds of its executable segment. Signal-safe;
// 0 when they were not found at install.
int platform_crash_text_bounds(uintptr_t *base, uintptr_t *lo, uintptr_t *hi);
// The calling thread's id (gettid). Signal-safe.
u64 platform_thread_id(void);

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread; threads started later
// inherit the block. Call on the main thread before any other thread exists. A process forked
// later without an exec (a toolkit's dialog helper) starts with them unblocked and is killed
// when the thread that forked it ends.
void platform_console_signals_block(void);
// Starts a thread that waits for those signals and calls fn(signo) for each, on that thread
// (ordinary code, not a handler), and fn(0) every 100 ms without one. Returns 1 when the
// thread runs; 0 with errno set when it could not be made.
int platform_console_signals_start(void (*fn)(int signo));
// Where that thread could not be made: the signals are unblocked in the calling thread (and so
// in the threads it starts later) and taken by a handler that calls fn(signo), and, once a
// signal came, fn(0) again every tick_ms from a timer (SIGALRM), so fn keeps its deadlines.
// fn then runs inside a signal handler: it may only do what is safe there. A process forked
// later without an exec gets the signals' default actions back. Returns 1 when installed.
int platform_console_signals_handle(void (*fn)(int signo), u64 tick_ms);

// Writes out what stream holds, unless that would wait: another thread holds the stream's lock
// (a thread blocked writing into a pipe that nobody reads holds it for as long as that lasts), or
// the stream's descriptor cannot take bytes at once. Returns 1 when nothing is left unwritten.
int platform_stream_flush_nowait(FILE *stream);
// Ends the process with status once ms milliseconds have passed, whatever the calling thread
// waits for meanwhile, from a thread of its own; line goes to stderr's descriptor first when it
// takes bytes at once (never through the stream, whose lock may be held). Returns 1 when armed.
int platform_exit_after(u64 ms, int status, const char *line);
}
