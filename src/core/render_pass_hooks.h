// The machine's seam to render passes (frame generation re-running a guest frame inside a
// checkpointed transaction, framegen/render_pass.h): while g_psx_render_pass_active is set the
// bus routes every guest store and I/O read through this table, and the GTE asks the projection
// hook before each RTPS and RTPT. framegen/ fills the table as the program loads
// (framegen/render_pass_core_hooks.cpp, named in QM_HOOK_REGISTRARS), since tests set the
// active flag without start-up. Outside a pass nothing here is read: the bus's one test stays
// the active flag.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

// Where a store made during a pass may go: main RAM, the scratchpad, and I/O through mmio_write.
struct RenderPassStoreContext {
    u8 *ram;
    u32 ram_size;
    u8 *scratchpad;
    u32 scratchpad_size;
    int cache_isolated;
    void (*mmio_write)(u32 addr, u32 value, u32 width);
};

struct PsxRenderPassHooks {
    // Routes a store made during a pass; -1 when taken, else the refused class 0..5.
    int (*store_to)(const RenderPassStoreContext *ctx, u32 addr, u32 value, u32 width);
    // Whether a pass may read the I/O register at phys with an access of width bytes; a refused
    // read answers 0 without touching the device.
    int (*mmio_read_allowed)(u32 phys, u32 width);
};
// Null members until framegen/ arms them; a pass without them drops its stores and reads no I/O.
extern PsxRenderPassHooks g_psx_render_pass_hooks;

// Projection capture/replay hook (framegen/projection_capture.h installs it), null while neither
// runs. Called before RTPS and RTPT with the command; non-zero means it rewrote COP2 control
// words 0-7 for this one command.
extern int (*g_psx_projection_command)(CPUState *cpu, u32 command);

}  // extern "C"

inline int psx_render_pass_store_to(const RenderPassStoreContext *ctx, u32 addr, u32 value, u32 width) {
    return g_psx_render_pass_hooks.store_to ? g_psx_render_pass_hooks.store_to(ctx, addr, value, width) : 0;
}
inline int psx_render_pass_mmio_read_allowed(u32 phys, u32 width) {
    return g_psx_render_pass_hooks.mmio_read_allowed ? g_psx_render_pass_hooks.mmio_read_allowed(phys, width) : 0;
}
