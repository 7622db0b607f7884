#pragma once
#include "util/types.h"

// What overlay_loader_get_inprogress answers in the diagnostics tests (0: none).
extern u32 g_test_overlay_inprogress;
// What platform_mono_ns answers (0: the real clock).
extern u64 g_test_clock_ns;
