// Inert until the telemetry rings are built: notes are dropped.
#include "diag/gpu_timeline.h"

extern "C" void gpu_timeline_note(u8, u32, u32) {}
