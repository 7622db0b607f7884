// Arms the machine's seams to the overlay layer as the program loads: the dispatch, shard
// comparison, code-watch, data-shard and BIOS-module table core owns (core/overlay_hooks.h) and
// the DMA's CD-ROM transfer watchers (devices/dma/dma_capture_hooks.h). RAM code runs, and BIOS
// modules load, in programs that never run start-up (the headless runner, the tests' machines),
// so cmake/Subsystems.cmake names overlays_arm_machine_hooks to the linker. A file of its own, so
// that a test's link-time wrap of a function handed over here still takes effect.
#include "core/overlay_hooks.h"
#include "devices/dma/dma_capture_hooks.h"
#include "overlays/data_shards.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlay_loader.h"

extern "C" void overlays_arm_machine_hooks(void) {
    static const PsxOverlayHooks kLoader = {
        .dispatch = overlay_loader_dispatch,
        .is_candidate = overlay_loader_is_candidate,
        .call_native = overlay_loader_call_native,
        .resident_crc_at = psx_overlay_resident_crc_at,
        .fp_enabled = overlay_fp_enabled,
        .regs_snap = overlay_regs_snap,
        .fp_log = overlay_fp_log,
        .shadow_diff_active = psx_overlay_shadow_diff_active,
        .shadow_escape_fixup = overlay_loader_shadow_escape_fixup,
        .shadow_scheduler_escape_fixup = overlay_loader_shadow_scheduler_escape_fixup,
        .shadow_thread_switch_bail = overlay_loader_shadow_native_thread_switch_bail,
        .note_code_write = overlay_loader_note_code_write,
        .active_write_check = overlay_loader_active_write_check,
        .resync_after_restore = overlay_loader_resync_validation_after_restore,
        .ds_note_read = ds_note_read,
        .ds_note_write = ds_note_write,
        .ds_note_dma_write = ds_note_dma_write,
        .ds_note_thread_switch = ds_note_thread_switch,
        .callbacks = overlay_loader_callbacks,
        .arch_abi = overlay_loader_arch_abi,
        .toolchain_available = autocompile_toolchain_available,
    };
    static const DmaCaptureHooks kCapture = {.before = overlay_capture_before_dma, .after = overlay_capture_on_dma};
    psx_overlay_set_hooks(&kLoader);
    dma_set_capture_hooks(&kCapture);
}

namespace {
[[maybe_unused]] const bool s_machine_hooks_armed = (overlays_arm_machine_hooks(), true);
}  // namespace
