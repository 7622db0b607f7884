// The device trace is never armed yet.
#include "savestate/device_trace.h"

extern "C" void device_trace_note(int, int) {}
