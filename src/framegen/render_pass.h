// Render passes: re-runs of guest frames inside checkpointed transactions.
#pragma once
#include "core/types.h"

extern "C" {
struct RenderPassStoreContext {
    u8 *ram;
    u32 ram_size;
    u8 *scratchpad;
    u32 scratchpad_size;
    int cache_isolated;
    void (*mmio_write)(u32 addr, u32 value, u32 width);
};

// Routes a store made during a render pass; -1 when taken, else the refused class 0..5.
int render_pass_store_to(const RenderPassStoreContext *ctx, u32 addr, u32 value, u32 width);
}
