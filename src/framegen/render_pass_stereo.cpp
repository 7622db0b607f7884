// Whether stereo render passes can be shown. No render pass produces a pair yet, but the
// gate is what presentation asks before it would show one.
#include <cstdio>

#include "framegen/fg_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"
#include "platform/env.h"
#include "gl/rthread/gl_rth.h"
#include "present/render_thread.h"

extern "C" int gl_renderer_stereo_unavailable(void) {
    gl_rth_acquire("stereo_unavailable");
    if (!s_ctx || !s_raster_ok || !s_hr_fbo) return 1;
    if (!rt_on_render_thread() && display_depth) return 1;
    const char *refuse = platform_env_get("PSX_RENDER_PASS_REFUSE");
    if (s_hiw || s_cpu_auth_dual || s_hd_native_authority || (refuse && refuse[0] && refuse[0] != '0')) {
        static bool told = false;
        if (refuse && refuse[0] && refuse[0] != '0' && !told) {
            told = true;
            std::fprintf(stderr, "quillmere: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
        }
        return 2;
    }
    return 0;
}
