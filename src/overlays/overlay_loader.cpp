// The loader is not built yet; no shard ever runs.
#include "overlays/overlay_loader.h"

extern "C" {
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int psx_overlay_shadow_diff_active(void) { return 0; }
void overlay_loader_shadow_escape_fixup(u64) {}
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
void overlay_loader_note_code_write(void) {}
int overlay_loader_active_write_check(u32, u32) { return 0; }  // no shard is active
void overlay_loader_resync_validation_after_restore(void) {}
}
