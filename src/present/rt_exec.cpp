// The render-thread executor: runs each ring record on the render thread with the GL context
// current there. Most ops replay one GL backend call the recording table captured; the others
// carry presents, widescreen answers and frame boundaries. Around the op it publishes the
// record's draw flags, measures the render-side cost of each guest frame (CPU time, and GPU
// time through timer queries when available) and applies the stale-present rule.
#include <algorithm>
#include <cstring>

#include "framegen/fg_capture.h"
#include "framegen/fg_state.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/context/gl_api.h"
#include "gl/dynres/dynres.h"
#include "gl/gl_renderer_hooks.h"
#include "gl/readback/gl_readback.h"
#include "gl/rthread/gl_rth.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "platform/env.h"
#include "present/interp.h"
#include "present/render_thread.h"

extern "C" {
std::atomic<u64> s_rth_presents{0}, s_rth_presents_stale{0};
std::atomic<s32> s_rthf_want{0};
std::atomic<u8> s_rthf_open{0};
u8 s_rthf_taint = 0;
u64 s_rthf_swap_ns = 0;
double s_fg_real_ema = 0.0, s_fg_real_gpu_ema = 0.0;
}

namespace {

constexpr int kSlots = 8, kSegs = 4;

// Frame-cost state (render thread), and the totals the emulation thread reads.
struct RtFrameTiming {
    u64 t0 = 0, idle0 = 0, swap0 = 0, excl = 0;
    bool paused = false;              // frame generation is working inside the open frame
    u64 pause_t0 = 0, pause_swap = 0;  // when the pause began, and the swap total then
    s32 qok = -1;  // GPU timer: -1 undecided, 0 off, 1 on
    GLuint q[kSlots * kSegs] = {};
    s32 nseg[kSlots] = {};
    u64 slot_cpu[kSlots] = {};
    u32 head = 0, tail = 0;
    bool has_q = false;
    bool ema_seen = false, gpu_ema_seen = false;
};
RtFrameTiming s_fc;
std::atomic<u64> s_tot[6];  // frames, cost, CPU, GPU, GPU frames, dropped
enum { T_FRAMES, T_COST, T_CPU, T_GPU, T_GPU_FRAMES, T_DROPPED };

bool s_last_skipped = false;

s32 arg(const u8 *p, int i) {
    s32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
float argf(const u8 *p, int i) {
    float v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
u16 arg16(const u8 *p, int i) { return static_cast<u16>(arg(p, i)); }

double ema(double avg, double sample, bool &seen) {
    if (!seen) {
        seen = true;
        return sample;
    }
    return avg * 0.9 + sample * 0.1;
}

void decide_timer() {
    if (s_fc.qok >= 0) return;
    if (!p_glGenQueries || !p_glBeginQuery || !p_glEndQuery || !p_glGetQueryObjectui64v) {
        s_fc.qok = 0;
        return;
    }
    const char *v = platform_env_get("PSX_DYNRES_GPU_TIMER");
    s_fc.qok = v && v[0] == '0' ? 0 : 1;
    if (s_fc.qok) p_glGenQueries(kSlots * kSegs, s_fc.q);
}

void frame_open() {
    decide_timer();
    s_rthf_open = 1;
    s_rthf_taint = 0;
    s_fc.paused = false;
    s_fc.excl = 0;
    s_fc.t0 = rt_now_ns();
    s_fc.idle0 = rt_render_idle_ns();
    s_fc.swap0 = s_rthf_swap_ns;
    s_fc.has_q = s_fc.qok == 1 && s_fc.head - s_fc.tail < kSlots;
    if (s_fc.has_q) {
        const u32 slot = s_fc.head & (kSlots - 1);
        s_fc.nseg[slot] = 1;
        p_glBeginQuery(GL_TIME_ELAPSED, s_fc.q[slot * kSegs]);
    }
}

void harvest() {
    while (s_fc.tail != s_fc.head) {
        const u32 slot = s_fc.tail & (kSlots - 1);
        const int n = s_fc.nseg[slot];
        GLuint64 ready = 0;
        p_glGetQueryObjectui64v(s_fc.q[slot * kSegs + n - 1], GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) return;
        u64 gpu = 0;
        for (int i = 0; i < n; ++i) {
            GLuint64 r = 0;
            p_glGetQueryObjectui64v(s_fc.q[slot * kSegs + i], GL_QUERY_RESULT, &r);
            gpu += r;
        }
        const u64 cpu = s_fc.slot_cpu[slot];
        s_tot[T_CPU].fetch_add(cpu);
        s_tot[T_GPU].fetch_add(gpu);
        s_tot[T_GPU_FRAMES].fetch_add(1);
        s_tot[T_COST].fetch_add(std::max(cpu, gpu));
        s_tot[T_FRAMES].fetch_add(1);
        s_fg_real_ema = ema(s_fg_real_ema, static_cast<double>(cpu) * 1e-9, s_fc.ema_seen);
        s_fg_real_gpu_ema = ema(s_fg_real_gpu_ema, static_cast<double>(gpu) * 1e-9, s_fc.gpu_ema_seen);
        ++s_fc.tail;
    }
}

// Ends a pause: its time is excluded from the frame as a whole, so the swaps made during it
// (generated frames) must not be subtracted again through the swap total, which goes back to
// its value at the pause. The GPU measurement continues in the frame's next segment; a frame
// out of segments is tainted, and a query is still begun on its last one so that the frame's
// close ends a running query.
void frame_resume() {
    s_fc.paused = false;
    s_fc.excl += rt_now_ns() - s_fc.pause_t0;
    s_rthf_swap_ns = s_fc.pause_swap;
    if (!s_fc.has_q) return;
    const u32 slot = s_fc.head & (kSlots - 1);
    if (s_fc.nseg[slot] < kSegs) {
        p_glBeginQuery(GL_TIME_ELAPSED, s_fc.q[slot * kSegs + s_fc.nseg[slot]]);
        ++s_fc.nseg[slot];
    } else {
        s_rthf_taint = 1;
        p_glBeginQuery(GL_TIME_ELAPSED, s_fc.q[slot * kSegs + kSegs - 1]);
    }
}

void frame_close() {
    if (s_fc.paused) frame_resume();
    s_rthf_open = 0;
    if (s_rthf_taint) {
        if (s_fc.has_q) {
            p_glEndQuery(GL_TIME_ELAPSED);
            ++s_fc.head;
            s_fc.tail = s_fc.head;
        }
        s_tot[T_DROPPED].fetch_add(1);
        return;
    }
    const u64 now = rt_now_ns();
    const s64 excluded = static_cast<s64>((rt_render_idle_ns() + s_rthf_swap_ns) - (s_fc.idle0 + s_fc.swap0) +
                                          s_fc.excl);
    const s64 cpu_signed = static_cast<s64>(now - s_fc.t0) - excluded;
    const u64 cpu = cpu_signed > 0 ? static_cast<u64>(cpu_signed) : 0;
    if (s_fc.has_q) {
        p_glEndQuery(GL_TIME_ELAPSED);
        s_fc.slot_cpu[s_fc.head & (kSlots - 1)] = cpu;
        ++s_fc.head;
        harvest();
        return;
    }
    s_tot[T_CPU].fetch_add(cpu);
    s_tot[T_COST].fetch_add(cpu);
    s_tot[T_FRAMES].fetch_add(1);
    s_fg_real_ema = ema(s_fg_real_ema, static_cast<double>(cpu) * 1e-9, s_fc.ema_seen);
    if (s_fc.qok == 1) harvest();
}

// Ops 31 and 32: while three or more closed frames are unfinished every other present is
// skipped (never two in a row). With frame generation on, its present step goes first.
void present(u16 op, const u8 *p, u32 bytes) {
    const bool stale = rt_frames_ahead() >= 2 && !s_last_skipped;
    if (s_fg_on && fg_capture_present(op, p, bytes, stale ? 1 : 0, rth_present_payload)) {
        s_last_skipped = false;
        return;
    }
    if (stale) {
        s_rth_presents_stale.fetch_add(1);
        s_last_skipped = true;
        return;
    }
    s_last_skipped = false;
    rth_present_payload(op, p);
}

void projected(const u8 *p) {
    GlProjectedVertex v[3];
    std::memcpy(v, p, sizeof v);
    gl_renderer_draw_projected_triangle(v, static_cast<u32>(arg16(p, 48)), arg16(p, 49), arg16(p, 50), arg(p, 51),
                                        arg(p, 52), arg(p, 53));
}

// Every op is named here and the switch has no default, so the compiler reports an op that
// gains no case. An op outside the numbering matches no case and does nothing.
void dispatch(u16 op, const u8 *p, u32 bytes) {
    switch (static_cast<RtOp>(op)) {
    case RT_OP_SEMI: glb_set_semi_transparency(arg(p, 0), arg(p, 1)); break;
    case RT_OP_MASK: glb_set_mask_bits(arg(p, 0), arg(p, 1)); break;
    case RT_OP_TEXWIN: glb_set_texture_window(static_cast<u32>(arg(p, 0))); break;
    case RT_OP_MODULATION: glb_set_color_modulation(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3)); break;
    case RT_OP_PRECISE:
        glb_set_precise_triangle(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg(p, 4), arg(p, 5), arg(p, 6));
        break;
    case RT_OP_PERSPECTIVE: glb_set_perspective_triangle(arg(p, 0), argf(p, 1), argf(p, 2), argf(p, 3)); break;
    case RT_OP_FILL: glb_fill_rect(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg16(p, 4)); break;
    case RT_OP_COPY: glb_copy_rect(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg(p, 4), arg(p, 5)); break;
    case RT_OP_FLAT_TRI:
        glb_draw_flat_triangle(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg(p, 4), arg(p, 5), arg16(p, 6));
        break;
    case RT_OP_GOURAUD_TRI:
        glb_draw_gouraud_triangle(arg(p, 0), arg(p, 1), arg16(p, 2), arg(p, 3), arg(p, 4), arg16(p, 5), arg(p, 6),
                                  arg(p, 7), arg16(p, 8));
        break;
    case RT_OP_TEX_TRI:
        glb_draw_textured_triangle(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg(p, 4), arg(p, 5), arg(p, 6),
                                   arg(p, 7), arg(p, 8), arg(p, 9), arg(p, 10), arg(p, 11), arg16(p, 12), arg16(p, 13),
                                   arg16(p, 14));
        break;
    case RT_OP_SHADED_TEX_TRI:
        glb_draw_shaded_textured_triangle(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), static_cast<u32>(arg(p, 4)),
                                          arg(p, 5), arg(p, 6), arg(p, 7), arg(p, 8), static_cast<u32>(arg(p, 9)),
                                          arg(p, 10), arg(p, 11), arg(p, 12), arg(p, 13),
                                          static_cast<u32>(arg(p, 14)), arg16(p, 15), arg16(p, 16), arg16(p, 17),
                                          arg(p, 18));
        break;
    case RT_OP_FLAT_RECT: glb_draw_flat_rect(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg16(p, 4)); break;
    case RT_OP_TEX_RECT:
        glb_draw_textured_rect(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg(p, 4), arg(p, 5), arg16(p, 6),
                               arg16(p, 7), arg16(p, 8));
        break;
    case RT_OP_TEX_RECT_SCALED:
        glb_draw_textured_rect_scaled(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg(p, 4), arg(p, 5), arg(p, 6),
                                      arg(p, 7), arg16(p, 8), arg16(p, 9), arg16(p, 10));
        break;
    case RT_OP_LINE: glb_draw_line(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg16(p, 4)); break;
    case RT_OP_SHADED_LINE:
        glb_draw_shaded_line(arg(p, 0), arg(p, 1), arg16(p, 2), arg(p, 3), arg(p, 4), arg16(p, 5));
        break;
    case RT_OP_VRAM_WRITE: glb_vram_write(arg(p, 0), arg(p, 1), arg16(p, 2)); break;
    case RT_OP_TRANSFER_IN: {
        // The pixels follow the four values, 16 bits each (16-byte aligned in the ring).
        const u16 *px = reinterpret_cast<const u16 *>(p + 16);
        glb_vram_transfer_in(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), px);
        break;
    }
    case RT_OP_DRAW_AREA: glb_set_draw_area(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3)); break;
    case RT_OP_DRAW_OFFSET: glb_set_draw_offset(arg(p, 0), arg(p, 1)); break;
    case RT_OP_WIDE_CONFIGURE:
        if (GL_BACKEND.wide_configure) GL_BACKEND.wide_configure(arg(p, 0), arg(p, 1));
        break;
    case RT_OP_WIDE_VIEW:
        if (GL_BACKEND.wide_set_view) GL_BACKEND.wide_set_view(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3));
        break;
    case RT_OP_WIDE_TARGET:
        if (GL_BACKEND.wide_set_target) GL_BACKEND.wide_set_target(arg(p, 0));
        break;
    case RT_OP_WIDE_DISABLE:
        if (GL_BACKEND.wide_disable_target) GL_BACKEND.wide_disable_target();
        break;
    case RT_OP_WIDE_CLEAR:
        if (GL_BACKEND.wide_clear) GL_BACKEND.wide_clear(arg(p, 0), arg(p, 1), arg(p, 2), arg16(p, 3));
        break;
    case RT_OP_WIDE_CLEAR_MARGINS:
        if (GL_BACKEND.wide_clear_margins)
            GL_BACKEND.wide_clear_margins(arg(p, 0), arg(p, 1), arg(p, 2), arg16(p, 3), arg(p, 4));
        break;
    case RT_OP_PROJECTED: projected(p); break;
    case RT_OP_WIDE_RECOVERY: gl_renderer_note_wide_triangle_recovery(arg(p, 0)); break;
    case RT_OP_INTERP_SUSPEND: gl_renderer_set_interpolation_suspended(arg(p, 0)); break;
    case RT_OP_PRESENT_VRAM:
    case RT_OP_PRESENT_WIDE: present(op, p, bytes); break;
    case RT_OP_WS_SWITCHES:
        glw::s_rths_flat_bd = arg(p, 0);
        glw::s_rths_vp_w = arg(p, 1);
        glw::s_rths_bg_full = arg(p, 2);
        break;
    case RT_OP_DEPTH: glb_set_depth_triangle(arg(p, 0), argf(p, 1), argf(p, 2), argf(p, 3)); break;
    case RT_OP_HD_NOTE:
        hd_note_exec(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg(p, 4), arg(p, 5), arg(p, 6));
        break;
    case RT_OP_DITHER: glb_set_dither(arg(p, 0)); break;
    case RT_OP_FBO_PEEK: {
        u16 *dst;
        std::memcpy(&dst, p + 16, sizeof dst);
        gl_renderer_fbo_peek(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), dst);
        break;
    }
    case RT_OP_DYNRES:
        for (int i = 0; i < 5; ++i) s_dyn_rth_disp[i] = arg(p, i + 1);
        s_dyn_rth_disp_valid = 1;
        dyn_apply(arg(p, 0));
        s_dyn_rth_disp_valid = 0;
        break;
    // No recorder issues it.
    case RT_OP_NONE: break;
    // Consumed before the dispatch: the frame boundary closes the measured frame and returns,
    // and the projection source only feeds frame generation's capture.
    case RT_OP_FRAME:
    case RT_OP_FG_SOURCE: break;
    }
}

}  // namespace

