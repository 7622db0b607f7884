// The inert OpenXR interface and the dump and refusal switches of render passes and stereo
// pairs (see openxr.h).
#include "framegen/openxr.h"

#include <cstring>
#include <string>

#include "framegen/fg_state.h"
#include "framegen/passes/pass_gl.h"

namespace {
std::string s_pass_dump_path;
int s_pass_dump_count = 0;
}  // namespace

extern "C" {

void psx_openxr_stats(PSXOpenXRStats *out) {
    // Clearing alone would leave the three text pointers null, so each gets a constant string
    // afterwards; a reader may then print them without a null check.
    if (!out) return;
    *out = PSXOpenXRStats{};
    out->stage = "off";
    out->runtime = "";
    out->last_failure = "";
}

int psx_mod_openxr_enable(int on) { return on ? 0 : 1; }

void psx_mod_openxr_recenter(void) {}

int psx_openxr_hands(void *record, u32 size) {
    // The size must match exactly, since that many bytes are cleared; the first four bytes then
    // hold 240 and the rest stay zero.
    if (!record || size != 240) return 0;
    std::memset(record, 0, size);
    std::memcpy(record, &size, sizeof size);
    return 1;
}

void gl_renderer_pass_dump_arm(const char *path, int count) {
    // A null path is stored as an empty string, because std::string cannot be assigned from null.
    s_pass_dump_path = path ? path : "";
    s_pass_dump_count = count;
}


u32 psx_mod_render_pass_status(void) {
    // The forced refusal is tested first, so it answers 2 whatever state the renderer is in.
    if (gl_renderer_pass_forced_refuse()) return 2;
    return static_cast<u32>(gl_renderer_stereo_unavailable());
}

u32 psx_mod_render_stereo_status(void) { return psx_mod_render_pass_status(); }

}  // extern "C"
