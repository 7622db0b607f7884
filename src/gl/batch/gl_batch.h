// The flat (untextured) and textured batches. Batching is not built yet: nothing is ever
// pending, so the flushes have nothing to draw.
#pragma once
#include "core/util/types.h"

extern "C" {
// Draws and empties the pending batch; nothing on an empty batch.
void flush_flat_batch_impl(void);
void flush_tex_batch_impl(void);
// Counts a flush site (table 0 textured, else flat) when that batch is non-empty; callers
// note the site immediately before they flush.
void batch_site_note(int table, s32 key);
// Name of the textured batching policy in force.
const char *gl_batch_policy_name(void);
}

// Flush-site keys of the VRAM coherence code, one per call site.
enum : s32 {
    GL_SITE_UPLOAD_FLUSH = 0x0601,
    GL_SITE_ENSURE_CPU = 0x0602,
    GL_SITE_PACK_SAMPLING = 0x0603,
    GL_SITE_DEPTH24_LEAVE = 0x0604,
    GL_SITE_HD_AUTHORITY = 0x0605,
    GL_SITE_FLUSH_UPLOADS = 0x0606,
};
