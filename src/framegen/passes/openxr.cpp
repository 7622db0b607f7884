// The OpenXR interface (see openxr.h): the constant session layer, the GL-side mod entries that
// validate and forward, and the desktop-mirror setting.
#include "framegen/passes/openxr.h"

#include <cmath>
#include <cstring>

#include "framegen/fg_state.h"
#include "framegen/pass_diag.h"
#include "framegen/passes/openxr_gl.h"
#include "gl/rthread/gl_rth.h"
#include "platform/env.h"
#include "present/present_state.h"

namespace {

// OpenXR is not part of this build.
constexpr u32 kCompiled = 0;

PSXOpenXRStats s_stats{};
PSXOpenXRInput s_input{};
PSXOpenXRHands s_hands{};
u64 s_hands_sequence = 0;

// The GL side: the native picture's quad (whether it is shown and pending is the presentation's
// state) and the pair published when the frame began.
double s_native_surface_distance = 0, s_native_surface_width = 0, s_native_surface_units = 0;
// Set by psx_mod_openxr_begin and compared in psx_mod_openxr_end, so a pair that was already
// published when the frame began is not announced again.
u64 s_xr_begin_pair = 0;

// The counter lives outside the record, so wiping s_hands does not restart it. Each clear
// therefore yields a new number, which shutdown and recenter hand back to their callers.
u64 clear_hands() {
    s_hands = PSXOpenXRHands{};
    s_hands.struct_size = sizeof(PSXOpenXRHands);
    s_hands.age_ms = 0xFFFFFFFFu;
    s_hands.sequence = ++s_hands_sequence;
    return s_hands_sequence;
}

void clear_input() {
    // The input record holds its own sequence, so it has to be carried across the wipe or a poll
    // would restart the count.
    const u64 sequence = s_input.sequence;
    s_input = PSXOpenXRInput{};
    s_input.struct_size = sizeof(PSXOpenXRInput);
    s_input.sequence = sequence;
}

// Tests only bit 0 of s_pass_active; other bits do not count as an open pass here.
bool gl_pass_open() { return (s_pass_active & 1) != 0; }

// The published stereo pair's id, 0 when none is.
u64 published_pair(u64 *guest_cycle) {
    PSXRenderStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    // The cycle is written even when no pair is valid, so a caller must check the returned id
    // before using it.
    if (guest_cycle) *guest_cycle = d.guest_cycle;
    return d.valid ? d.pair_id : 0;
}

}  // namespace

extern "C" {

// The records are reset whichever way it is switched. Asking for on answers 0 because no session
// can start, while asking for off answers 1.
int psx_openxr_enable(int on) {
    clear_input();
    clear_hands();
    s_stats = PSXOpenXRStats{};
    s_stats.stage = "not_compiled";
    return on ? 0 : 1;
}

u64 psx_openxr_shutdown(void) {
    s_stats.enabled = 0;
    clear_input();
    return clear_hands();
}

u64 psx_openxr_recenter(void) { return clear_hands(); }

int psx_openxr_session_active(void) {
    // Nothing in this file sets compiled, and s_stats is private to it, so the answer stays 0.
    return s_stats.compiled && s_stats.enabled && s_stats.initialized && s_stats.running ? 1 : 0;
}

void psx_openxr_stats(PSXOpenXRStats *out) {
    if (out) *out = s_stats;
}

int psx_openxr_input(PSXOpenXRInput *out) {
    // The caller must fill in struct_size before the call. A record of another size is refused
    // untouched, so the copy below cannot overrun it.
    if (!out || out->struct_size != sizeof(PSXOpenXRInput)) return 0;
    clear_input();
    // clear_input keeps the old sequence, so each accepted poll reports exactly one more than the
    // last. The poll also clears the hands, which advances their sequence too.
    ++s_input.sequence;
    clear_hands();
    *out = s_input;
    return 1;
}

void psx_openxr_input_snapshot(PSXOpenXRInput *out) {
    if (out) *out = s_input;
}

int psx_openxr_hands(PSXOpenXRHands *out) {
    if (!out || out->struct_size != sizeof(PSXOpenXRHands)) return 0;
    *out = s_hands;
    // s_hands is all zero until the first clear_hands, so size and age are written again here;
    // even the earliest caller then sees "no sample" and not an age of 0.
    out->struct_size = sizeof(PSXOpenXRHands);
    out->age_ms = 0xFFFFFFFFu;
    return 1;
}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d ? 1 : 0; }
int psx_openxr_view(void) { return 0; }
int psx_openxr_begin(int, int) { return 0; }
int psx_openxr_quad(void) { return 0; }
int psx_openxr_end(void *, PSXOpenXRCopyEye) { return 0; }
void psx_openxr_pair_metadata(u64, u64) {}
void psx_openxr_native_metadata(u64, u64) {}

