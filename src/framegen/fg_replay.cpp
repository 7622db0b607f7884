// Replay of a recorded frame and composition of the generated picture. The log is executed
// through the same direct operations as recorded drawing; triangles take their placed
// positions, everything else is drawn as recorded. Clears before the frame's first drawing are
// skipped so the copied background stays.
#include "framegen/fg_replay.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "framegen/fg_capture.h"
#include "framegen/fg_exec.h"
#include "framegen/fg_hud.h"
#include "framegen/fg_place.h"
#include "framegen/fg_reproject.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "present/postfx.h"
#include "present/present_state.h"
#include "present/presentation.h"

extern "C" {
// fg_replay zeroes all sixteen floats first and passes them on only in the branch that calls
// fg_cam_place, so after an objects-only replay, or one without usable vertex states, they read as
// zero.
float s_fg_margin[4][4] = {};
}

namespace {

// Scratch storage shared by successive replays. It never shrinks, and Replay::px and py point into
// it, so those pointers hold only until the next call that has to grow the same vector.
std::vector<float> s_px, s_py;

// Returns room for three floats per primitive and at least doubles when it grows: with 2000 floats
// held, a count of 1000 needs 3000 and gets 4000. Old contents are not cleared, so a caller must
// write each entry it will read.
float *grow(std::vector<float> &v, u32 count) {
    const size_t need = 3 * static_cast<size_t>(count);
    if (v.size() < need) {
        try {
            v.resize(std::max(need, v.size() * 2));
        } catch (const std::bad_alloc &) {
            // A failed resize leaves the vector as it was, so null refuses only this count and a
            // smaller one can still succeed later.
            return nullptr;
        }
    }
    return v.data();
}

// Reads the 32-bit word i of a record's payload. The copy through memcpy avoids any demand on the
// alignment of the log bytes.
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
// The index still counts 32-bit words, not halves; the low 16 bits of the word are kept.
u16 arg16(const u8 *p, int i) { return static_cast<u16>(arg(p, i)); }

// Vertex positions of the integer triangle records: where each op keeps x and y of vertex v.
// Only those four ops come here (the projected triangle keeps doubles).
int x_word(u16 op, int v) {
    // The result is the word of x, and y is the word after it. The factor is the number of words
    // per vertex: a textured vertex is x, y, u, v, so vertex 2 has x at word 8 and y at word 9.
    switch (op) {
    case RT_OP_FLAT_TRI: return 2 * v;
    case RT_OP_GOURAUD_TRI: return 3 * v;
    case RT_OP_TEX_TRI: return 4 * v;
    case RT_OP_SHADED_TEX_TRI: return 5 * v;
    default: return 0;  // not an integer triangle record
    }
}

// State of one pass over a log, set up by fg_replay and changed by the triangles as they are
// drawn.
struct Replay {
    const FgLogEntry *src;
    const float *px, *py;  // placed positions relative to the display rectangle, or null
    const FgVertexPlace *states;
    u32 nstates;
    bool objects_only;
    // Set by the first triangle, rectangle or line that is drawn; until then RT_OP_FILL records
    // are ignored.
    bool drawn;
    // Objects-only mode: bit n is set once a camera triangle of view n has come by in the log. Bit
    // 4 collects triangles without a view and views numbered 4 or higher.
    u32 view_mask;
};

// Objects-only mode: whether a triangle of an unmarked primitive is drawn, and where.
bool object_vertices(Replay &r, u16 op, u32 prim, float xs[3], float ys[3]) {
    const FgPrim &pr = r.src->prims.items[prim];
    int view = 4;
    bool camera = false;
    if (r.states && 3 * prim + 2 < r.nstates) {
        for (int v = 0; v < 3; ++v) {
            const FgVertexPlace &s = r.states[3 * prim + v];
            // The first vertex that has a view decides for the whole triangle.
            if (view == 4 && s.view >= 0) view = std::min<int>(s.view, 4);
            camera = camera || s.state == FG_VERTEX_CAMERA;
        }
    }
    // A view opens with its first camera triangle, which is itself not drawn; whatever came
    // earlier in that view is dropped, so the result depends on log order. Without vertex states
    // no bit is ever set, and each triangle leaves here before r.states is read below.
    const u32 bit = 1u << view;
    if (!(r.view_mask & bit)) {
        if (camera) r.view_mask |= bit;
        return false;
    }
    const bool textured = op == RT_OP_TEX_TRI || op == RT_OP_SHADED_TEX_TRI || op == RT_OP_PROJECTED;
    if (!textured || !rp_is_car(&r.src->prims, prim)) return false;
    // The size limits apply to the recorded screen positions, not the moved ones. An extent of
    // exactly 64 by 96 pixels still passes.
    const float ex = std::fmax(std::fmax(pr.sx[0], pr.sx[1]), pr.sx[2]) - std::fmin(std::fmin(pr.sx[0], pr.sx[1]), pr.sx[2]);
    const float ey = std::fmax(std::fmax(pr.sy[0], pr.sy[1]), pr.sy[2]) - std::fmin(std::fmin(pr.sy[0], pr.sy[1]), pr.sy[2]);
    if (ex > 64.0f || ey > 96.0f) return false;
    const double ph = s_fg_replay_phase;
    for (int v = 0; v < 3; ++v) {
        const float *now = pr.pos[v];
        const float *old = r.states[3 * prim + v].older;
        const double z1 = now[2];
        const double zi = old[2] + (z1 - old[2]) * ph;
        // Both depths are divisors below, so a triangle with a vertex nearer than 1 at either the
        // phase or the recorded frame is dropped whole.
        if (z1 < 1.0 || zi < 1.0) return false;
        const double xi = old[0] + (now[0] - old[0]) * ph, yi = old[1] + (now[1] - old[1]) * ph;
        // Adds the difference of two projections to the recorded position, so the projection
        // centre cancels out and need not be known. With h 300, depth 100 in both frames, x going
        // from 10 to 20 and phase 0.5, xi is 15 and the vertex moves by 300 * (0.15 - 0.20) = -15
        // pixels. Adding src->x and src->y turns display-relative positions into the absolute ones
        // that the draw calls take.
        xs[v] = static_cast<float>(pr.sx[v] + r.src->x + pr.h[v] * (xi / zi - now[0] / z1));
        ys[v] = static_cast<float>(pr.sy[v] + r.src->y + pr.h[v] * (yi / zi - now[1] / z1));
    }
    return true;
}

// Picks the vertex positions from one of three sources (object motion, placed arrays, the record
// itself), then issues the draw call of the recorded op. The index is that of the log record, and
// src->map turns it into a primitive number. Each way out calls glb_clear_triangle_inputs, so that
// perspective, depth or precise values set for this triangle do not reach the next one, even when
// it is dropped.
void draw_triangle(Replay &r, u16 op, u32 index, const u8 *p) {
    const s32 prim = r.src->map && index < r.src->count ? r.src->map[index] : -1;
    if (prim < 0) {
        glb_clear_triangle_inputs();
        return;
    }
    float xs[3], ys[3];
    bool ok = true;
    // Marked HUD primitives skip the object test and use the interpolated arrays. When those
    // arrays could not be made, marked primitives go through object_vertices like the rest.
    if (r.objects_only && !(r.px && rp_hud_marked(static_cast<u32>(prim)))) {
        ok = object_vertices(r, op, static_cast<u32>(prim), xs, ys);
    } else if (r.px) {
        for (int v = 0; v < 3; ++v) {
            xs[v] = r.px[3 * prim + v] + static_cast<float>(r.src->x);
            ys[v] = r.py[3 * prim + v] + static_cast<float>(r.src->y);
            // A position that is not finite drops the triangle, since converting it to an integer
            // below would be undefined.
            ok = ok && std::isfinite(xs[v]) && std::isfinite(ys[v]);
        }
    } else {
        // Recorded positions are already absolute, so the display origin is not added here.
        for (int v = 0; v < 3; ++v) {
            if (op == RT_OP_PROJECTED) {
                double d[2];
                // The projected record keeps three vertices of 64 bytes, each starting with x and
                // y as doubles. They fill words 0 to 47, which is why the other arguments start at
                // word 48.
                std::memcpy(d, p + 64 * v, sizeof d);
                xs[v] = static_cast<float>(d[0]);
                ys[v] = static_cast<float>(d[1]);
            } else {
                xs[v] = static_cast<float>(arg(p, x_word(op, v)));
                ys[v] = static_cast<float>(arg(p, x_word(op, v) + 1));
            }
        }
    }
    if (!ok) {
        glb_clear_triangle_inputs();
        return;
    }
    if (op == RT_OP_PROJECTED) {
        GlProjectedVertex vx[3];
        // Works on a copy, so the log stays as recorded and can be replayed again at another
        // phase; only x and y are replaced.
        std::memcpy(vx, p, sizeof vx);
        for (int v = 0; v < 3; ++v) {
            vx[v].x = xs[v];
            vx[v].y = ys[v];
        }
        gl_renderer_draw_projected_triangle(vx, static_cast<u32>(arg16(p, 48)), arg16(p, 49), arg16(p, 50),
                                            arg(p, 51), arg(p, 52), arg(p, 53));
    } else {
        int ix[3], iy[3];
        bool integral = true;
        for (int v = 0; v < 3; ++v) {
            // Rounds to the nearest pixel with halves going up: 10.5 gives 11 and -2.5 gives -2.
            ix[v] = static_cast<int>(std::floor(xs[v] + 0.5f));
            iy[v] = static_cast<int>(std::floor(ys[v] + 0.5f));
            integral = integral && static_cast<float>(ix[v]) == xs[v] && static_cast<float>(iy[v]) == ys[v];
        }
        // The integer draw calls would lose the fraction of a placed position, so it goes along in
        // 16.16 fixed point: 10.25 becomes 671744. Triangles that lie wholly on whole pixels need
        // this only while s_pz_valid is set.
        if (!integral || s_pz_valid) {
            auto fx = [](float f) { return static_cast<int>(std::lround(static_cast<double>(f) * 65536.0)); };
            glb_set_precise_triangle(1, fx(xs[0]), fx(ys[0]), fx(xs[1]), fx(ys[1]), fx(xs[2]), fx(ys[2]));
        }
        switch (op) {
        case RT_OP_FLAT_TRI: glb_draw_flat_triangle(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], arg16(p, 6)); break;
        case RT_OP_GOURAUD_TRI:
            glb_draw_gouraud_triangle(ix[0], iy[0], arg16(p, 2), ix[1], iy[1], arg16(p, 5), ix[2], iy[2], arg16(p, 8));
            break;
        case RT_OP_TEX_TRI:
            glb_draw_textured_triangle(ix[0], iy[0], arg(p, 2), arg(p, 3), ix[1], iy[1], arg(p, 6), arg(p, 7), ix[2],
                                       iy[2], arg(p, 10), arg(p, 11), arg16(p, 12), arg16(p, 13), arg16(p, 14));
            break;
        case RT_OP_SHADED_TEX_TRI:
            glb_draw_shaded_textured_triangle(ix[0], iy[0], arg(p, 2), arg(p, 3), static_cast<u32>(arg(p, 4)), ix[1],
                                              iy[1], arg(p, 7), arg(p, 8), static_cast<u32>(arg(p, 9)), ix[2], iy[2],
                                              arg(p, 12), arg(p, 13), static_cast<u32>(arg(p, 14)), arg16(p, 15),
                                              arg16(p, 16), arg16(p, 17), arg(p, 18));
            break;
        default: break;  // not an integer triangle record
        }
    }
    glb_clear_triangle_inputs();
    r.drawn = true;
}

}  // namespace

