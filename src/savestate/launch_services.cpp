#include "savestate/launch_services.h"

// The traces are not built yet; the save-state, netplay and rewind services live in their
// own files.
extern "C" {
void parity_trace_config(u32, u32, u32, u32, const u32 *, int) {}
void parity_trace_arm(int) {}
void device_trace_arm(int) {}
}
