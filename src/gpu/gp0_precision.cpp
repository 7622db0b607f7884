// Precision inputs of a triangle: precise 16.16 positions and depths, perspective weights
// and frame-generation sources, handed to the renderer front immediately before the draw.
// They apply to that one triangle; a renderer that has no use for them ignores them.
#include <algorithm>
#include <cstdlib>

#include "core/bios/mod_arenas.h"
#include "core/debug_hooks.h"
#include "core/gte/gte_fgsrc.h"
#include "core/gte/gte_precision.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_hooks.h"
#include "gpu/gpu_ws_hooks.h"
#include "gpu/renderer.h"

extern "C" {
u32 s_texture_correction_enabled;
u64 s_native_wide_projection_vertices;
u64 s_texcorr[5];
}

namespace {

constexpr s32 kFixed = 65536;
constexpr s32 kPreciseRange = 4096 * kFixed;

bool native_wide_now() { return ws_mode == 2 && !g_gpu_ws.present_native_43(); }

// The GTE's projection-source table follows frame generation: it is asked for or released only
// as frame generation switches (this is the table's only switch), so a table that could not be
// had (about 48 MiB) is asked for again only when frame generation is switched on anew, not on
// every triangle of the frames that follow.
int s_fg_asked = 0;

void follow_frame_generation(int fg) {
    if (fg == s_fg_asked) return;
    s_fg_asked = fg;
    gte_fg_source_set(fg);
}

bool breaks_size_limit(const s32 xs[3], const s32 ys[3]) {
    const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2]});
    const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2]});
    return x1 - x0 >= 1024 || y1 - y0 >= 512;
}

// Chooses one projection source per vertex among the candidates recorded for its word.
void choose_fg_sources(const u32 words[3], const s32 xs[3], const s32 ys[3]) {
    GteFgSource cand[3][2];
    int n[3];
    for (int k = 0; k < 3; ++k) {
        n[k] = gte_fg_source_lookup(words[k], cand[k]);
        if (n[k] != 1 && n[k] != 2) n[k] = 0;
    }
    static constexpr int kNeighbours[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    const GteFgSource *chosen[3] = {nullptr, nullptr, nullptr};
    for (int k = 0; k < 3; ++k) {
        if (n[k] == 1) {
            chosen[k] = &cand[k][0];
            continue;
        }
        if (n[k] != 2) continue;
        // A neighbour with one candidate sharing a key decides; else the nearer value wins.
        for (int j : kNeighbours[k]) {
            if (n[j] != 1) continue;
            const u32 key = cand[j][0].source;
            if (key == cand[k][0].source || key == cand[k][1].source) {
                chosen[k] = key == cand[k][0].source ? &cand[k][0] : &cand[k][1];
                break;
            }
        }
        if (chosen[k]) continue;
        for (int j : kNeighbours[k]) {
            if (n[j] != 1) continue;
            const auto dist = [](u32 a, u32 b) { return a > b ? a - b : b - a; };
            const u32 ref = static_cast<u32>(cand[j][0].z);
            const u32 d0 = dist(static_cast<u32>(cand[k][0].z), ref);
            const u32 d1 = dist(static_cast<u32>(cand[k][1].z), ref);
            chosen[k] = d1 < d0 ? &cand[k][1] : &cand[k][0];
            break;
        }
    }
    g_gpu_gl.fg_source(chosen, xs, ys);
}

// A vertex whose x the GTE clamped to the screen edge takes the precise x it recorded.
bool recover_clamped_x(u32 address, u32 word, s32 x, s32 y, s32 *px) {
    if (x != 1023 && x != -1024) return false;
    s32 gx = 0, gy = 0;
    u16 gz = 0;
    if (!gte_precision_load_word(address, word, &gx, &gy, &gz) || gz == 0) return false;
    if ((gy >> 16) != y || gx < -kPreciseRange || gx > kPreciseRange) return false;
    if (x == 1023 ? gx < 1024 * kFixed : gx >= -1024 * kFixed) return false;
    *px = gx;
    return true;
}

}  // namespace

