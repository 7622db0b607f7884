// The GPU timeline. Noted from the emulation thread (GPU, DMA, host frame) and from whichever
// thread runs a GL present, without a lock: one slot write, then the counter.
#include "core/trace/gpu_timeline.h"

#include "core/debug_hooks.h"
#include "core/time/cycles.h"
#include "util/debug_rings.h"

namespace {

constexpr u64 kCapacity = 32768;
constexpr u64 kSlotMask = kCapacity - 1;

GpuTimelineEvent s_ring[kCapacity];
u64 s_total = 0;
u32 s_frozen = 0;

const char *const kKindNames[] = {"?", "vblank", "disp_start", "draw_area", "ll_start",
                                  "ll_end", "present", "present_skip", "disp_capture", "fill"};

}  // namespace

extern "C" {

void gpu_timeline_note(u8 kind, u32 a, u32 b) {
    if (s_frozen || !g_psx_debug_rings) return;
    const u64 n = s_total;
    GpuTimelineEvent &e = s_ring[n & kSlotMask];
    e.cycle = psx_cycle_count;
    e.frame = static_cast<u32>(s_frame_count);
    e.a = a;
    e.b = b;
    e.kind = kind;
    s_total = n + 1;
}

void gpu_timeline_set_frozen(int frozen) { s_frozen = frozen ? 1u : 0u; }

u64 gpu_timeline_total(void) { return s_total; }

int gpu_timeline_get(u64 n, GpuTimelineEvent *out) {
    const u64 total = s_total;
    if (!out || n >= total || total - n > kCapacity) return 0;
    *out = s_ring[n & kSlotMask];
    return 1;
}

const char *gpu_timeline_kind_name(u8 kind) { return kind <= 9 ? kKindNames[kind] : "?"; }

}  // extern "C"
