// Render passes are not built yet; nothing ever runs one, so every store is taken unchanged.
#include "framegen/render_pass.h"

extern "C" int render_pass_store_to(const RenderPassStoreContext *, u32, u32, u32) { return -1; }
