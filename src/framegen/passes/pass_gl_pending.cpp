// Stand-ins until the render-pass planner is built: the planner's cost note and service
// presents do nothing and the write slot of a new generation is chosen by the planner's rule.
// Each goes away when its real definition lands.
#include "framegen/passes/pass_gl.h"

extern "C" {

void gl_renderer_pass_note_cost(u64) {}

void gl_renderer_pass_service_presents(void) {}

int render_pass_generation_write(int current, u32 mask, const u64 *sequences, int n) {
    if (!sequences || n <= 0) return -1;
    for (int i = 0; i < n && i < 32; ++i)
        if (i != current && !(mask >> i & 1u)) return i;
    int best = -1;
    for (int i = 0; i < n && i < 32; ++i)
        if (i != current && (best < 0 || sequences[i] < sequences[best])) best = i;
    return best;
}
}
