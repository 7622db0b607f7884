// Aspect-cone culling.
//
// Widening a view-cone test by the pixel margin alone would let objects pop at the new edges
// and overflow the game's object queues. So an object is kept outright inside a tight cone
// (margin minus guard pixels), kept inside the full widened cone only while its queue has
// room, and kept a little further out (hysteresis pixels) when it was kept last time. The
// per-object memory is a 512-entry open-addressed table probed eight deep; entries age out
// after 120 frames. Going back to 4:3 clears the table once.
#include "widescreen/ws_aspect_cone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_sites.h"

extern "C" {
// Only the first ws_aspect_cone_n elements of the site table are searched.
s32 ws_aspect_cone_n = 0;
WsAspectConeSite ws_aspect_cone_sites[256];
u32 ws_aspect_cone_forward_addr = 0, ws_aspect_cone_object_type_offset = 0;
s32 ws_aspect_cone_hysteresis_pixels = 0, ws_aspect_cone_queue_reserve = 0;
// Three parallel arrays, one element per queue. Bit t of a mask means that objects of type t go
// into that queue; a count address of 0 marks a queue as unused.
u32 ws_aspect_cone_queue_count_addrs[3], ws_aspect_cone_queue_capacities[3], ws_aspect_cone_queue_type_masks[3];
WsAspectConeEntry ws_aspect_cone_state[WS_ASPECT_CONE_SLOTS];
// Set while a widened margin is in use, so that the first call back at 4:3 clears the table and
// later ones skip the work.
u8 ws_aspect_cone_wide_latched = 0;
// Every counted call adds to ws_aspect_cone_calls and to exactly one of the other seven, so those
// seven sum to it.
u64 ws_aspect_cone_calls, ws_aspect_cone_43_identity, ws_aspect_cone_vanilla_keep, ws_aspect_cone_visible_keep,
    ws_aspect_cone_guard_keep, ws_aspect_cone_hysteresis_keep, ws_aspect_cone_outside_reject,
    ws_aspect_cone_queue_reject;
u32 ws_aspect_cone_queue_highwater[3];
}

namespace {

// Drops the segment bits, so 0x80012340 and 0xA0012340 find the same site.
constexpr u32 kPhysMask = 0x1FFFFFFFu;

void reset_runtime() {
    std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
    ws_aspect_cone_wide_latched = 0;
    ws_aspect_cone_calls = ws_aspect_cone_43_identity = ws_aspect_cone_vanilla_keep = ws_aspect_cone_visible_keep = 0;
    ws_aspect_cone_guard_keep = ws_aspect_cone_hysteresis_keep = ws_aspect_cone_outside_reject = 0;
    ws_aspect_cone_queue_reject = 0;
    std::memset(ws_aspect_cone_queue_highwater, 0, sizeof ws_aspect_cone_queue_highwater);
}

// A linear scan in which the first match wins, so a later duplicate address is reached only when
// the word is compared and differs.
WsAspectConeSite *find_site(u32 addr, u32 word, bool match_word) {
    const u32 p = addr & kPhysMask;
    for (s32 i = 0; i < ws_aspect_cone_n; ++i) {
        WsAspectConeSite &s = ws_aspect_cone_sites[i];
        if (s.addr == p && (!match_word || s.expected == word)) return &s;
    }
    return nullptr;
}

// Finds or creates the entry of an object at a site and stamps it with the current frame. All
// eight slots are searched for a match before any is reused; stopping at the first free slot could
// create a second entry for an object stored further along.
WsAspectConeEntry &probe(u32 site, u32 key, u32 now) {
    const u32 h = ((key >> 2) * 433u) ^ ((site >> 2) * 119u);
    WsAspectConeEntry *oldest = nullptr;
    for (u32 i = 0; i < 8; ++i) {
        WsAspectConeEntry &e = ws_aspect_cone_state[(h + i) & (WS_ASPECT_CONE_SLOTS - 1)];
        if (e.key != 0 && e.site == site && e.key == key) {
            e.frame = now;
            return e;
        }
    }
    for (u32 i = 0; i < 8; ++i) {
        WsAspectConeEntry &e = ws_aspect_cone_state[(h + i) & (WS_ASPECT_CONE_SLOTS - 1)];
        // The unsigned difference stays right when the frame number wraps. Key 0 marks a free
        // slot, so an object with key 0 is never found again and has no memory.
        if (e.key == 0 || now - e.frame > 120u) {
            oldest = &e;
            break;
        }
        // If all eight slots are in recent use, the one with the lowest frame stamp is
        // overwritten.
        if (!oldest || e.frame < oldest->frame) oldest = &e;
    }
    *oldest = WsAspectConeEntry{site, key, now, 0};
    return *oldest;
}

// 1 when the queue guard rejects the object.
bool queue_full(const WsAspectConeSite &s, u32 key) {
    if (!s.queue_guard) return false;
    // Without an object there is no type to read, so a guarded site treats the queue as full.
    if (key == 0) return true;
    const u32 type = psx_read_byte(key + ws_aspect_cone_object_type_offset);
    // Types above 31 have no mask bit, and shifting a u32 that far would be undefined.
    if (type > 31) return false;
    for (int q = 0; q < 3; ++q) {
        if (!(ws_aspect_cone_queue_type_masks[q] >> type & 1u)) continue;
        const u32 cap = ws_aspect_cone_queue_capacities[q], addr = ws_aspect_cone_queue_count_addrs[q];
        // The first queue whose mask holds the type decides; without a capacity or count address
        // it sets no limit.
        if (cap == 0 || addr == 0) return false;
        const u32 reserve = static_cast<u32>(std::max(ws_aspect_cone_queue_reserve, 0));
        // A capacity of 64 with a reserve of 8 gives a limit of 56: a count of 55 still admits the
        // object and 56 rejects it. A reserve above the capacity gives 0, which rejects always.
        const u32 limit = reserve > cap ? 0 : cap - reserve;
        return limit <= (psx_read_half(addr) & 0xFFFFu);
    }
    return false;
}

}  // namespace

