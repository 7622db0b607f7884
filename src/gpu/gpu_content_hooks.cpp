// The GPU's content table: no session and no reports until the content layer arms it.
#include "gpu/gpu_content_hooks.h"

namespace {

int zero() { return 0; }
void no_vram(const u16 *) {}
void no_rect(int, int, int, int) {}
void no_copy(int, int, int, int, int, int) {}
void no_op() {}
void no_draw(int, int, int, const int[4], u32, int) {}

constexpr GpuContentHooks kUnarmed = {
    .hd_active = zero,
    .hd_dump_enabled = zero,
    .hd_set_vram = no_vram,
    .hd_invalidate = no_rect,
    .hd_begin_upload = no_rect,
    .hd_track_upload = no_rect,
    .hd_begin_copy = no_copy,
    .hd_end_copy = no_op,
    .hd_observe_draw = no_draw,
    .text_vram_upload = no_rect,
};

}  // namespace

extern "C" {

constinit GpuContentHooks g_gpu_content = kUnarmed;

void gpu_set_content_hooks(const GpuContentHooks *hooks) { g_gpu_content = hooks ? *hooks : kUnarmed; }
}
