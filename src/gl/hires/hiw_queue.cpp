// The draw queue of the high-resolution windows and deferred native-wide passes. A batch
// flush draws into the 1x surface at once and queues a copy of its vertices with the state
// it was drawn with; before anything reads, copies, uploads or presents the tiles or the wide
// surfaces, the queue is replayed: into every tile the command's drawing area overlaps, then
// (the tail) every deferred wide pass into its native-wide surface.
#include <algorithm>
#include <cstring>
#include <vector>

#include "framegen/fg_state.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/gl_test_seams.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/backdrop_stretch.h"
#include "platform/env.h"
#include "widescreen/ws_tags.h"

namespace {

// Keeps a list of draws in two growing arrays, the commands and their vertex floats, and draws
// them later in the order they came. hiw_enqueue appends a command and hiw_wide_set can add a wide
// target to it. hiw_flush_queue goes through the list once per tile, then hiw_flush_tail goes
// through it for the wide targets and empties it. Both draw through replay, which takes mask,
// blend and depth state from the command, and both finish with end_replay so that the next batch
// finds its usual placement.
std::vector<HiwCmd> s_hq;
std::vector<float> s_hq_v;
// The counts of commands and floats in use; the vectors' sizes are only the room available.
s32 s_hq_n = 0;
u64 s_hq_vn = 0;

struct ProgramXform {
    GLuint prog;
    GLint shift, xoff, xhalf, xscale, xcenter;
};

// The geometry program and the textured ones with their placement uniforms.
int programs(ProgramXform out[1 + TEX_VARIANTS]) {
    // Fills out from the front and returns the count. A geometry program not yet built is left
    // out.
    int n = 0;
    if (s_geo_prog) out[n++] = {s_geo_prog, s_geo_u.shift, s_geo_u.xoff, s_geo_u.xhalf, s_geo_u.xscale, s_geo_u.xcenter};
    GlTexturedProgram textured[TEX_VARIANTS];
    const int t = gl_textured_programs(textured);
    for (int i = 0; i < t; ++i) {
        const GlTexturedUniforms &u = *textured[i].u;
        out[n++] = {textured[i].program, u.shift, u.xoff, u.xhalf, u.xscale, u.xcenter};
    }
    return n;
}

// Sets the placement of every drawing program; a negative xscale argument leaves the stretch.
void place_all(float shift, float xoff, float xhalf, float xscale, float xcenter) {
    ProgramXform p[1 + TEX_VARIANTS];
    const int n = programs(p);
    for (int i = 0; i < n; ++i) {
        // Leaves the last program of the list current, so a replay that follows must start with
        // last_kind 0 to select its own.
        p_glUseProgram(p[i].prog);
        p_glUniform1f(p[i].shift, shift);
        p_glUniform1f(p[i].xoff, xoff);
        p_glUniform1f(p[i].xhalf, xhalf);
        // Only a value of -1000 or lower skips the stretch; an ordinary negative factor is
        // written.
        if (xscale > -1000.0f) {
            p_glUniform1f(p[i].xscale, xscale);
            p_glUniform1f(p[i].xcenter, xcenter);
        }
    }
}

// Bit 7 wins over the mode: 0x83 gives -1, 0x03 gives 3.
int semi_of(u8 blend) { return (blend & 0x80) ? -1 : (blend & 7); }

// Draws one command from its vertices into the bound target. The wide fields are applied by
// the caller.
void replay(const HiwCmd &c, const float *v, int &last_kind, float xoff, float xscale, float xcenter) {
    const int semi = semi_of(c.blend);
    if (c.kind == 1) {
        // The variant can differ between textured commands, so the program is selected each time;
        // the vertex array and buffer are bound only when the kind changes.
        const GlTexturedUniforms *u = tex_use_program(c.variant);
        p_glUniform1f(u->xoff, xoff);
        p_glUniform1f(u->xscale, xscale);
        p_glUniform1f(u->xcenter, xcenter);
        tex_bind_sources(c.vram_tex, c.palette_tex, c.hd_tex);
        p_glUniform1i(u->vram, 0);
        p_glUniform1i(u->palette, 1);
        p_glUniform1i(u->hd_texture, 2);
        p_glUniform1i(u->maskset, c.mask_set);
        if (last_kind != 1) {
            p_glBindVertexArray(s_tex_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        }
        // Each command replaces the whole buffer, so its draw starts at vertex 0.
        p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(c.vcount) * sizeof(TexturedVertex), v,
                       GL_STREAM_DRAW);
        depth_apply_ex(c.depth, u->zbias);
        tex_draw_passes_ex(c.vcount, semi, c.mask_set, c.mask_check, 1, c.b3d);
        depth_restore_ex(c.depth, u->zbias, u->semipass, c.vcount);
    } else {
        // A textured command in between changes the program but also sets last_kind to 1, so the
        // geometry program is selected again here.
        if (last_kind != 2) {
            p_glUseProgram(s_geo_prog);
            p_glBindVertexArray(s_geo_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        }
        p_glUniform1f(s_geo_u.xoff, xoff);
        p_glUniform1f(s_geo_u.xscale, xscale);
        p_glUniform1f(s_geo_u.xcenter, xcenter);
        gl_blend_for_semi(semi);
        glEnable(GL_STENCIL_TEST);
        // The mask settings come from the command, since the current ones may have changed after
        // it was queued.
        gl_mask_stencil(c.mask_set, c.mask_check);
        p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(c.vcount) * sizeof(GeoVertex), v, GL_STREAM_DRAW);
        depth_apply_ex(c.depth, s_geo_u.zbias);
        glDrawArrays(GL_TRIANGLES, 0, c.vcount);
        if (s_bcls_on && c.depth != 2 && !s_fg_drawing)
            geo_bloom_passes(GL_TRIANGLES, 0, c.vcount, semi, c.b3d, c.mask_set, c.mask_check);
        depth_restore_ex(c.depth, s_geo_u.zbias, -1, c.vcount);
    }
    last_kind = c.kind;
}

// Replays one command into a tile when its drawing area overlaps the tile's columns and has
// rows inside VRAM; the tile is bound for the first command drawn into it.
void replay_into_tile(const HiwTile &tile, const HiwCmd &c, const float *v, bool &bound, int &last_kind) {
    const int S = s_out_scale;
    // The area's right column is inclusive, the tile's is not. For a tile of columns 320 to 640
    // and an area from 300 to 400, h is 320 and m is 401; at scale 2 the scissor starts at 0 and
    // is 162 wide.
    const int h = std::max(tile.x0, c.area_x1), m = std::min(c.area_x2 + 1, tile.x1);
    const int y1 = std::max(c.area_y1, 0), y2 = std::min(c.area_y2, 511);
    if (h >= m || y2 < y1) return;
    // Binding waits for the first command that reaches the tile, so an untouched tile costs no
    // state changes.
    if (!bound) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, tile.fbo);
        glViewport(0, 0, (tile.x1 - tile.x0) * S, 512 * S);
        glEnable(GL_SCISSOR_TEST);
        // A tile starting at column 320 gets an offset of -320, which puts that column at 0, and
        // half the tile's width in place of the usual 512.
        place_all(s_shift_hi, static_cast<float>(-tile.x0), static_cast<float>(tile.x1 - tile.x0) * 0.5f, 1.0f, 0.0f);
        p_glActiveTexture(GL_TEXTURE0);
        bound = true;
    }
    glScissor(S * (h - tile.x0), S * y1, S * (m - h), S * (y2 - y1 + 1));
    replay(c, v, last_kind, static_cast<float>(-tile.x0), 1.0f, 0.0f);
}

