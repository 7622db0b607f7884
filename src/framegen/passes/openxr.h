// The OpenXR head-mounted-display output. OpenXR is not compiled into this program, but its
// whole interface is kept so callers need no conditional code: the session layer answers
// constants (never running, nothing presented), its records stay zeroed apart from a few
// identifying values, and the GL-side mod entries validate and forward requests as they would
// with a runtime present. The desktop-mirror setting is read here too.
#pragma once
#include "util/types.h"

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

// Controller input of both hands.
struct PSXOpenXRInput {
    u32 struct_size;  // 96
    u32 focused;
    u32 active[2];
    u32 synthetic;
    float stick[2][2];
    u64 sequence;
    float trigger[2], squeeze[2];
    u32 trigger_active[2], squeeze_active[2];
    u32 buttons[2], buttons_active[2];
};
static_assert(sizeof(PSXOpenXRInput) == 96);

// One tracked pose of a hand (grip, aim): position in metres, orientation x y z w.
struct PSXOpenXRHandPose {
    u32 active, flags;
    float position[3];
    float orientation[4];
};

struct PSXOpenXRHands {
    u32 struct_size;  // 240
    u32 focused, synthetic, origin_valid;
    u64 sequence;
    u64 predicted_time;
    u32 age_ms;  // all ones: no sample
    double origin_position[3];
    double origin_orientation[4];
    PSXOpenXRHandPose pose[2][2];  // hand, then grip and aim
};
static_assert(sizeof(PSXOpenXRHands) == 240);

// Copies a picture into a swapchain image of w x h; 1 on success.
typedef int (*PSXOpenXRCopyEye)(int eye, u32 target_texture, int w, int h);

// The session layer (constant in this build).
int psx_openxr_enable(int on);
u64 psx_openxr_shutdown(void);
u64 psx_openxr_recenter(void);
int psx_openxr_session_active(void);
void psx_openxr_stats(PSXOpenXRStats *out);
int psx_openxr_input(PSXOpenXRInput *out);
void psx_openxr_input_snapshot(PSXOpenXRInput *out);
int psx_openxr_hands(PSXOpenXRHands *out);
int psx_openxr_interp_gate(int a, int b, int c, int d);
int psx_openxr_view(void);
int psx_openxr_begin(int w, int h);
int psx_openxr_quad(void);
int psx_openxr_end(void *context, PSXOpenXRCopyEye copy);
void psx_openxr_pair_metadata(u64 pair_id, u64 guest_cycle);
void psx_openxr_native_metadata(u64 frame, u64 guest_cycle);

// The mod entries on the GL side: they take the GL context from the render thread, check that
// no render pass or OpenXR frame is in the way and that the values are sound, then forward.
int psx_mod_openxr_enable(int on);
u64 psx_mod_openxr_recenter(void);
int psx_mod_openxr_quad(void);
int psx_mod_openxr_native_surface(double distance, double width, double units);
int psx_mod_openxr_begin(int w, int h);
int psx_mod_openxr_view(void);
int psx_mod_openxr_input(PSXOpenXRInput *out);
int psx_mod_openxr_hands(PSXOpenXRHands *out);
int psx_mod_openxr_end(int submit);

// The desktop mirror from PSX_VR_DESKTOP_MIRROR, read once: 0 off, 1 the native picture,
// 2 both eyes, 3 the right eye.
int xr_mirror_mode(void);
// The mode parsed from a setting text (null or empty: 1).
int xr_mirror_mode_from_text(const char *text);
// 1 when the mirror is on and a session runs (never in this build).
int xr_mirror_active(void);
}
