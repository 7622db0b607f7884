// The overlay function in progress and the clock as the tests set them, and the event rings
// recorded as they are while the debug server (their reader) runs.
#include "diag_doubles.h"

#include "util/debug_rings.h"

namespace {
const bool kRingsRecorded = (psx_debug_rings_enable(1), true);
}

u32 g_test_overlay_inprogress = 0;
u64 g_test_clock_ns = 0;

extern "C" u64 __real_platform_mono_ns(void);
extern "C" u32 __wrap_overlay_loader_get_inprogress(void) { return g_test_overlay_inprogress; }
extern "C" u64 __wrap_platform_mono_ns(void) { return g_test_clock_ns ? g_test_clock_ns : __real_platform_mono_ns(); }
