// The fatal halt: a guest or protocol condition the run cannot go on from, and the run report
// a fail-fast stop writes before it.
#pragma once

extern "C" {
[[noreturn]] void psx_fatal_halt(const char *reason);
const char *psx_fatal_halt_reason(void);
// Writes the run report psx_last_run_report.json; platform_context is the faulting thread's
// context for native faults, null from guest traps.
void psx_crash_trace_dump(const char *reason, const void *platform_context);
}
