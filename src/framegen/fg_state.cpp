// Frame generation and render passes are not built yet: nothing is open or drawing.
#include "framegen/fg_state.h"

#include <cstring>

#include "platform/env.h"

extern "C" {
u8 s_pass_active = 0;
s32 s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
u8 s_fg_drawing = 0;
u8 s_fg_on = 0;
u8 s_fg_broken = 0;

u8 s_fg_presenting = 0;
u64 s_fg_flips = 0;
u8 s_fg_capture_real = 0;
u32 s_fg_real_fbo = 0, s_fg_real_tex = 0;
s32 s_fg_real_w = 0, s_fg_real_h = 0;
u8 s_fg_real_kept = 0;
u8 s_stereo_valid = 0;
s32 s_stereo_mode = 0;
s32 s_stereo_current = 0;
StereoPair s_stereo_pair[2] = {};

int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 current_cycle, u64 vblank_cycles) {
    return current_cycle >= pair_cycle && current_cycle - pair_cycle <= 24 * vblank_cycles ? 1 : 0;
}

int xr_mirror_active(void) { return 0; }

int xr_mirror_mode(void) {
    static const int mode = [] {
        const char *v = platform_env_get("PSX_VR_DESKTOP_MIRROR");
        if (!v || !v[0]) return 1;
        if (v[0] == '0') return 0;
        if (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2")) return 2;
        if (!std::strcmp(v, "right") || !std::strcmp(v, "3") || !std::strcmp(v, "r")) return 3;
        return 1;
    }();
    return mode;
}

int pass_refuse_write(const char *, int, int, int, int) { return 0; }

u32 psx_openxr_shutdown(void) {
    static u32 generation = 0;
    return ++generation;
}

int psx_openxr_session_active(void) { return 0; }

u64 fg_tick(void *, u64) { return 0; }
}

// Frame generation's own steps, until it is built: the capture's calls land here. Closing an
// entry is the real thing (the capture and planning read what it leaves); generating,
// presenting and tripping do nothing.
#include "framegen/fg_capture.h"
#include "gl/renderer/gl_state.h"
#include "gpu/sw_renderer.h"
#include "present/rt_ring.h"

extern "C" {

void fg_rotate(void) {
    FgLogEntry &e = s_fg_l[s_fg_cur];
    e.valid = 1;
    e.wide = 0;
    if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf) {
        const FgBufRect &r = s_fg_buf[s_fg_cur_buf];
        e.x = r.x;
        e.y = r.y;
        e.w = r.w;
        e.h = r.h;
    }
    e.wide_w = g_wide_w;
    e.wide_margin = g_wide_off;
    e.scale = s_hr_scale;
    // The primitives of the triangles drawn inside the entry's display buffer, relative to it.
    fg_prims_reset(&e.prims);
    for (s32 i = 0; i < s_fg_nraw; ++i) {
        const FgRawTri &t = s_fg_raw[i];
        if (t.area[0] < e.x || t.area[0] >= e.x + e.w || t.area[1] < e.y || t.area[1] >= e.y + e.h) continue;
        FgPrim p{};
        p.draw_index = static_cast<u32>(t.index);
        for (int k = 0; k < 4; ++k) p.area[k] = static_cast<float>(t.area[k] - (k & 1 ? e.y : e.x));
        u32 area_words[4];
        std::memcpy(area_words, p.area, sizeof area_words);
        p.view = fg_hash(FG_VIEW_SEED, area_words, 4);
        p.key = fg_hash(t.hash, area_words, 4);
        for (int v = 0; v < 3; ++v) {
            p.src[v] = t.src[v];
            p.sx[v] = t.sx[v] - static_cast<float>(e.x);
            p.sy[v] = t.sy[v] - static_cast<float>(e.y);
            for (int k = 0; k < 3; ++k) p.pos[v][k] = t.vert[v][k];
            p.h[v] = t.vert[v][3];
        }
        fg_prims_add(&e.prims, &p);
    }
    s_fg_older = s_fg_newer;
    s_fg_newer = s_fg_cur;
    s_fg_cur = (s_fg_cur + 1) & 3;
    fg_capture_start_entry();
}

// The kept real frame is shown by frame generation's present once it exists; here the
// sequence simply ends.
void fg_present_real(void) { s_fg_pending = 0; }

void fg_trip(const char *reason) {
    const double now = static_cast<double>(rt_now_ns()) * 1e-9;
    fg_breaker_trip(&s_fg_brk, now, reason);
    fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : s_fg_last_n, now);
}
void fg_surfaces_ensure(int) {}
void fg_blit2(u32, u32, int, int, int, int, int, int) {}
}