extern "C" {

// Stored by fg_replay before the log is walked, because object_vertices reads it from here.
double s_fg_replay_phase = 0.0;

// The x and y arrays are separate vectors, so growing one leaves a pointer into the other valid.
float *fg_positions_x(u32 count) { return grow(s_px, count); }
float *fg_positions_y(u32 count) { return grow(s_py, count); }

// Works in three steps: choose the triangle positions, restore the state the frame started with,
// then execute the records in order. If no positions can be made, r.px stays null and, outside
// objects-only mode, triangles are drawn where they were recorded.
void fg_replay(const FgLogEntry *other, const FgLogEntry *src, double phase, GLuint wide_target) {
    std::memset(s_fg_margin, 0, sizeof s_fg_margin);
    s_fg_replay_phase = phase;
    Replay r{};
    r.src = src;
    r.objects_only = s_fg_replay_objects_only != 0;
    const u32 np = src->prims.count;
    r.states = fg_fit_states(&r.nstates);
    if (r.objects_only) {
        // The HUD marks are looked up by primitive number, so they are used only when their count
        // matches this list.
        if (other && rp_needles() == np) {
            float *px = fg_positions_x(np), *py = fg_positions_y(np);
            if (px && py) {
                // The arrays may still hold an earlier frame, so each entry gets its recorded
                // position before fg_hud_lerp works on them.
                for (u32 i = 0; i < np; ++i)
                    for (int v = 0; v < 3; ++v) {
                        px[3 * i + v] = src->prims.items[i].sx[v];
                        py[3 * i + v] = src->prims.items[i].sy[v];
                    }
                // The share passed is that of the other frame: at phase 0.25 it is 0.75, since
                // phase 0 is the other frame and phase 1 is src.
                fg_hud_lerp(&src->prims, &other->prims, 1.0 - phase, px, py, 24.0f);
                r.px = px;
                r.py = py;
            }
        }
    } else if (r.states && r.nstates >= 3 * np) {
        float *px = fg_positions_x(np), *py = fg_positions_y(np);
        if (px && py) {
            fg_cam_place(&src->prims, &s_fg_fit, r.states, phase, px, py, &s_fg_margin[0][0]);
            // Has to follow fg_cam_place, which fills the whole arrays and would overwrite the HUD
            // positions.
            if (other) fg_hud_lerp(&src->prims, &other->prims, 1.0 - phase, px, py, 24.0f);
            r.px = px;
            r.py = py;
        }
    }
    const FgDrawState &st = src->state;
    // The wide target is used from the start only if the saved state names this frame's display x;
    // RT_OP_WIDE_TARGET below makes the same comparison.
    const bool wide_here = st.w[18] && st.w[19] == src->x;
    GLuint wide = wide_here ? wide_target : 0;
    // Must come before the first record, because the records only change state that was already in
    // force.
    fg_state_apply(&st, wide);
    for (u32 i = 0; i < src->count; ++i) {
        const u8 *rec = src->bytes + src->index[i];
        u16 op, flags;
        std::memcpy(&op, rec, 2);
        std::memcpy(&flags, rec + 2, 2);
        // A record is a 16-bit op, 16 bits of flags, four bytes not read here, and then the
        // payload words.
        const u8 *p = rec + 8;
        // Set afresh for each record before its draw call. Flags of 11, for example, give prim 1,
        // tagged 1 and backdrop 2.
        glw::s_rthx_prim = static_cast<u8>(flags & 1);
        glw::s_rthx_tagged = static_cast<u8>((flags >> 1) & 1);
        glw::s_rthx_backdrop = static_cast<u8>((flags >> 2) & 3);
        // Tests the current draw area, not the shape itself, against the display rectangle. The
        // area's right and bottom edges count as inside it. Objects-only mode makes this false,
        // which removes all rectangles and lines.
        const bool inside = !r.objects_only && s_area_x2 >= src->x && s_area_x1 < src->x + src->w &&
                            s_area_y2 >= src->y && s_area_y1 < src->y + src->h;
        // There is no default case: ignored ops are listed by name, so a compiler that warns about
        // unhandled enumerators can point out a new op.
        switch (static_cast<RtOp>(op)) {
        case RT_OP_SEMI: glb_set_semi_transparency(arg(p, 0), arg(p, 1)); break;
        case RT_OP_MASK: glb_set_mask_bits(arg(p, 0), arg(p, 1)); break;
        case RT_OP_TEXWIN: glb_set_texture_window(static_cast<u32>(arg(p, 0))); break;
        case RT_OP_MODULATION: glb_set_color_modulation(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3)); break;
        case RT_OP_PERSPECTIVE: {
            const float q[3] = {argf(p, 1), argf(p, 2), argf(p, 3)};
            // All three values must be above zero, otherwise perspective is switched off for the
            // triangle; a NaN fails the comparison too.
            const int valid = arg(p, 0) && q[0] > 0.0f && q[1] > 0.0f && q[2] > 0.0f;
            glb_set_perspective_triangle(valid, q[0], q[1], q[2]);
            break;
        }
        case RT_OP_FILL: {
            const s32 x = arg(p, 0), y = arg(p, 1), w = arg(p, 2), h = arg(p, 3);
            // The fill must also overlap the display rectangle by at least one pixel; one that
            // ends exactly at src->x is skipped.
            if (!r.objects_only && r.drawn && x < src->x + src->w && x + w > src->x && y < src->y + src->h &&
                y + h > src->y) {
                glb_fill_rect(x, y, w, h, arg16(p, 4));
            }
            break;
        }
        case RT_OP_FLAT_TRI:
        case RT_OP_GOURAUD_TRI:
        case RT_OP_TEX_TRI:
        case RT_OP_SHADED_TEX_TRI:
        case RT_OP_PROJECTED: draw_triangle(r, op, i, p); break;
        case RT_OP_FLAT_RECT:
            // The comma keeps both actions under the one condition, so drawn is set only when the
            // shape is really issued.
            if (inside) r.drawn = true, glb_draw_flat_rect(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg16(p, 4));
            break;
        case RT_OP_TEX_RECT:
            if (inside)
                r.drawn = true, glb_draw_textured_rect(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg(p, 4), arg(p, 5),
                                                       arg16(p, 6), arg16(p, 7), arg16(p, 8));
            break;
        case RT_OP_TEX_RECT_SCALED:
            if (inside)
                r.drawn = true,
                glb_draw_textured_rect_scaled(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg(p, 4), arg(p, 5),
                                              arg(p, 6), arg(p, 7), arg16(p, 8), arg16(p, 9), arg16(p, 10));
            break;
        case RT_OP_LINE:
            if (inside) r.drawn = true, glb_draw_line(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3), arg16(p, 4));
            break;
        case RT_OP_SHADED_LINE:
            if (inside)
                r.drawn = true,
                glb_draw_shaded_line(arg(p, 0), arg(p, 1), arg16(p, 2), arg(p, 3), arg(p, 4), arg16(p, 5));
            break;
        case RT_OP_DRAW_AREA: glb_set_draw_area(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3)); break;
        case RT_OP_DRAW_OFFSET: glb_set_draw_offset(arg(p, 0), arg(p, 1)); break;
        case RT_OP_WIDE_VIEW: glb_wide_set_view(arg(p, 0), arg(p, 1), arg(p, 2), arg(p, 3)); break;
        case RT_OP_WIDE_TARGET:
            // Batched drawing belongs to the target that was current when it was queued, so it is
            // flushed before the target changes.
            coherence_flush_batches(GL_SITE_FG_CAPTURE);
            // A target for another display x gets 0, which keeps drawing meant for a different
            // buffer out of the generated picture.
            wide = arg(p, 0) == src->x ? wide_target : 0;
            glw::g_wide_cur = wide;
            glw::g_wide_cur_base = arg(p, 0);
            break;
        case RT_OP_WIDE_DISABLE:
            coherence_flush_batches(GL_SITE_FG_CAPTURE);
            wide = 0;
            glw::g_wide_cur = 0;
            break;
        case RT_OP_WIDE_CLEAR:
            // Needs a wide target in use and a record for this frame's display x. The backend
            // entry may be null, in which case the clear is left out.
            if (wide && !r.objects_only && arg(p, 0) == src->x && GL_BACKEND.wide_clear)
                GL_BACKEND.wide_clear(arg(p, 0), arg(p, 1), arg(p, 2), arg16(p, 3));
            break;
        case RT_OP_WIDE_CLEAR_MARGINS:
            if (wide && !r.objects_only && arg(p, 0) == src->x && GL_BACKEND.wide_clear_margins)
                GL_BACKEND.wide_clear_margins(arg(p, 0), arg(p, 1), arg(p, 2), arg16(p, 3), arg(p, 4));
            break;
        case RT_OP_WS_SWITCHES:
            glw::s_rths_flat_bd = arg(p, 0);
            glw::s_rths_vp_w = arg(p, 1);
            glw::s_rths_bg_full = arg(p, 2);
            break;
        case RT_OP_DEPTH: {
            const float z[3] = {argf(p, 1), argf(p, 2), argf(p, 3)};
            // As with perspective, one depth that is not positive turns the depth input off for
            // the whole triangle.
            glb_set_depth_triangle(arg(p, 0) && z[0] > 0.0f && z[1] > 0.0f && z[2] > 0.0f, z[0], z[1], z[2]);
            break;
        }
        case RT_OP_DITHER: glb_set_dither(arg(p, 0)); break;
        // Logged but not replayed: the placed positions stand in for the recorded precise ones.
        case RT_OP_PRECISE:
        // Never logged (copies, VRAM writes and uploads, presents, the frame boundary and the
        // ops that only the render side's own state takes).
        case RT_OP_COPY:
        case RT_OP_VRAM_WRITE:
        case RT_OP_TRANSFER_IN:
        case RT_OP_WIDE_CONFIGURE:
        case RT_OP_WIDE_RECOVERY:
        case RT_OP_INTERP_SUSPEND:
        case RT_OP_PRESENT_VRAM:
        case RT_OP_PRESENT_WIDE:
        case RT_OP_FBO_PEEK:
        case RT_OP_NONE:
        case RT_OP_DYNRES:
        case RT_OP_FRAME:
        case RT_OP_FG_SOURCE:
        case RT_OP_HD_NOTE: break;
        }
    }
    // Without this reset, drawing issued after the replay would carry the flags of the last
    // record.
    glw::s_rthx_prim = glw::s_rthx_tagged = glw::s_rthx_backdrop = 0;
}

