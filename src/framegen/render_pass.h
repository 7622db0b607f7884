// Render passes: re-runs of guest frames inside checkpointed transactions.
#pragma once
// The bus and the GTE reach them through core/render_pass_hooks.h (the store context and the
// projection hook are declared there).
#include "core/cpu/cpu_state.h"
#include "core/render_pass_hooks.h"
#include "util/types.h"

extern "C" {
// Routes a store made during a render pass; -1 when taken, else the refused class 0..5.
int render_pass_store_to(const RenderPassStoreContext *ctx, u32 addr, u32 value, u32 width);

// Whether a render pass may read the I/O register at phys with an access of width bytes;
// a refused read answers 0 without touching the device.
int render_pass_mmio_read_allowed(u32 phys, u32 width);
}