extern "C" {

// Replaces the whole configuration. Missing addrs or expected, or a count of 0 or less, leaves no
// sites; other null arrays give zeros, except that missing queue_guards turn the guard on for
// every site.
void gpu_ws_set_aspect_cone(const u32 *addrs, const u32 *expected, const s32 *cosines, const s32 *object_regs,
                            const s32 *x_regs, const s32 *y_regs, const s32 *z_regs, const s32 *queue_guards,
                            int count, u32 forward_addr, u32 object_type_offset, s32 hysteresis_pixels,
                            s32 queue_reserve, const u32 *queue_count_addrs, const u32 *queue_capacities,
                            const u32 *queue_type_masks) {
    const int n = (addrs && expected) ? std::clamp(count, 0, 256) : 0;
    ws_aspect_cone_n = n;
    std::memset(ws_aspect_cone_sites, 0, sizeof ws_aspect_cone_sites);
    // The mask with 31 keeps the stored number a valid index into the general registers.
    const auto reg = [](const s32 *a, int i) { return static_cast<u8>(a ? (a[i] & 0xFF) & 31 : 0); };
    for (int i = 0; i < n; ++i) {
        WsAspectConeSite &s = ws_aspect_cone_sites[i];
        s.addr = addrs[i] & kPhysMask;
        s.expected = expected[i];
        s.cosine = cosines ? cosines[i] : 0;
        s.object_reg = reg(object_regs, i);
        s.x_reg = reg(x_regs, i);
        s.y_reg = reg(y_regs, i);
        s.z_reg = reg(z_regs, i);
        s.queue_guard = queue_guards ? (queue_guards[i] != 0) : 1;
        // psx_ws_aspect_cone_site returns early for addresses the filter does not know, so an
        // unmarked site would never be tested.
        ws_site_filter_mark(addrs[i]);
    }
    ws_aspect_cone_forward_addr = forward_addr;
    ws_aspect_cone_object_type_offset = object_type_offset;
    ws_aspect_cone_hysteresis_pixels = hysteresis_pixels;
    ws_aspect_cone_queue_reserve = queue_reserve;
    for (int q = 0; q < 3; ++q) {
        ws_aspect_cone_queue_count_addrs[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
        ws_aspect_cone_queue_capacities[q] = queue_capacities ? queue_capacities[q] : 0;
        ws_aspect_cone_queue_type_masks[q] = queue_type_masks ? queue_type_masks[q] : 0;
    }
    // Remembered objects and totals belong to the previous sites and must not carry over.
    reset_runtime();
    ws_refresh_interp_hooks();
}

// Returns 1 if the offset (x, y, z) lies in the cone around the forward vector, where 4096 stands
// for 1.0. g is the cosine of the half angle in 1/1024 and h the margin in pixels. Only the
// sideways limit grows with h.
int psx_ws_aspect_cone_contains(s32 x, s32 y, s32 z, s32 fx, s32 fy, s32 fz, s32 g, s32 h) {
    if (g < 1 || g > 1023 || h < 0) return 0;
    const double dx = x, dy = y, dz = z, ffx = fx, ffy = fy, ffz = fz;
    const double L = std::hypot(ffx, ffy);
    // A forward vector pointing straight along z has no horizontal direction to measure sideways
    // from.
    if (L < 1.0) return 0;
    const double dot = (dx * ffx + dy * ffy + dz * ffz) / 4096.0;
    if (dot <= 0) return 0;
    const double c = g / 1024.0;
    // The tangent of the half angle, from its cosine: multiplied by the depth `dot` it gives the
    // allowed offset.
    const double k = std::sqrt((1.0 - c * c) / (c * c));
    const double vertical = std::fabs((dx * ffx * ffz + dy * ffy * ffz - dz * L * L) / (4096.0 * L));
    if (vertical > dot * k) return 0;
    const double lateral = std::fabs((dx * ffy - dy * ffx) / L);
    // A margin of 40 widens the limit by 200 / 160 = 1.25. At depth 1000 with g = 724, where k is
    // about 1, the sideways limit is about 1250 and the vertical one stays about 1000.
    return lateral <= dot * k * (h + 160.0) / 160.0 ? 1 : 0;
}

// Returns 0 to keep the object and 1 to reject it, the same sense as `vanilla`. An address without
// a site gets `vanilla` back.
int psx_ws_aspect_cone_result(u32 addr, int vanilla, u32 key, s32 x, s32 y, s32 z) {
    WsAspectConeSite *s = find_site(addr, 0, false);
    if (!s) return vanilla;
    ++ws_aspect_cone_calls;
    ++s->calls;
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        ++ws_aspect_cone_43_identity;
        ++s->identity;
        if (ws_aspect_cone_wide_latched) {
            std::memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
            ws_aspect_cone_wide_latched = 0;
        }
        return vanilla;
    }
    ws_aspect_cone_wide_latched = 1;
    for (int q = 0; q < 3; ++q) {
        if (ws_aspect_cone_queue_count_addrs[q] == 0) continue;
        const u32 c = psx_read_half(ws_aspect_cone_queue_count_addrs[q]) & 0xFFFFu;
        ws_aspect_cone_queue_highwater[q] = std::max(ws_aspect_cone_queue_highwater[q], c);
    }
    // Looked up before the first decision, so that an object kept by the game's own test is also
    // remembered for hysteresis.
    WsAspectConeEntry &e = probe(s->addr, key, static_cast<u32>(s_frame_count));
    const bool was_inside = e.inside != 0;
    // What the game itself keeps is never rejected here, not even for a full queue.
    if (vanilla == 0) {
        e.inside = 1;
        ++ws_aspect_cone_vanilla_keep;
        ++s->vanilla_keep;
        return 0;
    }
    const u32 f = ws_aspect_cone_forward_addr;
    const s32 fx = static_cast<s16>(psx_read_half(f)), fy = static_cast<s16>(psx_read_half(f + 2)),
              fz = static_cast<s16>(psx_read_half(f + 4));
    // A guard wider than the margin gives 0, which is the cone without widening.
    const s32 tight = std::max(m - ws_cull_guard_pixels, 0);
    if (psx_ws_aspect_cone_contains(x, y, z, fx, fy, fz, s->cosine, tight)) {
        e.inside = 1;
        ++ws_aspect_cone_visible_keep;
        ++s->visible_keep;
        return 0;
    }
    const int c = psx_ws_aspect_cone_contains(x, y, z, fx, fy, fz, s->cosine, m);
    // The outermost cone is tried only for an object that was kept last time and has now left the
    // full one. Without this gap, an object on the edge could flicker in and out.
    const int c2 = (!c && was_inside)
                       ? psx_ws_aspect_cone_contains(x, y, z, fx, fy, fz, s->cosine, m + ws_aspect_cone_hysteresis_pixels)
                       : 0;
    if (!c && !c2) {
        e.inside = 0;
        ++ws_aspect_cone_outside_reject;
        ++s->outside_reject;
        return 1;
    }
    // Only objects outside the tight cone get here. A rejection clears `inside`, so the object
    // loses its hysteresis until it is kept again.
    if (queue_full(*s, key)) {
        e.inside = 0;
        ++ws_aspect_cone_queue_reject;
        ++s->queue_reject;
        return 1;
    }
    e.inside = 1;
    if (c) {
        ++ws_aspect_cone_guard_keep;
        ++s->guard_keep;
    } else {
        ++ws_aspect_cone_hysteresis_keep;
        ++s->hysteresis_keep;
    }
    return 0;
}

// Returns 1 and the decision in `out` if a site handles this pc, else 0 with `out` untouched. A
// word of 0 skips the comparison with the expected instruction.
int psx_ws_aspect_cone_site(CPUState *cpu, u32 pc, u32 word, int computed, u32 *out) {
    if (!ws_site_filter_hit(pc)) return 0;
    const WsAspectConeSite *s = find_site(pc, word, word != 0);
    if (!s) return 0;
    const u32 *r = cpu->gpr;
    // The coordinates are the low halves of their registers, sign-extended; the object register
    // supplies the key.
    const int v = psx_ws_aspect_cone_result(pc, computed, r[s->object_reg], static_cast<s16>(r[s->x_reg]),
                                            static_cast<s16>(r[s->y_reg]), static_cast<s16>(r[s->z_reg]));
    if (out) *out = static_cast<u32>(v);
    return 1;
}

int gpu_ws_get_aspect_cone_site_debug(u32 addr, WsAspectConeSiteDebug *out) {
    const WsAspectConeSite *s = out ? find_site(addr, 0, false) : nullptr;
    if (!s) return 0;
    // Sites are stored without segment bits, so bit 31 is put back for display.
    out->addr = s->addr | 0x80000000u;
    const u64 c[8] = {s->calls,      s->identity,        s->vanilla_keep,   s->visible_keep,
                      s->guard_keep, s->hysteresis_keep, s->outside_reject, s->queue_reject};
    std::memcpy(out->counters, c, sizeof c);
    return 1;
}
}
