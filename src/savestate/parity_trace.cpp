// The parity trace is never armed yet.
#include "savestate/parity_trace.h"

extern "C" void parity_trace_note_write(u32, u32, u32) {}
