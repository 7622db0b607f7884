// Reprojection as the frame-generation driver uses it: the recorded frames, the last-source
// captures, the camera fit and the status counters handed to the passes of rp_passes.h.
#include "framegen/fg_reproject.h"

#include <cstring>
#include <new>
#include <vector>

#include "framegen/fg_capture.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "framegen/rp_passes.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"

namespace {

// Rectangles of the two frames, kept between frames.
std::vector<RpRect> s_rp_rects[2];

int capture_of(int slot) {
    for (int i = 0; i < 2; ++i)
        if (s_rp_ls_fbo[i] && s_rp_ls_li[i] == slot) return i;
    return -1;
}

RpCapture capture(int i) {
    if (i < 0) return RpCapture{};
    return RpCapture{s_rp_ls_fbo[i], s_rp_ls_tex[i], s_rp_ls_w[i], s_rp_ls_h[i], s_rp_ls_S[i]};
}

// The fit's vertex states when they cover every primitive of prims, else null.
const FgVertexPlace *states_for(const FgPrimList *prims) {
    u32 n = 0;
    const FgVertexPlace *st = fg_fit_states(&n);
    return st && prims && static_cast<u64>(n) >= 3ull * prims->count ? st : nullptr;
}

// The frame's rectangles (flat, textured and scaled textured) relative to its display; false
// when their list cannot grow.
bool frame_of(const FgLogEntry *e, float ox, std::vector<RpRect> &rects, RpFrame *out) {
    rects.clear();
    for (u32 i = 0; i < e->count; ++i) {
        const u8 *rec = e->bytes + e->index[i];
        u16 op;
        std::memcpy(&op, rec, 2);
        if (!rt_op_is_rect(op)) continue;
        s32 w[4];
        std::memcpy(w, rec + 8, sizeof w);
        const float x = static_cast<float>(w[0] - e->x), y = static_cast<float>(w[1] - e->y);
        try {
            rects.push_back(
                RpRect{static_cast<u32>(i), x, y, x + static_cast<float>(w[2]), y + static_cast<float>(w[3])});
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    *out = RpFrame{&e->prims, rects.data(), static_cast<u32>(rects.size()), ox};
    return true;
}

}  // namespace

extern "C" {

int rp_resources(void) {
    if (rp_gl_built()) return 1;
    s32 cold = 0;
    const int ok = rp_gl_build(&cold);
    fg_cost_cold(fg_cost_model(), cold);
    if (!ok) s_fg_reproject = 0;
    return ok;
}

int rp_has_capture(int slot) { return capture_of(slot) >= 0 ? 1 : 0; }

int rp_is_car(const FgPrimList *prims, u32 i) { return rp_prim_moves(prims, states_for(prims), &s_fg_fit, i); }

u32 rp_needles(void) {
    u32 n = 0;
    rp_needle_data(&n);
    return n;
}

int rp_hud_marked(u32 prim) {
    u32 n = 0;
    const u8 *f = rp_needle_data(&n);
    return f && prim < n && f[prim] ? 1 : 0;
}

int fg_reproject(const FgLogEntry *src, const FgLogEntry *other, double phase, GLuint fbo, int x, int y, int w, int h,
                 float ox, int S) {
    if (w < 1 || h < 1 || !rp_resources()) return 0;
    const int slot = static_cast<int>(src - s_fg_l);
    const int oslot = other ? static_cast<int>(other - s_fg_l) : -1;
    const int cap = capture_of(slot);
    RpRequest rq{};
    // Lists that cannot grow for want of memory: the frame falls back, as for any other want.
    if (!frame_of(src, ox, s_rp_rects[0], &rq.src)) return 0;
    if (other && other->valid &&
        !frame_of(other, ox + static_cast<float>(other->wide_margin - src->wide_margin), s_rp_rects[1], &rq.other))
        return 0;
    rq.fit = &s_fg_fit;
    rq.states = states_for(&src->prims);
    rq.phase = phase;
    rq.cap = capture(cap);
    // The other capture serves HUD elements when it holds the older frame at the same size.
    if (cap >= 0 && s_rp_ls_li[cap ^ 1] == oslot && oslot >= 0) rq.prev = capture(cap ^ 1);
    rq.target = fbo;
    rq.x = x;
    rq.y = y;
    rq.w = w;
    rq.h = h;
    rq.S = S;
    rq.key = s_fg_flips * 4096 + static_cast<u64>(w) + static_cast<u64>(slot) * 1024;
    RpPassInfo info{};
    const int ok = rp_gl_reproject(&rq, &info);
    if (info.cold) fg_cost_cold(fg_cost_model(), info.cold);
    if (info.depth_drawn) s_fg_rp_ms[0] = info.depth_ms;
    if (ok) {
        s_fg_rp_zn = info.zn;
        s_fg_rp_ms[1] = info.warp_ms;
    }
    return ok;
}

void rp_free(void) {
    if (!s_ctx) return;
    for (int i = 0; i < 2; ++i) {
        if (s_rp_ls_fbo[i]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[i]);
        if (s_rp_ls_tex[i]) glDeleteTextures(1, &s_rp_ls_tex[i]);
        s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
        s_rp_ls_S[i] = s_rp_ls_h[i] = s_rp_ls_w[i] = 0;
        s_rp_ls_li[i] = -1;
    }
    rp_gl_release();
    for (std::vector<RpRect> &r : s_rp_rects) std::vector<RpRect>().swap(r);
}

}  // extern "C"
