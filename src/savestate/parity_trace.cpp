// The parity trace is never armed yet.
#include "savestate/parity_trace.h"

extern "C" void parity_trace_note_write(u32, u32, u32) {}
extern "C" int parity_trace_is_armed(void) { return 0; }
extern "C" void parity_trace_record(int, u32, u32, u32, u32, ParityReadFn, CPUState *) {}
