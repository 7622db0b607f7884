// Aspect-cone culling: at configured sites the game's view-cone test (the object's direction
// dotted with the camera's forward vector against the cosine of the vanilla half angle) is
// replaced by a cone widened sideways, with a guard band, per-object hysteresis and a guard
// that keeps the game's fixed-size object queues from overflowing.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

struct WsAspectConeSite {
    u32 addr;
    u32 expected;  // SLTI or SLT
    s32 cosine;    // Q10 cosine of the vanilla half angle, 1..1023 (0 when absent)
    u8 object_reg, x_reg, y_reg, z_reg;
    u8 queue_guard;
    u64 calls, identity, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject, queue_reject;
};

struct WsAspectConeEntry {
    u32 site;
    u32 key;  // 0: empty
    u32 frame;
    u8 inside;
};

enum : int { WS_ASPECT_CONE_SLOTS = 512 };

extern s32 ws_aspect_cone_n;
extern WsAspectConeSite ws_aspect_cone_sites[256];
extern u32 ws_aspect_cone_forward_addr, ws_aspect_cone_object_type_offset;
extern s32 ws_aspect_cone_hysteresis_pixels, ws_aspect_cone_queue_reserve;
extern u32 ws_aspect_cone_queue_count_addrs[3], ws_aspect_cone_queue_capacities[3], ws_aspect_cone_queue_type_masks[3];
extern WsAspectConeEntry ws_aspect_cone_state[WS_ASPECT_CONE_SLOTS];
extern u8 ws_aspect_cone_wide_latched;
extern u64 ws_aspect_cone_calls, ws_aspect_cone_43_identity, ws_aspect_cone_vanilla_keep, ws_aspect_cone_visible_keep,
    ws_aspect_cone_guard_keep, ws_aspect_cone_hysteresis_keep, ws_aspect_cone_outside_reject,
    ws_aspect_cone_queue_reject;
extern u32 ws_aspect_cone_queue_highwater[3];

// Per-site arrays (any may be null: threshold and registers 0, queue guard on), the count
// (clamped to 0..256), then the block: forward-vector address, object-type offset, hysteresis
// pixels, queue reserve and the three-entry queue arrays (null: zeros). Resets the run-time
// state.
void gpu_ws_set_aspect_cone(const u32 *addrs, const u32 *expected, const s32 *cosines, const s32 *object_regs,
                            const s32 *x_regs, const s32 *y_regs, const s32 *z_regs, const s32 *queue_guards,
                            int count, u32 forward_addr, u32 object_type_offset, s32 hysteresis_pixels,
                            s32 queue_reserve, const u32 *queue_count_addrs, const u32 *queue_capacities,
                            const u32 *queue_type_masks);

// 0 keep or 1 reject; the vanilla result when the address is no site or widening is off.
int psx_ws_aspect_cone_result(u32 addr, int vanilla, u32 key, s32 x, s32 y, s32 z);
// The interpreter's form; 1 when the address is a site (result through out).
int psx_ws_aspect_cone_site(CPUState *cpu, u32 pc, u32 word, int computed, u32 *out);
int psx_ws_aspect_cone_contains(s32 x, s32 y, s32 z, s32 fx, s32 fy, s32 fz, s32 cosine_q10, s32 margin);

// The debug record of one site: masked address with bit 31 set, a word left unwritten and
// the eight counters.
struct WsAspectConeSiteDebug {
    u32 addr;
    u32 unused;
    u64 counters[8];
};
int gpu_ws_get_aspect_cone_site_debug(u32 addr, WsAspectConeSiteDebug *out);
}
