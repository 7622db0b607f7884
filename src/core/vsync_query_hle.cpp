// Inert until the vsync-query acceleration is built: no function is configured, so no call is
// answered natively.
#include "core/vsync_query_hle.h"

extern "C" int psx_vsync_query_hle_try(CPUState *, u32) { return 0; }
