// Projection adjustments: field of view, widescreen ratio, far depth, dome expansion and the
// render pose.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "core/gte/gte_projection.h"
#include "core/core_test_seams.h"
#include "core/gte/gte_state.h"
#include "core/state/netplay_machine.h"

namespace Quillmere::GTE {

// Holds the settings that adjust projection and gathers depth samples for tuning them. Setters
// turn dimensions into positive integer ratios, with 1:1 standing for no change or invalid input.
// gte_h_scaled applies the field-of-view ratio, while the other ratios and the render pose are
// stored for use elsewhere. The depth statistics and the dome probe accumulate per sample until
// they are read or restarted.
s32 s_ws_xnum = 1, s_ws_xden = 1;
s32 s_h_scale_num = 1, s_h_scale_den = 1;
s32 s_ws_suppress = 0;
s32 s_ws_far_threshold = 900;
// The minimum starts at the largest s32 so that the first sample replaces it.
s32 s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
s32 s_ws_dome_on = 0;
s32 s_ws_dome_num = 1, s_ws_dome_den = 1;
s32 s_ws_dome_call_sites_n = 0;
u32 s_ws_dome_call_sites[32] = {};
s32 s_dome_probe_on = 0;
s32 s_dome_probe_thr = 4000;
GteRenderPose s_render_pose = {};
bool s_render_rotate = false;
s32 s_render_view[3] = {0, 0, 0};

namespace {

// A count of 0 marks a free entry, so site may hold any value.
struct DomeProbeEntry {
    u32 site;
    u32 count;
    u32 max_sz;
};
constexpr int kDomeProbeEntries = 48;
DomeProbeEntry s_dome_probe[kDomeProbeEntries] = {};

}  // namespace

// Scales H by the ratio: 320 at 3/4 gives 240. A nonzero H stays within 1 to 0xFFFF, and 0 stays
// 0. While netplay is active H is returned unscaled, with one warning per process.
u32 gte_h_scaled(const GTEState *st) {
    const u32 h = st->H;
    if (s_h_scale_num == s_h_scale_den) return h;
    if (h == 0) return 0;
    if (psx_netplay_active()) {
        static bool warned = false;
        if (!warned) {
            warned = true;
            std::fprintf(stderr, "quillmere: fov_scale ignored while netplay is active\n");
        }
        return h;
    }
    const u64 p = static_cast<u64>(h) * static_cast<u64>(s_h_scale_num);
    const u64 den = static_cast<u64>(s_h_scale_den);
    if (p < den) return 1;
    const u64 q = p / den;
    return q > 0xFFFF ? 0xFFFFu : static_cast<u32>(q);
}

// Compares exactly, and the stored sites have their top three bits cleared, so the caller must
// pass an address in that form.
bool dome_site_configured(u32 site) {
    for (s32 i = 0; i < s_ws_dome_call_sites_n; ++i)
        if (s_ws_dome_call_sites[i] == site) return true;
    return false;
}

void ws_sz_sample(u32 sz3) {
    const s32 z = static_cast<s32>(sz3);
    if (z < s_ws_sz_min) s_ws_sz_min = z;
    if (z > s_ws_sz_max) s_ws_sz_max = z;
    ++s_ws_sz_n;
    if (z >= s_ws_far_threshold) ++s_ws_sz_far;
}

// Depths under the threshold are ignored. The search remembers the first free entry but prefers a
// match; once the 48 entries are taken, new sites are dropped.
void dome_probe_note(u32 site, u32 sz3) {
    if (!s_dome_probe_on || static_cast<s32>(sz3) < s_dome_probe_thr) return;
    DomeProbeEntry *slot = nullptr;
    for (auto &e : s_dome_probe) {
        if (e.count != 0 && e.site == site) {
            slot = &e;
            break;
        }
        if (e.count == 0 && !slot) slot = &e;
    }
    if (!slot) return;
    if (slot->count == 0) slot->site = site;
    ++slot->count;
    if (sz3 > slot->max_sz) slot->max_sz = sz3;
}

}  // namespace Quillmere::GTE

using namespace Quillmere::GTE;