void fg_compose(const FgLogEntry *src, GLuint wide_fbo, GLuint wide_tex, int smoothing, int aspect_flag) {
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    int px, py, pw, ph;
    // Wide frames use the display aspect; the others 4:3 when they carry the output-aspect flag.
    const bool wide = wide_fbo != 0;
    present_letterbox(win_w, win_h, wide ? 0 : aspect_flag, &px, &py, &pw, &ph);
    if (wide && !s_fg_reprojected_now) wide_blit_center(wide_fbo, src->x);
    // Bound after the centre blit, so the window is the draw target whatever binding that call
    // leaves behind.
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // glClear obeys the scissor test, so a scissor left on would cut off part of the clear below.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, win_w, win_h);
    // Clears only when the picture leaves part of the window bare. A 4:3 picture in a 1920 by 1080
    // window is 1440 wide, and its side bars would otherwise show old buffer contents.
    if (!(px <= 0 && py <= 0 && pw >= win_w && ph >= win_h)) {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (wide) {
        const int sc = s_fg_w_scale;
        // Enlarges the texture size passed on when the output scale is below the surface scale.
        // With scales 4 and 2 the ratio is 2, so a height of 512 is given as 1024 and the same
        // source rows span half the share of the texture.
        const float ratio =
            s_out_scale > 0 && s_out_scale < sc ? static_cast<float>(sc) / static_cast<float>(s_out_scale) : 1.0f;
        // The source starts at x 0 here because the wide surface has its own horizontal origin;
        // the other branch reads at src->x.
        present_target_quad(wide_tex, static_cast<float>(glw::g_wide_w) * ratio, 512.0f * ratio, 0, src->y,
                            glw::g_wide_w, src->h, smoothing, px, py, pw, ph, 1, 1, s_out_scale);
    } else {
        // Drawn before the picture, so that the picture lies on top where they overlap.
        present_bezel(win_w, win_h, px, py, pw, ph);
        present_target_quad(s_hr_tex, 1024.0f, 512.0f, src->x, src->y, src->w, src->h, smoothing, px,
                            py, pw, ph, 1, 1, s_out_scale);
    }
    if (postfx_wanted()) postfx_present(0, 0, px, py, pw, ph);
}
}
