// Nothing loads save states yet, so the CPU timing record is never restored.
#include "savestate/boot_state.h"

extern "C" {
s32 g_boot_state_cpu_timing_restored = 0;
void savestate_poll(CPUState *, u32) {}  // no requests until save states are built
void boot_state_trigger_capture(CPUState *) {}  // no capture is ever requested
}
