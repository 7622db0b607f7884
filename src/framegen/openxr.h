// The OpenXR interface, the stereo and render-pass dump switches and the frame-generation status
// as the debug server and mods see them. OpenXR is not compiled into this program: its record is
// constant (stage "off"), enabling it is refused and its snapshots are empty. The dump switches
// store what they are armed with; no render pass or stereo pair is produced yet, so nothing is
// written.
#pragma once
#include "core/util/types.h"

extern "C" {
struct PSXOpenXRStats {
    u32 compiled, enabled, initialized, running, state, tracking, frame_open;
    s32 result;
    const char *stage, *runtime, *last_failure;
    s32 last_failure_result;
    u64 view_flags, waits, submitted, empty, failures, predicted_time;
    double ipd_m, units_per_meter;
    u64 gl_version, min_gl_version, max_gl_version;
    s64 swapchain_format;
    u32 submitted_layer;
    u64 quad_submitted;
    u32 submitted_source;
    u64 native_submitted, submitted_native_frame;
    double quad_distance_m, quad_width_m, quad_height_m;
    u64 losses;
};
void psx_openxr_stats(PSXOpenXRStats *out);
// 1 when the request was taken: disabling always is, enabling never (not compiled).
int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter(void);
// The hands record: 0 (refused) unless size is 240; then a zero record (nothing tracked).
int psx_openxr_hands(void *record, u32 size);

// Arms PNG dumps of the next count render-pass images into the folder path (stereo pair
// dumps: framegen/passes/pass_stereo.h).
void gl_renderer_pass_dump_arm(const char *path, int count);
// Forced refusal of render passes: gl_renderer_pass_force_refuse in framegen/passes/pass_gl.h.
// The mods' status words of render passes and stereo passes: 0 available, else why not
// (1 no renderer ready, 2 refused by the backend).
u32 psx_mod_render_pass_status(void);
u32 psx_mod_render_stereo_status(void);

// Frame generation's status keys for the debug server (no braces): fg_settings.h.
int gl_renderer_frame_gen_json(char *buf, int size);
}