// The ratio is 4h / 3w, the horizontal squeeze against 4:3. For 16:9 that is 36/48, reduced by 12
// to 3/4. The products are taken in 64 bits because large sizes would overflow an int.
extern "C" void gte_set_display_aspect(int w, int h) {
    if (w <= 0 || h <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    const s64 a = s64{4} * h, b = s64{3} * w;
    const s64 g = std::gcd(a, b);
    // A reduced ratio that does not fit counts as invalid (1:1), not as a wrapped ratio.
    if (a / g > INT32_MAX || b / g > INT32_MAX) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    s_ws_xnum = static_cast<s32>(a / g);
    s_ws_xden = static_cast<s32>(b / g);
}

extern "C" void gte_get_display_ratio(s32 *num, s32 *den) {
    if (num) *num = s_ws_xnum;
    if (den) *den = s_ws_xden;
}

extern "C" void gte_set_fov_scale(int num, int den) {
    // Both terms must be positive: gte_h_scaled converts them to unsigned and divides by den.
    if (num <= 0 || den <= 0) num = den = 1;
    s_h_scale_num = num;
    s_h_scale_den = den;
}

extern "C" int gte_ws_set_suppress(int on) {
    s_ws_suppress = on != 0;
    return on != 0;
}

extern "C" void gte_ws_set_far_threshold(int t) { s_ws_far_threshold = t; }
extern "C" int gte_ws_get_far_threshold(void) { return s_ws_far_threshold; }

// Reading restarts the sampling, even through null pointers. Without samples the minimum reads 0
// instead of its starting value.
extern "C" void gte_ws_get_sz_stats(u32 *min, s32 *max, s32 *n, s32 *far) {
    if (min) *min = s_ws_sz_n ? static_cast<u32>(s_ws_sz_min) : 0u;
    if (max) *max = s_ws_sz_max;
    if (n) *n = s_ws_sz_n;
    if (far) *far = s_ws_sz_far;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

extern "C" void gte_ws_set_dome_expand(int on, int w, int h) {
    s_ws_dome_on = on != 0;
    // A width whose 3w does not fit the ratio counts as invalid (1:1), not as a wrapped ratio.
    if (w > 0 && h > 0 && s64{3} * w > s64{4} * h && s64{3} * w <= INT32_MAX) {
        s_ws_dome_num = 3 * w;
        s_ws_dome_den = 4 * h;
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

extern "C" void gte_ws_get_dome_ratio(s32 *num, s32 *den) {
    if (num) *num = s_ws_dome_num;
    if (den) *den = s_ws_dome_den;
}

// Replaces the whole list and keeps at most 32 sites; null or a negative count empties it. The
// mask drops the segment bits, so 0x80012345 is stored as 0x00012345.
extern "C" void gte_ws_configure_dome_sites(const u32 *sites, int count) {
    int n = count < 0 ? 0 : count > 32 ? 32 : count;
    if (!sites) n = 0;
    for (int i = 0; i < n; ++i) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
    s_ws_dome_call_sites_n = n;
}

// Switching on starts with an empty table, while switching off keeps the results for a later dump.
// A threshold of 0 or less leaves the old one in force.
extern "C" void gte_dome_probe(int on, int threshold) {
    s_dome_probe_on = on != 0;
    if (threshold > 0) s_dome_probe_thr = threshold;
    if (s_dome_probe_on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
}

// Null arrays are skipped, and the entries stay in place after the dump.
extern "C" int gte_dome_probe_dump(u32 *sites, u32 *counts, u32 *max_sz, int cap) {
    int n = 0;
    for (const auto &e : s_dome_probe) {
        if (n >= cap) break;
        if (e.count == 0) continue;
        if (sites) sites[n] = e.site;
        if (counts) counts[n] = e.count;
        if (max_sz) max_sz[n] = e.max_sz;
        ++n;
    }
    return n;
}

extern "C" void gte_render_pose_set(const GteRenderPose *pose) {
    if (!pose) return;
    s_render_pose = *pose;
    bool identity = true;
    // 4096 is 1.0 in the matrix format, and indices 0, 4 and 8 are the diagonal. An identity
    // rotation leaves s_render_rotate false even when the pose is enabled.
    for (int i = 0; i < 9; ++i)
        if (pose->rotation[i] != ((i % 4 == 0) ? 4096 : 0)) identity = false;
    s_render_rotate = pose->enabled != 0 && !identity;
    s_render_view[0] = pose->view_x;
    s_render_view[1] = pose->view_y;
    s_render_view[2] = pose->view_z;
}

extern "C" void gte_render_pose_get(GteRenderPose *pose) {
    if (pose) *pose = s_render_pose;
}

extern "C" void gte_render_view_set(const GteRenderView *view) {
    if (!view) return;
    // Writes both copies of the view so that the two getters agree; rotation and the enable flag
    // stay as they were.
    s_render_pose.view_x = s_render_view[0] = view->x;
    s_render_pose.view_y = s_render_view[1] = view->y;
    s_render_pose.view_z = s_render_view[2] = view->z;
}

extern "C" void gte_render_view_get(GteRenderView *view) {
    if (view) *view = {s_render_view[0], s_render_view[1], s_render_view[2]};
}
