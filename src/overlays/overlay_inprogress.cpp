// The overlay function in progress, as the diagnostics rings stamp it. No shard runs natively
// in this build, so none is ever in progress; the definitions are weak so that the loader's own
// answer takes their place once it tracks native calls.
#include "core/util/types.h"

extern "C" {
__attribute__((weak)) u32 overlay_loader_get_inprogress(void) { return 0; }
__attribute__((weak)) u32 overlay_loader_native_inprogress(void) { return 0; }
}
