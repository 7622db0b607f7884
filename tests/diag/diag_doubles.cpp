// The overlay function in progress as the tests set it.
#include "diag_doubles.h"

u32 g_test_overlay_inprogress = 0;

extern "C" u32 __wrap_overlay_loader_get_inprogress(void) { return g_test_overlay_inprogress; }
