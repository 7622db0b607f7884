// The present ring and the stack profile. Each ring entry carries the widescreen layer's state
// at the present (its debug record).
#include "host/host_frame_telemetry.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/debug_hooks.h"
#include "platform/thread.h"
#include "widescreen/ws_debug_record.h"

u32 g_stack_frame_now = 0, g_stack_used_now_kb = 0, g_stack_used_max_kb = 0;
u32 g_stack_prof[512][2];
u32 g_stack_prof_seq = 0;

namespace {
constexpr u64 kRing = 4096;
PresentRingEntry s_pres_ring[kRing];
// Counts every entry ever written and picks the slot by its remainder: entry 5000 goes to slot
// 904.
u64 s_pres_ring_total = 0;
}  // namespace

extern "C" {

PresentRingEntry *present_ring_commit(u8 path, u16 display_width, u16 present_height, u16 present_width) {
    PresentRingEntry &e = s_pres_ring[s_pres_ring_total++ % kRing];
    // Clears what the slot held a lap ago, so fallback, which is not set here, starts at 0.
    e = PresentRingEntry{};
    e.frame = static_cast<u32>(s_frame_count);
    e.display_width = display_width;
    e.present_height = present_height;
    e.present_width = present_width;
    e.path = path;
    GpuWsDebugInfo ws{};
    gpu_ws_get_debug(&ws);
    e.nw_extra = static_cast<u16>(std::clamp<s32>(ws.nw_extra, 0, 0xFFFF));
    e.ws_game_mode = static_cast<u8>(ws.game_mode);
    e.native43 = static_cast<u8>(ws.present_native_43);
    // Read as signed, a last_tag_frame of 0xFFFFFFFF is -1, so frame 100 gives 101; the 64-bit
    // subtraction cannot overflow, and a result outside s32 becomes 0x7FFFFFFF.
    const s64 since = static_cast<s64>(e.frame) - static_cast<s64>(static_cast<s32>(ws.last_tag_frame));
    e.frames_since_tag = since > INT32_MAX || since < INT32_MIN ? 0x7FFFFFFF : static_cast<s32>(since);
    e.gte_verts = static_cast<u16>(std::min<u32>(ws.gte_verts, 0xFFFF));
    e.ovh_prims = static_cast<u16>(std::min<u32>(ws.ovh_prims, 0xFFFF));
    e.backdrop = ws.backdrop.veto != 0 ? 1 : 0;
    return &e;
}

int present_ring_get(u64 index, PresentRingEntry *out) {
    // After 5000 entries, 904 to 4999 are readable. The index is compared with the total first, so
    // the subtraction cannot wrap.
    if (!out || index >= s_pres_ring_total || s_pres_ring_total - index > kRing) return 0;
    *out = s_pres_ring[index % kRing];
    return 1;
}

u64 present_ring_total(void) { return s_pres_ring_total; }

void stack_profile_frame(void) {
    uintptr_t low = 0, base = 0;
    volatile char here = 0;
    // A local's address approximates the stack pointer; the stack grows down from base, so base -
    // sp is the depth in use, or 0 when the bounds are unavailable.
    const uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
    const u32 used = platform_thread_stack_bounds(&low, &base) && base > sp ? static_cast<u32>((base - sp) / 1024) : 0;
    g_stack_frame_now = static_cast<u32>(s_frame_count);
    g_stack_used_now_kb = used;
    if (used > g_stack_used_max_kb) g_stack_used_max_kb = used;
    // At one sample per 128 frames, the 512 slots span 65,536 frames before the oldest is
    // overwritten.
    if (s_frame_count % 128 == 0) {
        u32 *entry = g_stack_prof[g_stack_prof_seq % 512];
        entry[0] = g_stack_frame_now;
        entry[1] = used;
        ++g_stack_prof_seq;
    }
}

}  // extern "C"
