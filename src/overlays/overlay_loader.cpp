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
int overlay_loader_dispatch(CPUState *, u32) { return 0; }
int overlay_loader_is_candidate(u32) { return 0; }
int overlay_loader_call_native(CPUState *, u32) { return 0; }
u32 psx_overlay_resident_crc_at(u32, u32 *flag) {
    if (flag) *flag = 0;
    return 0;
}
int overlay_fp_enabled(void) { return 0; }
void overlay_regs_snap(OverlayRegsSnapshot *out, const CPUState *cpu) {
    if (!out || !cpu) return;
    for (int i = 0; i < 32; ++i) out->gpr[i] = cpu->gpr[i];
    out->hi = cpu->hi;
    out->lo = cpu->lo;
}
void overlay_fp_log(u32, const OverlayRegsSnapshot *, CPUState *, int) {}
}