extern "C" {

void gl_rth_exec(void *, const RtCmdHeader *h, const u8 *payload) {
    glw::s_rthx_prim = static_cast<u8>(h->flags & 1);
    glw::s_rthx_tagged = static_cast<u8>((h->flags >> 1) & 1);
    glw::s_rthx_backdrop = static_cast<u8>((h->flags >> 2) & 3);
    if (h->op == RT_OP_FRAME) {
        if (s_rthf_open) frame_close();
        return;
    }
    if (!s_rthf_open && (s_rthf_want.load(std::memory_order_relaxed) || s_fg_on)) frame_open();
    if (s_fg_on && s_rthf_open) fg_capture_record(h->op, h->flags, payload, h->payload);
    dispatch(h->op, payload, h->payload);
    glw::s_rthx_prim = 0;
}

void rth_frame_timing_pause(int pause) {
    if (!s_rthf_open) return;
    if (!pause) {
        if (s_fc.paused) frame_resume();
        return;
    }
    if (s_fc.paused) return;
    s_fc.paused = true;
    s_fc.pause_t0 = rt_now_ns();
    s_fc.pause_swap = s_rthf_swap_ns;
    if (s_fc.has_q) p_glEndQuery(GL_TIME_ELAPSED);
}

int gl_renderer_render_thread_measure(int on) { return s_rthf_want.exchange(on != 0 ? 1 : 0); }

void gl_renderer_render_thread_costs(u64 out[6]) {
    if (!out) return;
    for (int i = 0; i < 6; ++i) out[i] = s_tot[i].load();
}
}
