// The process-level handlers: fatal signals write the run report and the fatal dump from the
// faulting thread (signal-safe parts only) and end the process by the signal; a normal end
// writes the report from the exit handlers; console signals (Ctrl+C, kill, a closed
// terminal, Ctrl+\) are taken by a thread that sets the exit origin and asks the next host
// frame to quit in order, ending the process itself only when no frame takes the request
// within about 2 s. A signal that comes while the run is already ending in order (a second
// Ctrl+C, a supervisor's TERM then INT, a group signal after the program's own) cuts nothing
// short: the report, the memory cards and the builder's clean-up still happen, and only an end
// that takes more than about 10 s after that signal is cut off (a disk busy with other writers
// makes each of the end's synced writes take a second or more; a disk that does not answer at
// all holds it for ever). An end that is cut off still leaves its report, where the disk takes
// it within a few seconds. Where that thread cannot be made (a limit on processes), a plain
// handler takes the same signals to the same end.
#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/trace/fatal.h"
#include "diag/freeze_watchdog.h"
#include "diag/launch_services.h"
#include "diag/run_report.h"
#include "platform/clock.h"
#include "platform/crash.h"
#include "platform/process.h"
#include "platform/std_streams.h"
#include "platform/thread.h"

namespace {

constexpr u64 kQuitGraceMs = 2000;
// How long an end already under way is given once a further signal comes.
constexpr u64 kEndGraceMs = 10000;
constexpr u64 kForcedEndMs = 5000;
constexpr u64 kStreamsDrainMs = 1000;
static_assert(kForcedEndMs % 1000 == 0, "the forced end's message counts whole seconds");

char s_signal_reason[64];
std::atomic<int> s_quit_requested{0};
u64 s_quit_deadline_ms = 0;
// Who ends the process: nobody yet, the ordered end on the emulation thread (the host frame
// taking a console signal's request, or any other normal end of the run), or this thread when
// no frame came in time. Only one of them may run the exit handlers; two at once would write
// the report, flush the cards and run the destructors twice.
enum : int { kExitOpen = 0, kExitOrdered = 1, kExitForced = 2 };
std::atomic<int> s_exit_owner{kExitOpen};
// Set by a signal that came while the ordered end runs: the process ends at this time if it
// has not ended by then (signal thread only).
u64 s_end_deadline_ms = 0;

// Set when no thread takes the console signals and a handler does: on_console_signal then runs
// inside a signal handler, on whichever thread the signal interrupted (the emulation thread,
// perhaps inside the allocator or a stream), and does only what is safe there.
bool s_signals_in_handler = false;

// Set as the exit handlers begin the run report, or as an end cut off begins it instead: the
// one that comes second leaves it to the first. A report the exit handlers wrote stays whole
// (an end stuck after it, in a stream or a destructor, does not replace it with the shorter one
// a signal may write, nor reach into objects the exit has destroyed); exit handlers that come
// while a cut writes wait for the process to end.
std::atomic<bool> s_exit_report_begun{false};

bool claim_ordered_exit() {
    int expected = kExitOpen;
    return s_exit_owner.compare_exchange_strong(expected, kExitOrdered) || expected == kExitOrdered;
}

bool claim_forced_exit() {
    int expected = kExitOpen;
    return s_exit_owner.compare_exchange_strong(expected, kExitForced);
}

void on_fatal_signal(int signo, const PlatformFault *fault) {
    platform_children_kill_all();
    const char *reason = "seh";
    if (signo == SIGABRT) {
        // "signal_<n>" without stdio.
        ReportText t(s_signal_reason, sizeof s_signal_reason);
        t.put("signal_");
        t.s(signo);
        reason = s_signal_reason;
        fault = nullptr;
    }
    // A second failing thread finds the writer busy and goes straight to the exit step.
    if (!run_report_write(reason, fault, true)) return;
    psx_crash_trace_note_fatal(reason);
    freeze_heartbeat_fatal_dump_signal(reason);
}

// The streams as far as they can be written without waiting. The emulation thread may be the
// reason the run did not end in order, and may hold a stream's lock wherever it stands: a flush
// that waited for the lock would keep every later signal from ending the process. What such a
// stream still holds is lost with the process. What was written reaches the real streams for as
// long as they take it (they may be a pipe that nobody reads).
void flush_streams_nowait() {
    platform_stream_flush_nowait(stdout);
    platform_stream_flush_nowait(stderr);
    platform_std_streams_drain(kStreamsDrainMs);
}

// The end of a run that did not come to its ordered shutdown in time. It
// runs on the signal thread while the emulation thread may still be anywhere, so the process
// ends through quick_exit: its handlers (the run report, the memory cards, the game options)
// run, but no static destructors and no library teardown, which the emulation thread may
// still be using (a plain exit here crashed inside libc). A handler that waits for all that
// (a disk that does not answer, a stream another thread holds) is not waited for past
// kForcedEndMs: the process ends without it. Where that bound cannot be set (no thread could be
// made for it), the handlers are not run at all: this end must not itself wait without a bound.
[[noreturn]] void forced_exit() {
    // Kept for the bound's thread, which writes it when the time is up.
    static char line[128];
    std::snprintf(line, sizeof line,
                  "quillmere: the exit handlers did not finish within %llu s of a forced end; the process ends "
                  "without them\n",
                  static_cast<unsigned long long>(kForcedEndMs / 1000));
    // A run that halted ends with 1 on every path, this one included.
    const int status = psx_fatal_halted() ? 1 : 0;
    const int bounded = platform_exit_after(kForcedEndMs, status, line);
    flush_streams_nowait();
    if (!bounded) std::_Exit(status);
    std::quick_exit(status);
}

// An end cut short without the exit handlers: a forced end inside a signal handler (the thread
// it interrupted may hold the allocator's or a stream's lock, so neither the handlers nor a
// thread to bound them can run), or an ordered end stuck past its allowance (the handlers are
// what is stuck). What can be done without them is: the run report (its writer is safe in a
// handler) unless the exit handlers have begun it, and the children's end. The memory cards
// keep what they last flushed. The report goes to a disk that may not answer either: off a
// handler its write is bounded as a forced end's handlers are.
[[noreturn]] void end_cut_short() {
    const int status = psx_fatal_halted() ? 1 : 0;
    // Where no bound can be set (no thread for it), the report is not written: this end must
    // not itself wait without a bound. In a handler none can be, and the write is all there is.
    bool may_write = true;
    if (!s_signals_in_handler) {
        // Kept for the bound's thread, which writes it when the time is up.
        static char line[160];
        std::snprintf(line, sizeof line,
                      "quillmere: the run report was not written within %llu s of the run's end being cut off; the "
                      "process ends without it\n",
                      static_cast<unsigned long long>(kForcedEndMs / 1000));
        may_write = platform_exit_after(kForcedEndMs, status, line) != 0;
    }
    if (may_write && !s_exit_report_begun.exchange(true) && !g_psx_fatal_reason)
        run_report_write("atexit", nullptr, true);
    platform_children_kill_all();
    // What reached descriptors 1 and 2 goes on to the real streams (in a handler a stdio buffer
    // may be locked by the interrupted thread and is lost with the process).
    if (s_signals_in_handler) platform_std_streams_drain(kStreamsDrainMs);
    else flush_streams_nowait();
    _exit(status);
}

void on_console_signal(int signo) {
    const u64 now = platform_mono_ms();
    if (s_exit_owner.load() == kExitOrdered) {
        // The run is ending in order: its report, card flush and the builder's clean-up are
        // under way. A further signal only bounds the wait.
        if (signo != 0 && s_end_deadline_ms == 0) s_end_deadline_ms = now + kEndGraceMs;
        // The end is stuck (a write that never returns, a child that never ends).
        if (signo == 0 && s_end_deadline_ms != 0 && now >= s_end_deadline_ms) end_cut_short();
        return;
    }
    if (signo == 0) {
        if (!s_quit_requested.load()) return;
        if (now >= s_quit_deadline_ms) {
            if (claim_forced_exit()) {
                if (s_signals_in_handler) end_cut_short();
                forced_exit();
            }
            return;  // the host frame has just taken the request
        }
        // A dialog or picker opened since the request would hold the main thread again.
        platform_children_of_main_terminate();
        return;
    }
    // A repeated signal before the host frame took the request: the request and its deadline
    // stand, so the run still ends in order.
    if (s_quit_requested.load()) return;
    switch (signo) {
        case SIGINT: psx_crash_trace_set_exit_origin("signal_sigint"); break;
        case SIGTERM: psx_crash_trace_set_exit_origin("signal_sigterm"); break;
        case SIGHUP: psx_crash_trace_set_exit_origin("console_close"); break;
        case SIGQUIT: psx_crash_trace_set_exit_origin("console_ctrl_break"); break;
        default: psx_crash_trace_set_exit_origin("signal_soft"); break;
    }
    s_quit_deadline_ms = now + kQuitGraceMs;
    s_quit_requested.store(1);
    // The main thread may be waiting for a child (a message box, the file picker): ending it
    // lets the next host frame take the request.
    platform_children_of_main_terminate();
}

void psx_atexit_handler() {
    // An end cut off is writing the report and ends the process.
    if (s_exit_report_begun.exchange(true))
        for (;;) pause();
    if (!g_psx_fatal_reason) run_report_write("atexit", nullptr, false);
    // Whatever child is left (a compiler, a decoder) ends with the program.
    platform_children_kill_all();
}

}  // namespace

extern "C" {

void psx_crash_trace_install_handlers(void) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    platform_console_signals_block();
    platform_crash_install(on_fatal_signal);
    if (!platform_console_signals_start(on_console_signal)) {
        // Blocked with no thread to take them, Ctrl+C, kill and a closed terminal would stay
        // pending for good: a handler takes them instead.
        const int err = errno;
        std::fprintf(stderr, "quillmere: cannot start the console-signal thread: %s\n",
                     platform_start_error_text(err).c_str());
        s_signals_in_handler = true;
        platform_console_signals_handle(on_console_signal, 100);
    }
    std::atexit(psx_atexit_handler);
    std::at_quick_exit(psx_atexit_handler);
}

int psx_crash_trace_quit_requested(void) { return s_quit_requested.load(); }

int psx_crash_trace_claim_exit(void) { return claim_ordered_exit() ? 1 : 0; }

}  // extern "C"
