// Nothing loads save states yet, so the CPU timing record is never restored.
#include "savestate/boot_state.h"

extern "C" {
s32 g_boot_state_cpu_timing_restored = 0;
}
