// The run report "psx_last_run_report.json", the exit origin and the first fatal reason,
// shared by the fatal halt, the crash handlers and the freeze watchdog.
#pragma once
#include "core/trace/run_notes.h"
#include "util/types.h"
#include "diag/report_text.h"
#include "platform/crash.h"
#include "platform/file_publish.h"

extern "C" {
// The reason of the first fatal stop, signal or native fault; once set never replaced.
extern const char *volatile g_psx_fatal_reason;

// Sets g_psx_fatal_reason unless one is set.
void psx_crash_trace_note_fatal(const char *reason);
}

// Writes the report for reason; fault is the native fault (null for none). In signal context
// only async-signal-safe producers are asked; the sections of the others are left out.
// Returns false when another thread is writing a report at this moment (nothing written).
bool run_report_write(const char *reason, const PlatformFault *fault, bool in_signal);

// The release the report's "build" names (the program passes its own, qm_build_release, before
// anything runs); "unknown" until then. The text must live as long as the process.
void run_report_set_build(const char *release);

// Arms the fatal halt's report and dump hooks. Linking this file arms them before main already;
// a program whose other code need not link the report (the headless runner) calls this to have
// it.
void run_report_arm_fatal(void);

// The one line that says a file of the working folder (what: "the run report", "the heartbeat")
// could not be written, with the step that failed and why: the absolute name outside signal
// context, the name in the working folder inside it (no allocation, no stdio there). Callers say
// it once per run.
void run_report_tell_unwritable(const char *what, const char *file, const PlatformPublishFailure &failure,
                                bool in_signal);

// The CPU, scratchpad and RAM-peek members shared by the heartbeat and the freeze dumps.
void run_report_cpu_scratchpad(ReportText &t);
