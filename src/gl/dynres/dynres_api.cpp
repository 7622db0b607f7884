#include "gl/dynres/dynres_api.h"

namespace {
int s_ceiling = 0;
int s_level = 0;
u64 s_steps = 0;
int s_last_from = 0, s_last_to = 0;
}  // namespace

extern "C" {
int gl_renderer_dynamic_resolution_ceiling(void) { return s_ceiling; }
void gl_renderer_dynres_stats(GlDynresStats *out) {
    *out = GlDynresStats{};
    out->ceiling = s_ceiling;
    out->level = s_level;
    out->steps = s_steps;
    out->last_from = s_last_from;
    out->last_to = s_last_to;
}
int gl_renderer_step_internal_scale_now(int level) {
    if (s_ceiling < 1 || level < 1 || level > s_ceiling) return 0;
    s_last_from = s_level;
    s_last_to = s_level = level;
    ++s_steps;
    return 1;
}
void gl_renderer_host_ledger(u64 out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = 0;
}
int s_rth_stub_active = 0;
void gl_renderer_dynres_stub_render_thread(int active) { s_rth_stub_active = active ? 1 : 0; }
void gl_renderer_dynres_stub(int ceiling) {
    s_ceiling = ceiling > 0 ? ceiling : 0;
    s_level = s_ceiling;
    s_steps = 0;
    s_last_from = s_last_to = 0;
}
}
