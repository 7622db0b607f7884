// Render passes: re-runs of guest frames inside checkpointed transactions.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/util/types.h"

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

// Projection capture/replay hook (framegen/projection_capture.h installs it), null while neither
// runs. Called before RTPS and RTPT with the command; non-zero means it rewrote COP2 control
// words 0-7 for this one command.
extern int (*g_psx_projection_command)(CPUState *cpu, u32 command);

// Whether a render pass may read the I/O register at phys with an access of width bytes;
// a refused read answers 0 without touching the device.
int render_pass_mmio_read_allowed(u32 phys, u32 width);
}
