// Binding the full-VRAM surface for a batch.
#include <algorithm>

#include "framegen/fg_state.h"
#include "gl/backend/glb_state.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"

// Directs drawing to the full-VRAM framebuffer, scaling native coordinates by s_hr_scale. With
// clip set, the scissor is the drawing area, whose far edges are inclusive, hence the + 1, cut to
// the pass rectangle while bit 0 of s_pass_active is set.
extern "C" void hr_begin(int clip) {
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    if (!clip) {
        glScissor(0, 0, 1024 * s, 512 * s);
        return;
    }
    int x0 = s_area_x1, y0 = s_area_y1, x1 = s_area_x2 + 1, y1 = s_area_y2 + 1;
    if (s_pass_active & 1) {
        x0 = std::max(x0, static_cast<int>(s_pass_x));
        y0 = std::max(y0, static_cast<int>(s_pass_y));
        x1 = std::min(x1, static_cast<int>(s_pass_x + s_pass_w));
        y1 = std::min(y1, static_cast<int>(s_pass_y + s_pass_h));
    }
    // Disjoint rectangles give size 0, which draws nothing; glScissor rejects negative sizes.
    glScissor(x0 * s, y0 * s, std::max(x1 - x0, 0) * s, std::max(y1 - y0, 0) * s);
}
