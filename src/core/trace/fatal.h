// The fatal halt: a guest or protocol condition the run cannot go on from, and the run report
// a fail-fast stop writes before it. Every layer stops here; what the stop writes and serves
// (the run report, the freeze dump, the debug server's post-mortem queries) reads every layer,
// so it comes in through hooks the diagnostics arm.
#pragma once

extern "C" {
[[noreturn]] void psx_fatal_halt(const char *reason);
// 1 once the run halted. A run that halted ends with status 1 whichever way it then ends (a
// post-mortem quit, a console signal): the exit paths ask here.
int psx_fatal_halted(void);
// Writes the run report psx_last_run_report.json; platform_context is the faulting thread's
// context for native faults, null from guest traps. Nothing while no report writer is armed.
void psx_crash_trace_dump(const char *reason, const void *platform_context);

struct PsxFatalReportHooks {
    // Keeps the first fatal reason (the exit handlers and the watchdog read it).
    void (*note_reason)(const char *reason);
    // Writes the run report; platform_context as for psx_crash_trace_dump.
    void (*write_report)(const char *reason, const void *platform_context);
    // Writes the fatal freeze dump.
    void (*fatal_dump)(const char *reason);
};
// The report writers (null disarms them); the run report arms them as it loads.
void psx_fatal_set_report_hooks(const PsxFatalReportHooks *hooks);
// The debug server's post-mortem service: whether it listens (and its port), and one round of
// serving requests. The server's start arms them (debug_server_arm_hooks).
void psx_fatal_set_server_hooks(int (*listening)(int *port), void (*serve)(void));
}
