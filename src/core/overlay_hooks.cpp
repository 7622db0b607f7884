// The overlay seam's storage and its unarmed answers (see overlay_hooks.h): no loader.
#include "core/overlay_hooks.h"

s32 g_ds_recording = 0;
void (*g_overlay_flush_pending_cycles)(void) = nullptr;

namespace {

int no_run(CPUState *, u32) { return 0; }
int no_phys(u32) { return 0; }
// Clears the flag as well, so a caller's uninitialised variable is not read as set.
u32 no_crc(u32, u32 *flag) {
    if (flag) *flag = 0;
    return 0;
}
int no_flag() { return 0; }
void no_snap(OverlayRegsSnapshot *out, const CPUState *) {
    if (out) *out = OverlayRegsSnapshot{};
}
u32 no_log(u32, const OverlayRegsSnapshot *, CPUState *, int) { return 0; }
void no_epoch(u64) {}
void no_op() {}
int no_check(u32, u32) { return 0; }
void no_note(u32, u32) {}
const qm_module_abi::OverlayCallbacks *no_callbacks() { return nullptr; }
const char *no_abi() { return ""; }

// The psx_ovl_ wrappers call entries without a null test, so a hook added to the struct needs a
// stub here. Stubs are shared where signatures match, as no_run is.
constexpr PsxOverlayHooks kUnarmed = {
    .dispatch = no_run,
    .is_candidate = no_phys,
    .call_native = no_run,
    .resident_crc_at = no_crc,
    .fp_enabled = no_flag,
    .regs_snap = no_snap,
    .fp_log = no_log,
    .shadow_diff_active = no_flag,
    .shadow_escape_fixup = no_epoch,
    .shadow_scheduler_escape_fixup = no_op,
    .shadow_thread_switch_bail = no_flag,
    .note_code_write = no_op,
    .active_write_check = no_check,
    .resync_after_restore = no_op,
    .ds_note_read = no_note,
    .ds_note_write = no_note,
    .ds_note_dma_write = no_op,
    .ds_note_thread_switch = no_op,
    .callbacks = no_callbacks,
    .arch_abi = no_abi,
    .toolchain_available = no_flag,
};

}  // namespace

extern "C" {

// constinit fills the table before any dynamic initialiser runs, so hooks armed from one during
// program load are not overwritten.
constinit PsxOverlayHooks g_psx_overlay_hooks = kUnarmed;

// Replaces the whole table without merging in the stubs, so the caller must fill every entry.
void psx_overlay_set_hooks(const PsxOverlayHooks *hooks) { g_psx_overlay_hooks = hooks ? *hooks : kUnarmed; }
}
