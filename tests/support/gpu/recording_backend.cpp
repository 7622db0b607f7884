/*
 * Turns renderer calls into text that tests can compare. The slot functions and the HD texture
 * doubles append to one log, g_log, so the order between drawing and HD notices can be checked as
 * well. A test offers a table from recording_backend as the OpenGL or Vulkan renderer, the getters
 * at the end hand it out, and texts or calls_named read the log back. Nothing is drawn: besides
 * the log, only the VRAM pointer and draw area given to the slots are kept, to answer the read
 * slots.
 */
#include "gpu/recording_backend.h"

#include <cstdio>

#include "content/gpu_hd_textures.h"
#include "framegen/vk_backend.h"
#include "gl/gl_backend.h"

namespace qmgpu {

std::vector<Call> g_log;
FakeHd g_hd;

namespace {

// The offered tables are borrowed, not copied, and stay null until a test offers one.
const GpuRendererBackend *s_gl = nullptr;
const GpuRendererBackend *s_vk = nullptr;
// Image bound by the init slot; it belongs to the caller and must outlive later vram_read calls.
u16 *s_vram = nullptr;
// Left, top, right and bottom, both ends inclusive; the start value covers the full 1024 by 512
// VRAM.
int s_area[4] = {0, 0, 1023, 511};

// Floats print in their shortest form (0.5, not 0.500000).
std::string arg_text(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}
// Takes the integer arguments; a float matches the overload above exactly and so never comes here,
// where it would print with six decimals.
template <typename T>
std::string arg_text(T v) {
    return std::to_string(v);
}

// Builds the text by folding over the arguments, with a comma before each one but the first:
// log("vram_write", 3, 4, 5) gives "vram_write(3,4,5)" and log("init") gives "init()". The
// parentheses are always written, and texts and calls_named rely on them to find where a name
// ends.
template <typename... A>
void log(const char *name, A... args) {
    std::string t = name;
    t += '(';
    // Unused when the argument pack is empty, which would otherwise draw a warning.
    [[maybe_unused]] bool first = true;
    ((t += (first ? "" : ","), t += arg_text(args), first = false), ...);
    t += ')';
    g_log.push_back({t, {}});
}

// Copies the pixels, since the caller's buffer may be gone when the test looks at the log. A null
// pointer or an empty size gives an empty vector.
std::vector<u16> block(const u16 *p, int w, int h) {
    if (!p || w <= 0 || h <= 0) return {};
    // Widened before the multiplication, so the product is not computed in int.
    return std::vector<u16>(p, p + static_cast<size_t>(w) * h);
}

void r_init(u16 *vram) {
    s_vram = vram;
    // A new init also forgets any draw area set earlier.
    s_area[0] = 0, s_area[1] = 0, s_area[2] = 1023, s_area[3] = 511;
    log("init");
}
void r_set_scale(int s) { log("set_scale", s); }
// The scale and filter getters answer constants and stay out of the log.
int r_scale() { return 1; }
int r_set_texture_filter(int m) {
    log("set_texture_filter", m);
    // Echoes the mode as the one now in force, though r_texture_filter goes on answering 0.
    return m;
}
int r_texture_filter() { return 0; }
void r_set_semi(int e, int m) { log("set_semi_transparency", e, m); }
void r_set_mask(int s, int c) { log("set_mask_bits", s, c); }
void r_set_tw(u32 w) { log("set_texture_window", w); }
void r_set_mod(int r, int g, int b, int raw) { log("set_color_modulation", r, g, b, raw); }
void r_set_precise(int v, int a, int b, int c, int d, int e, int f) { log("set_precise_triangle", v, a, b, c, d, e, f); }
void r_set_persp(int v, float a, float b, float c) { log("set_perspective_triangle", v, a, b, c); }
void r_set_dither(int on) { log("set_dither", on); }
void r_fill(int x, int y, int w, int h, u16 c) { log("fill_rect", x, y, w, h, c); }
void r_copy(int sx, int sy, int dx, int dy, int w, int h) { log("copy_rect", sx, sy, dx, dy, w, h); }
void r_flat_tri(int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
    log("draw_flat_triangle", x0, y0, x1, y1, x2, y2, c);
}
void r_gouraud_tri(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    log("draw_gouraud_triangle", x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void r_tex_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
               int cx, int cy, int tp) {
    log("draw_textured_triangle", x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
void r_shaded_tex_tri(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1, int x2,
                      int y2, int u2, int v2, u32 c2, int cx, int cy, int tp, int raw) {
    log("draw_shaded_textured_triangle", x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp,
        raw);
}
void r_flat_rect(int x, int y, int w, int h, u16 c) { log("draw_flat_rect", x, y, w, h, c); }
void r_tex_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int tp) {
    log("draw_textured_rect", x, y, w, h, u, v, cx, cy, tp);
}
void r_tex_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy, int tp) {
    log("draw_textured_rect_scaled", x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
void r_line(int x0, int y0, int x1, int y1, u16 c) { log("draw_line", x0, y0, x1, y1, c); }
void r_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    log("draw_shaded_line", x0, y0, c0, x1, y1, c1);
}
// The render slots leave the destination buffer untouched and out of the log, as a pointer would
// differ from run to run; they return 0.
int r_render(u32 *, int, int x, int y, int w, int h) {
    log("render_display", x, y, w, h);
    return 0;
}
int r_render_hires(u32 *, int, int x, int y, int w, int h) {
    log("render_display_hires", x, y, w, h);
    return 0;
}
void r_vram_write(int x, int y, u16 p) { log("vram_write", x, y, p); }
u16 r_vram_read(int x, int y) {
    log("vram_read", x, y);
    // Coordinates wrap at the VRAM edges, so (1025, 512) reads the pixel at (1, 0). Before any
    // init the answer is 0.
    return s_vram ? s_vram[(y & 511) * 1024 + (x & 1023)] : 0;
}
void r_transfer_in(int x, int y, int w, int h, const u16 *p) {
    log("vram_transfer_in", x, y, w, h);
    // Relies on log having just appended this call's entry; nothing may be logged between the two
    // lines.
    g_log.back().pixels = block(p, w, h);
}
// Only the rectangle is logged; the destination buffer is not filled.
void r_transfer_out(int x, int y, int w, int h, u16 *) { log("vram_transfer_out", x, y, w, h); }
void r_set_area(int x1, int y1, int x2, int y2) {
    s_area[0] = x1, s_area[1] = y1, s_area[2] = x2, s_area[3] = y2;
    log("set_draw_area", x1, y1, x2, y2);
}
// Answers the area last set, or the full VRAM after init, so callers that save and restore the
// area get their own values back.
void r_get_area(int *x1, int *y1, int *x2, int *y2) {
    *x1 = s_area[0], *y1 = s_area[1], *x2 = s_area[2], *y2 = s_area[3];
    log("get_draw_area");
}
void r_set_offset(int x, int y) { log("set_draw_offset", x, y); }
void r_wide_configure(int w, int o) { log("wide_configure", w, o); }
void r_wide_view(int e, int s, int l, int r) { log("wide_set_view", e, s, l, r); }
u16 *r_wide_target(int b) {
    log("wide_set_target", b);
    return nullptr;
}
void r_wide_disable() { log("wide_disable_target"); }
void r_wide_clear(int b, int y, int h, u16 c) { log("wide_clear", b, y, h, c); }
void r_wide_margins(int b, int y, int h, u16 c, int s) { log("wide_clear_margins", b, y, h, c, s); }
int r_wide_render(u32 *, int, int b, int y, int h) {
    log("render_wide_display", b, y, h);
    return 0;
}
// The two int outputs are not written.
int r_wide_dump(u32 *, int, int *, int *, int b) {
    log("wide_dump_full", b);
    return 0;
}
void r_depth(int v, float a, float b, float c) { log("set_depth_triangle", v, a, b, c); }
void r_hd_note(int op, int a, int b, int c, int d, int e, int f) { log("hd_texture_note", op, a, b, c, d, e, f); }
void r_upload_open(int open) { log("vram_upload_open", open); }

// Filled by position, so the entries must follow the field order of GpuRendererBackend exactly;
// two slots with the same signature could be swapped without a compile error.
constexpr GpuRendererBackend kFull = {
    "recording",       r_init,           r_set_scale,       r_scale,           r_set_texture_filter,
    r_texture_filter,  r_set_semi,       r_set_mask,        r_set_tw,          r_set_mod,
    r_set_precise,     r_set_persp,      r_set_dither,      r_fill,            r_copy,
    r_flat_tri,        r_gouraud_tri,    r_tex_tri,         r_shaded_tex_tri,  r_flat_rect,
    r_tex_rect,        r_tex_rect_scaled, r_line,           r_shaded_line,     r_render,
    r_render_hires,    r_vram_write,     r_vram_read,       r_transfer_in,     r_transfer_out,
    r_set_area,        r_get_area,       r_set_offset,      r_wide_configure,  r_wide_view,
    r_wide_target,     r_wide_disable,   r_wide_clear,      r_wide_margins,    r_wide_render,
    r_wide_dump,       r_depth,          r_hd_note,         r_upload_open,
};

// Copies the full table and nulls the optional slots not asked for, so a test can see how callers
// cope with a backend that lacks them.
GpuRendererBackend make(bool hd_note, bool upload_open) {
    GpuRendererBackend t = kFull;
    if (!hd_note) t.hd_texture_note = nullptr;
    if (!upload_open) t.vram_upload_open = nullptr;
    return t;
}
// Indexed by hd_note * 2 + upload_open; the order must match the sum in recording_backend. Asking
// for hd_note alone gives index 2, make(true, false).
const GpuRendererBackend kTables[4] = {make(false, false), make(false, true), make(true, false), make(true, true)};

}  // namespace

// The tables are static, so the pointer stays valid and equal requests return the same address.
const GpuRendererBackend *recording_backend(bool hd_note, bool upload_open) {
    return &kTables[(hd_note ? 2 : 0) + (upload_open ? 1 : 0)];
}

void offer_opengl(const GpuRendererBackend *table) { s_gl = table; }
void offer_vulkan(const GpuRendererBackend *table) { s_vk = table; }

// The bound VRAM image and the draw area are not touched here; the init slot sets them.
void reset() {
    g_log.clear();
    g_hd = FakeHd{};
    s_gl = nullptr;
    s_vk = nullptr;
}

std::vector<std::string> texts(const std::vector<std::string> &skip) {
    std::vector<std::string> out;
    for (const Call &c : g_log) {
        // The name is the text before the first parenthesis and must equal a skip entry in full,
        // so skipping "draw_textured_rect" keeps "draw_textured_rect_scaled".
        const std::string name = c.text.substr(0, c.text.find('('));
        bool skipped = false;
        for (const std::string &s : skip) skipped = skipped || s == name;
        if (!skipped) out.push_back(c.text);
    }
    return out;
}

// Returns copies, pixels included, which stay valid after reset(). Matching includes the opening
// parenthesis, so "render_display" does not also pick up "render_display_hires".
std::vector<Call> calls_named(const std::string &name) {
    std::vector<Call> out;
    for (const Call &c : g_log)
        if (c.text.compare(0, name.size() + 1, name + "(") == 0) out.push_back(c);
    return out;
}

}  // namespace qmgpu

// ---- the doubles ----

extern "C" {

// Null until offered, which callers see as a renderer that is not available.
const GpuRendererBackend *gl_backend_get(void) { return qmgpu::s_gl; }
const GpuRendererBackend *vk_backend_get(void) { return qmgpu::s_vk; }

int gpu_hd_textures_active(void) { return qmgpu::g_hd.active; }
int gpu_hd_textures_dump_enabled(void) { return qmgpu::g_hd.dump; }
// The image pointer is left out of the text, since its value is not repeatable.
void gpu_hd_textures_set_vram(const u16 *) { qmgpu::log("hd_set_vram"); }
void gpu_hd_textures_invalidate(int x, int y, int w, int h) { qmgpu::log("hd_invalidate", x, y, w, h); }
void gpu_hd_textures_begin_upload(int x, int y, int w, int h) { qmgpu::log("hd_begin_upload", x, y, w, h); }
void gpu_hd_textures_track_upload(int x, int y, int w, int h) { qmgpu::log("hd_track_upload", x, y, w, h); }
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    qmgpu::log("hd_begin_copy", sx, sy, dx, dy, w, h);
}
void gpu_hd_textures_end_copy(void) { qmgpu::log("hd_end_copy"); }
// Reached through the GL renderer and save-state units the debug commands link in; the
// software tests never switch VRAM images or load states.
void gpu_hd_textures_bind_vram(const u16 *) {}
void gpu_hd_textures_restage(void) {}
void gpu_hd_textures_suppress_dumps(int) {}
// The four rect entries are written out one by one, so the text has ten numbers; rect must not be
// null.
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int rect[4], u32 window, int semi) {
    qmgpu::log("hd_observe", texpage, clut_x, clut_y, rect[0], rect[1], rect[2], rect[3], window, semi);
}
}
