// Render passes are not built yet; nothing ever runs one, so every store is taken unchanged.
#include "framegen/render_pass.h"

extern "C" int render_pass_store_to(const RenderPassStoreContext *, u32, u32, u32) { return -1; }

extern "C" {
int (*g_psx_projection_command)(CPUState *, u32) = nullptr;
}

// No pass runs yet, so no read is refused.
extern "C" int render_pass_mmio_read_allowed(u32, u32) { return 1; }
