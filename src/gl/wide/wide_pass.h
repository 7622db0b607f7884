// The wide pass and window queue step that ends every batch flush.
#pragma once
#include "util/types.h"
#include "gl/context/gl_api.h"

extern "C" {

struct GlWideDraw {
    int kind;          // 1 textured (27 floats per vertex), 2 untextured (6)
    const float *v;    // the batch's vertices, already uploaded to the kind's vertex buffer
    int count, stride;
    GLenum prim;       // GL_TRIANGLES, or GL_LINES for a 1x line batch
    int blend;         // untextured: semi mode, -1 opaque; textured: the batch key
    int mask_set, depth, bd_class, b3d;
    int variant;       // textured: the program variant (TEX_VARIANT_*)
    u32 vram_tex, palette_tex, hd_tex;  // textured only
};

// After a batch was drawn into the high-resolution surface: its wide pass (queued or drawn)
// and its replay into the window tiles (queued).
void gl_wide_pass_and_queue(const GlWideDraw &d);
// PSX_GL_WIDE_QUEUE: unset or not starting with "0" queues wide passes of triangle batches.
int gl_wide_queue_on(void);
}