int psx_mod_openxr_enable(int on) {
    gl_rth_acquire("openxr_enable");
    // A refusal answers 0, the same value that switching on gives, so 0 alone does not tell the
    // two apart.
    if (gl_pass_open() || s_stats.frame_open) return 0;
    return psx_openxr_enable(on);
}

u64 psx_mod_openxr_recenter(void) {
    gl_rth_acquire("openxr_recenter");
    return psx_openxr_recenter();
}

int psx_mod_openxr_quad(void) {
    gl_rth_acquire("openxr_quad");
    if (gl_pass_open()) return 0;
    return psx_openxr_quad();
}

int psx_mod_openxr_native_surface(double distance, double width, double units) {
    gl_rth_acquire("openxr_native_surface");
    if (gl_pass_open() || s_stats.frame_open || !kCompiled) return 0;
    if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(units)) return 0;
    // Distance 0 means off and skips the range checks, though width and units must still be
    // finite. Otherwise distance 0.25 and 20 are both allowed, and 0.2 is refused.
    if (distance != 0.0 && (units < 1.0 || units > 65536.0 || width <= 0.0 || width > 10.0 || distance < 0.25 ||
                            distance > 20.0))
        return 0;
    s_native_surface_enabled = distance != 0.0 ? 1 : 0;
    s_native_surface_pending = 0;
    s_native_surface_distance = distance;
    s_native_surface_width = width;
    s_native_surface_units = units;
    return 1;
}

int psx_mod_openxr_begin(int w, int h) {
    gl_rth_acquire("openxr_begin");
    if (s_native_surface_enabled || gl_pass_open() || w < 1 || w > 1024 || h < 1 || h > 512 ||
        gl_renderer_stereo_unavailable())
        return 0;
    // Noted before forwarding, so the comparison at the end works whatever psx_openxr_begin
    // answers.
    s_xr_begin_pair = published_pair(nullptr);
    return psx_openxr_begin(w, h);
}

int psx_mod_openxr_view(void) {
    gl_rth_acquire("openxr_view");
    return psx_openxr_view();
}

int psx_mod_openxr_input(PSXOpenXRInput *out) {
    gl_rth_acquire("openxr_input");
    if (gl_pass_open()) return 0;
    return psx_openxr_input(out);
}

int psx_mod_openxr_hands(PSXOpenXRHands *out) {
    gl_rth_acquire("openxr_hands");
    return psx_openxr_hands(out);
}

int psx_mod_openxr_end(int submit) {
    gl_rth_acquire("openxr_end");
    u64 cycle = 0;
    const u64 pair = published_pair(&cycle);
    // If begin saw pair 7 and 7 is still current, nothing is announced; if 8 has been published
    // since, 8 goes out with its guest cycle. The end itself is forwarded in either case, with or
    // without submit.
    if (submit && pair != 0 && !gl_pass_open() && pair != s_xr_begin_pair) psx_openxr_pair_metadata(pair, cycle);
    return psx_openxr_end(nullptr, openxr_copy_eye);
}

int xr_mirror_mode_from_text(const char *v) {
    if (!v || !v[0]) return 1;
    // Only the first character is tested, so "0" and "01" both mean off. The words below must
    // match exactly, so "SBS" falls through to 1.
    if (v[0] == '0') return 0;
    if (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2")) return 2;
    if (!std::strcmp(v, "right") || !std::strcmp(v, "r") || !std::strcmp(v, "3")) return 3;
    return 1;
}

int xr_mirror_mode(void) {
    // The static is initialised on the first call, so later changes to the environment have no
    // effect.
    static const int mode = xr_mirror_mode_from_text(platform_env_get("PSX_VR_DESKTOP_MIRROR"));
    return mode;
}

int xr_mirror_active(void) {
    if (xr_mirror_mode() == 0) return 0;
    PSXOpenXRStats s{};
    psx_openxr_stats(&s);
    return s.running ? 1 : 0;
}

}  // extern "C"
