// Device trace: interrupt raises and vertical blanks, for comparing two runs.
#pragma once

extern "C" {
// Appends {sequence, host cycle, host frame, line, detail} while the trace is armed.
void device_trace_note(int line, int detail);
}
