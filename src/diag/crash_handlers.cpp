// The process-level handlers: fatal signals write the run report and the fatal dump from the
// faulting thread (signal-safe parts only) and end the process by the signal; a normal end
// writes the report from the exit handlers; console signals (Ctrl+C, kill, a closed
// terminal, Ctrl+\) are taken by a thread that sets the exit origin and asks the next host
// frame to quit in order, ending the process itself only when no frame takes the request
// within about 2 s or a second signal arrives.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "diag/freeze_watchdog.h"
#include "diag/launch_services.h"
#include "diag/run_report.h"
#include "platform/clock.h"
#include "platform/crash.h"

namespace {

constexpr u64 kQuitGraceMs = 2000;

char s_signal_reason[64];
std::atomic<int> s_quit_requested{0};
u64 s_quit_deadline_ms = 0;

void on_fatal_signal(int signo, const PlatformFault *fault) {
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

// The end of a run that did not come to its ordered shutdown in time (or a second signal). It
// runs on the signal thread while the emulation thread may still be anywhere, so the process
// ends through quick_exit: its handlers (the run report, the memory cards, the game options)
// run, but no static destructors and no library teardown, which the emulation thread may
// still be using (a plain exit here crashed inside libc).
[[noreturn]] void forced_exit() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(0);
}

void on_console_signal(int signo) {
    if (signo == 0) {
        if (s_quit_requested.load() && platform_mono_ms() >= s_quit_deadline_ms) forced_exit();
        return;
    }
    if (s_quit_requested.load()) forced_exit();  // a second signal: no more waiting
    switch (signo) {
        case SIGINT: psx_crash_trace_set_exit_origin("signal_sigint"); break;
        case SIGTERM: psx_crash_trace_set_exit_origin("signal_sigterm"); break;
        case SIGHUP: psx_crash_trace_set_exit_origin("console_close"); break;
        case SIGQUIT: psx_crash_trace_set_exit_origin("console_ctrl_break"); break;
        default: psx_crash_trace_set_exit_origin("signal_soft"); break;
    }
    s_quit_deadline_ms = platform_mono_ms() + kQuitGraceMs;
    s_quit_requested.store(1);
}

void psx_atexit_handler() {
    if (!g_psx_fatal_reason) run_report_write("atexit", nullptr, false);
}

}  // namespace

extern "C" {

void psx_crash_trace_install_handlers(void) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    platform_console_signals_block();
    platform_crash_install(on_fatal_signal);
    platform_console_signals_start(on_console_signal);
    std::atexit(psx_atexit_handler);
    std::at_quick_exit(psx_atexit_handler);
}

int psx_crash_trace_quit_requested(void) { return s_quit_requested.load(); }

}  // extern "C"
