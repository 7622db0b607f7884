// Batches are not built yet: every flush finds nothing pending.
#include "gl/batch/gl_batch.h"

extern "C" {
void flush_flat_batch_impl(void) {}
void flush_tex_batch_impl(void) {}
void batch_site_note(int, s32) {}
const char *gl_batch_policy_name(void) { return "LLE"; }
}
