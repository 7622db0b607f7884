// The loader is not built yet; no shard ever runs.
#include "overlays/overlay_loader.h"

extern "C" {
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int psx_overlay_shadow_diff_active(void) { return 0; }
}