// What every replay leaves behind: the programs placed for the full-VRAM surface again, the
// neutral draw state, and outside window mode that surface bound for the next batch.
void end_replay() {
    place_all(s_shift_hr, 0.0f, 512.0f, 1.0f, 0.0f);
    gl_draw_state_neutral();
    if (!s_hiw) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
}

// -1 means the variable has not been read yet.
int s_wide_queue_env = -1;

}  // namespace

extern "C" {

int gl_wide_queue_on(void) {
    if (s_wide_queue_env < 0) {
        const char *v = platform_env_get("PSX_GL_WIDE_QUEUE");
        // On unless the value begins with 0; an unset or empty variable counts as on.
        s_wide_queue_env = !(v && v[0] == '0');
    }
    return s_wide_queue_env;
}

void gl_wide_queue_forget_env(void) { s_wide_queue_env = -1; }

int hiw_queue_length(void) { return s_hq_n; }

// Zeroed first, so wide_target 0 marks a draw without a wide pass. The drawing area is copied now
// because it can change before the replay. Textures, blending, mask_set, depth, variant and b3d
// are left for the caller to fill.
HiwCmd hiw_command(int kind, int count) {
    HiwCmd c{};
    c.kind = static_cast<u8>(kind);
    c.vcount = count;
    c.mask_check = static_cast<u8>(s_mask_check);
    c.area_x1 = s_area_x1;
    c.area_y1 = s_area_y1;
    c.area_x2 = s_area_x2;
    c.area_y2 = s_area_y2;
    c.wide_xscale = 1.0f;
    return c;
}

HiwCmd *hiw_enqueue(int kind, const float *v, int count, int stride) {
    if (count <= 0) return nullptr;
    // Both arrays grow before either count changes, so running out of memory leaves the commands
    // already queued intact.
    try {
        if (static_cast<size_t>(s_hq_n) >= s_hq.size()) s_hq.resize(s_hq.empty() ? 256 : s_hq.size() * 2);
        const u64 need = s_hq_vn + static_cast<u64>(count) * static_cast<u64>(stride);
        if (need > s_hq_v.size()) {
            // Room doubles until the draw fits: 3000 vertices of 27 floats need 81000, so 65536
            // becomes 131072.
            size_t cap = s_hq_v.empty() ? 65536 : s_hq_v.size();
            while (cap < need) cap *= 2;
            s_hq_v.resize(cap);
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    HiwCmd &c = s_hq[static_cast<size_t>(s_hq_n++)];
    c = hiw_command(kind, count);
    // An offset in floats, not a pointer, so it stays right when the store moves as it grows.
    c.voff = s_hq_vn;
    std::memcpy(s_hq_v.data() + s_hq_vn, v, static_cast<size_t>(count) * stride * sizeof(float));
    s_hq_vn += static_cast<u64>(count) * static_cast<u64>(stride);
    // Valid only until the next enqueue, which may move the commands.
    return &c;
}

void hiw_wide_set(HiwCmd *c, int stretch_kind) {
    using namespace glw;
    c->wide_target = g_wide_cur;
    // Turns a native column into a wide one: with a margin of 53, no shift and a base of 320, the
    // offset is -267 and column 320 lands on 53.
    c->wide_xoff = g_wide_off + view_shift - g_wide_cur_base;
    const int canon = g_wide_w - 2 * g_wide_off;
    c->wide_xscale = 1.0f;
    c->wide_xcenter = 0.0f;
    if (g_wide_w > 0 && g_ws_bd_stretch_on && stretch_kind != 0 && canon > 0) {
        // With no percentage set, the factor is the full width over the width without margins: 426
        // over 320 gives about 1.33. A percentage of 125 gives 1.25.
        float f = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                          : static_cast<float>(g_wide_w) / static_cast<float>(canon);
        // Kind 2 stores its factor negated, from its own percentage when that is set.
        if (stretch_kind == 2) f = -(g_ws_tex_edge_pct > 0 ? static_cast<float>(g_ws_tex_edge_pct) / 100.0f : f);
        c->wide_xscale = f;
        c->wide_xcenter = static_cast<float>(canon) * 0.5f + static_cast<float>(g_wide_cur_base);
        if (f != 1.0f) ++s_bdg_applied;
    }
    int y1, y2;
    if (s_hiw) {
        c->wide_sx = 0;
        c->wide_sw = g_wide_w;
        y1 = std::max(c->area_y1, 0);
        y2 = std::min(c->area_y2, 511);
    } else {
        c->wide_sx = view_pad_left;
        c->wide_sw = g_wide_w - view_pad_left - view_pad_right;
        y1 = std::max(s_area_y1, 0);
        y2 = std::min(s_area_y2, 511);
        // An open pass narrows the rows further: y 100 with height 50 allows rows 100 to 149.
        if (s_pass_active & 1) {
            y1 = std::max(y1, static_cast<int>(s_pass_y));
            y2 = std::min(y2, static_cast<int>(s_pass_y + s_pass_h - 1));
        }
    }
    c->wide_sy = y1;
    // An empty row range gives height 0, because OpenGL rejects a negative scissor size.
    c->wide_sh = std::max(y2 - y1 + 1, 0);
}

void hiw_flush_queue(void) {
    if (s_hq_n == 0) return;
    if (s_hiw && s_hiw_n > 0) {
        // Going tile by tile binds each framebuffer at most once and keeps the draw order within
        // it, which blending and mask tests depend on.
        for (int t = 0; t < s_hiw_n; ++t) {
            bool bound = false;
            int last_kind = 0;
            for (int i = 0; i < s_hq_n; ++i) {
                const HiwCmd &c = s_hq[static_cast<size_t>(i)];
                replay_into_tile(s_hiw_t[t], c, s_hq_v.data() + c.voff, bound, last_kind);
            }
        }
    }
    // Runs outside window mode too, since the tail also empties the queue.
    hiw_flush_tail();
}

// Neither reads nor changes the queue, so earlier commands must be flushed first to keep the
// order. v points at the command's first vertex; voff is not used.
void hiw_draw_into_tiles(const HiwCmd *c, const float *v) {
    if (!c || c->vcount <= 0 || !s_hiw || s_hiw_n <= 0) return;
    for (int t = 0; t < s_hiw_n; ++t) {
        bool bound = false;
        int last_kind = 0;
        replay_into_tile(s_hiw_t[t], *c, v, bound, last_kind);
    }
    end_replay();
}

void hiw_flush_tail(void) {
    using namespace glw;
    const int S = s_out_scale;
    GLuint bound = 0;
    int last_kind = 0;
    for (int i = 0; i < s_hq_n; ++i) {
        const HiwCmd &c = s_hq[static_cast<size_t>(i)];
        if (!c.wide_target) continue;
        // Consecutive commands for one target share its setup. last_kind returns to 0 because
        // place_all has changed the current program.
        if (c.wide_target != bound) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, c.wide_target);
            glViewport(0, 0, S * g_wide_w, 512 * S);
            glEnable(GL_SCISSOR_TEST);
            place_all(s_shift_hi, 0.0f, static_cast<float>(g_wide_w) * 0.5f, 1.0f, 0.0f);
            last_kind = 0;
            bound = c.wide_target;
        }
        glScissor(S * c.wide_sx, S * c.wide_sy, S * std::max(c.wide_sw, 0), S * c.wide_sh);
        replay(c, s_hq_v.data() + c.voff, last_kind, static_cast<float>(c.wide_xoff), c.wide_xscale, c.wide_xcenter);
    }
    end_replay();
    // The storage is kept for the next batches; only the counts go back to zero.
    s_hq_n = 0;
    s_hq_vn = 0;
}

void hiw_release_queue(void) {
    // Swapping with an empty vector gives the memory back, which clear need not do. Commands not
    // yet replayed are dropped.
    std::vector<HiwCmd>().swap(s_hq);
    std::vector<float>().swap(s_hq_v);
    s_hq_n = 0;
    s_hq_vn = 0;
}
}
