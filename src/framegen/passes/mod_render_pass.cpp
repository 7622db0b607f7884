// The pass entries of the mod interface: in-between frames and local views through the
// transaction, the guest span and GTE view a pass callback may use, the status answers and the
// stereo pair record (see mod_render_pass.h).
#include "framegen/passes/mod_render_pass.h"

#include <cstring>

#include "core/dispatch/ram_dispatch.h"
#include "core/gte/gte_projection.h"
#include "core/time/cycles.h"

namespace {

constexpr u64 kSpanInstructions = 1000000;

// The pair record before the first pair: no eye drawn, none failed.
RenderStereoState fresh_pair() {
    RenderStereoState p{};
    p.stats.last_eye = -1;
    p.stats.last_failed_eye = -1;
    return p;
}

RenderStereoState s_pair = fresh_pair();

bool inside_pass() { return g_psx_render_pass_active != 0; }

}  // namespace

extern "C" {

RenderStereoState *render_stereo_state(void) { return &s_pair; }

void render_stereo_reset(void) { s_pair = fresh_pair(); }

void render_stereo_get_stats(PSXRenderStereoStats *out) {
    if (!out) return;
    *out = s_pair.stats;
}

int psx_mod_render_pass(CPUState *cpu, const PSXRenderPassRequest *request, PSXRenderPassCallback callback,
                        void *user) {
    // The last argument selects the kind of pass: -1 here, -2 for a local view.
    return render_transaction(cpu, request, callback, user, -1);
}

int psx_mod_render_local_view(CPUState *cpu, const PSXRenderPassRequest *request, PSXRenderPassCallback callback,
                              void *user) {
    // Counted before the checks, so refused requests are attempts too.
    render_pass_note_local_attempt();
    // The null and size tests come first because the later ones read fields. The rectangle may
    // touch the edge of the 1024 by 512 area but not cross it: x 704 with w 320 gives 1024 and
    // passes, x 705 is refused.
    if (!request || request->struct_size < 16 || static_cast<u32>(request->x) + request->w > 1024 ||
        static_cast<u32>(request->y) + request->h > 512) {
        render_pass_refuse_local_arguments(request);
        return 0;
    }
    // Works on a copy, so the caller's request keeps its alpha.
    PSXRenderPassRequest local = *request;
    local.alpha_q16 = 0;
    return render_transaction(cpu, &local, callback, user, -2);
}

u32 psx_mod_render_pass_status(void) { return static_cast<u32>(transaction_status(0)); }

u32 psx_mod_render_local_view_status(void) { return static_cast<u32>(transaction_status(2)); }

// A pair being drawn answers 6 before the transaction is asked.
u32 psx_mod_render_stereo_status(void) { return s_pair.busy ? 6u : static_cast<u32>(transaction_status(1)); }

int psx_mod_run_guest_span(CPUState *cpu, u32 start, u32 stop) {
    if (!cpu || !inside_pass()) return 0;
    // Reaching the instruction limit before stop counts as failure; the outcome is noted either
    // way.
    const int ok = dirty_ram_run_span(cpu, start, stop, kSpanInstructions) ? 1 : 0;
    render_pass_note_span(ok);
    return ok;
}

int psx_mod_render_view_offset(s32 x, s32 y, s32 z) {
    if (!inside_pass()) return 0;
    const GteRenderView view{x, y, z};
    gte_render_view_set(&view);
    return 1;
}

int psx_mod_render_view(const PSXRenderPose *pose) {
    // Everything is checked before the pose is set, so a refused pose leaves the current one
    // untouched. The size is tested before the fields it covers are read.
    if (!inside_pass() || !pose || pose->struct_size < 76 || pose->mode > 1 || pose->projection_distance > 65535)
        return 0;
    // With 4096 as 1.0, each element must lie within -1.0 to 1.0, both ends included.
    for (s32 r : pose->rotation)
        if (r < -4096 || r > 4096) return 0;
    for (s32 t : pose->translation)
        if (t < -65536 || t > 65536) return 0;
    // The scales matter only in mode 1; mode 0 ignores them, so zero is accepted there.
    if (pose->mode == 1 && (pose->scale_x <= 0 || pose->scale_y <= 0)) return 0;
    // Starts from zero, so in mode 0 the projection override stays off and its fields stay zero.
    GteRenderPose g{};
    g.enabled = 1;
    std::memcpy(g.rotation, pose->rotation, sizeof g.rotation);
    g.view_x = pose->translation[0];
    g.view_y = pose->translation[1];
    g.view_z = pose->translation[2];
    if (pose->mode == 1) {
        g.projection_override = 1;
        g.divisor = pose->projection_distance;
        g.x_scale = pose->scale_x;
        g.y_scale = pose->scale_y;
        g.x_offset = pose->offset_x;
        g.y_offset = pose->offset_y;
    }
    gte_render_pose_set(&g);
    return 1;
}

}  // extern "C"