extern "C" {

void prepare_precise_triangle(u32 w0, u32 w1, u32 w2, const s32 xs[3], const s32 ys[3]) {
    const u32 index[3] = {w0, w1, w2};
    const u32 words[3] = {gp0_cmd_buf[w0 & 15], gp0_cmd_buf[w1 & 15], gp0_cmd_buf[w2 & 15]};
    s32 dx[3], dy[3];
    for (int k = 0; k < 3; ++k) parse_vertex(static_cast<s32>(words[k]), &dx[k], &dy[k]);

    if (gr_backend() == GPU_RENDERER_OPENGL) {
        g_gpu_gl.note_wide_triangle_recovery(s_native_wide_projection_correction && native_wide_now() &&
                                                breaks_size_limit(dx, dy));
        follow_frame_generation(g_gpu_gl.frame_generation() ? 1 : 0);
        if (gte_fg_source_enabled()) choose_fg_sources(words, xs, ys);
    }

    gr_set_perspective_triangle(0, 0, 0, 0);
    const bool depths_wanted = g_gpu_gl.pgxp_render_wanted() != 0;
    if (depths_wanted) gr_set_depth_triangle(0, 0, 0, 0);

    s32 px[3], py[3];
    u16 z[3] = {0, 0, 0};
    bool precise = false;
    const bool geometry = gte_geometry_correction_enabled() != 0;
    const bool projection = s_native_wide_projection_correction != 0;
    if (geometry || projection) {
        const u32 source = gp0_cmd_source_addr;
        const bool known = source != GP0_SOURCE_UNKNOWN;
        const bool recover = projection && native_wide_now() && g_gpu_ws.nw_configured_offset() > 0 && known;
        PGXPTriangleDetail detail{};
        int found_count = 0;
        for (int k = 0; k < 3; ++k) {
            const u32 address = known ? source + 4 * index[k] : GP0_SOURCE_UNKNOWN;
            px[k] = dx[k] * kFixed;
            py[k] = dy[k] * kFixed;
            int result = 0;
            if (geometry) result = g_gpu_ws.pgxp_get_precise_vertex(address, words[k], dx[k], dy[k], &px[k], &py[k], &z[k]);
            bool found = result != 0;
            if (found) ++found_count;
            if (recover && recover_clamped_x(address, words[k], dx[k], dy[k], &px[k])) {
                ++s_native_wide_projection_vertices;
                found = true;
            }
            precise = precise || found;
            detail.word_index[k] = static_cast<u8>(index[k]);
            detail.result[k] = static_cast<u8>(result);
            detail.ix[k] = static_cast<s16>(dx[k]);
            detail.iy[k] = static_cast<s16>(dy[k]);
            detail.word[k] = words[k];
            detail.z[k] = z[k];
            // The GPU moved the vertex by the draw offset and any widescreen shift.
            px[k] += (xs[k] - dx[k]) * kFixed;
            py[k] += (ys[k] - dy[k]) * kFixed;
            detail.px[k] = px[k];
            detail.py[k] = py[k];
        }
        if (geometry) {
            detail.opcode = static_cast<u8>(gp0_cmd_buf[0] >> 24);
            detail.frame = static_cast<u32>(s_frame_count);
            detail.packet = source;
            g_gpu_ws.pgxp_note_triangle(found_count);
            g_gpu_ws.pgxp_note_triangle_detail(&detail);
        }
    }

    const bool with_depth = depths_wanted && z[0] != 0 && z[1] != 0 && z[2] != 0;
    if (precise || with_depth) {
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
        if (with_depth) gr_set_depth_triangle(1, z[0], z[1], z[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

void prepare_texture_triangle(u32 w0, u32 w1, u32 w2) {
    gr_set_perspective_triangle(0, 0, 0, 0);
    ++s_texcorr[GPU_TEXCORR_ATTEMPTS];
    if (!s_texture_correction_enabled) {
        ++s_texcorr[GPU_TEXCORR_OFF];
        return;
    }
    const u32 source = gp0_cmd_source_addr;
    if (source == GP0_SOURCE_UNKNOWN) {
        ++s_texcorr[GPU_TEXCORR_NO_SOURCE];
        return;
    }
    const u32 index[3] = {w0, w1, w2};
    float q[3];
    for (int k = 0; k < 3; ++k) {
        u16 z = 0;
        const u32 word = gp0_cmd_buf[index[k] & 15];
        if (!gte_precision_load_word(psx_gpu_packet_key(source + 4 * index[k]), word, nullptr, nullptr, &z) ||
            z == 0) {
            ++s_texcorr[GPU_TEXCORR_NO_DEPTH];
            return;
        }
        q[k] = 1.0f / static_cast<float>(z);
    }
    const float r = std::max({q[0], q[1], q[2]});
    if (!(r > 0)) {
        ++s_texcorr[GPU_TEXCORR_NO_DEPTH];
        return;
    }
    ++s_texcorr[GPU_TEXCORR_ARMED];
    gr_set_perspective_triangle(1, q[0] / r, q[1] / r, q[2] / r);
}

void gpu_texture_correction_set(int on) {
    s_texture_correction_enabled = on ? 1 : 0;
    const bool wanted = s_texture_correction_enabled || gte_geometry_correction_enabled() || ws_precise_nclip_cfg ||
                        s_native_wide_projection_correction;
    g_gpu_ws.pgxp_set_enabled(wanted ? 1 : 0);
}
}
