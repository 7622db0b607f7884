// The flat (untextured) and textured batches. Primitives collect in a batch and are drawn
// ("flushed") only when the next one needs other GL state, when the batch is full, or before
// anything reads, copies, uploads, presents or changes the state they depend on.
#pragma once
#include "util/types.h"
#include "gl/programs/gl_programs.h"

extern "C" {

enum : s32 {
    GL_BATCH_MAX = 8190,           // vertices in either batch
    GL_FLAT_ARRAY = 10920,         // the flat array: the batch plus appended line records
    GL_BATCH_SITE_SLOTS = 128,
    GL_FLAT_LINES = 1365,          // line records of one flat batch in window mode
};

// Flat batch.
extern GeoVertex s_fb[GL_FLAT_ARRAY];
extern s32 s_fb_n;
extern u8 s_fb_mode;   // 0 triangles, 1 lines
extern s32 s_fb_semi;  // PS1 mode, -1 opaque
extern s32 s_fb_mask, s_fb_gate, s_fb_depth, s_fb_b3d;

// Textured batch and its key.
extern TexturedVertex s_tb[GL_BATCH_MAX];
extern s32 s_tb_n;
extern s32 s_tb_semi, s_tb_mask, s_tb_depth, s_tb_gate, s_tb_b3d, s_tb_filter;
extern u8 s_tb_twin[4];
extern u32 s_tb_bank_tex, s_tb_hd_tex;
extern s32 s_tb_bank_live_clut;

// Statistics: textured flushes that drew something and the reasons the batch was broken.
extern u64 s_batch_total;
extern u64 s_batch_reason[8];
enum : int {
    TB_REASON_SOURCE = 0,
    TB_REASON_KEY = 1,
    TB_REASON_MASK = 2,
    TB_REASON_FILTER = 3,
    TB_REASON_GATE = 4,
    TB_REASON_WINDOW = 5,
    TB_REASON_FULL = 6,
    TB_REASON_DEPTH = 7,
};

// Bloom-class passes wanted (stencil bit 1 as the bloom source); off until post effects ask.
extern s32 s_bcls_on;

// One untextured primitive: kind 4 triangles (count 3) or 1 lines (count 2), native positions,
// PS1 15-bit colours per vertex, semi mode 0-3 or -1 for opaque.
void gpu_geometry(int kind, const int *xs, const int *ys, const u16 *colours, int count, int semi);
// Draws and empties the pending batch; nothing on an empty batch.
void flush_flat_batch_impl(void);
void flush_tex_batch_impl(void);
// Window mode: for each line of the flat batch, where its six-vertex quad stands in the
// batch; the 1x surface draws the lines as GL lines in place of their quads.
extern s32 s_fbl_at[GL_FLAT_LINES];
extern s32 s_fbl_n;
// Draws n batch vertices with the lines' quads replaced by the lines (their endpoints follow
// the n vertices, two a line), keeping the drawing order.
void flat_batch_draw_hr_lines(int n, int lines);
// Flushes the flat batch only when it holds lines.
void flush_line_batch(void);
// Counts a flush site (table 0 textured, else flat) when that batch is non-empty; callers
// note the site immediately before they flush.
void batch_site_note(int table, s32 key);
// Copies up to max non-empty site slots of a table; answers how many.
int gl_renderer_batch_sites(int table, s32 *keys, u64 *counts, int max);
// Nine counters: textured flushes, then the eight break reasons.
void gl_renderer_batch_diag(u64 *record);
// Bloom-class passes over the bound geometry, ending in bcls_end_geo: the class is cleared under
// opaque geometry that is not 3D-classed and marked under 3D or additive geometry. One rule for
// every surface the geometry reaches (the 1x or high-resolution surface, the window tiles, the
// native-wide surfaces, drawn at once or replayed from the queue), as the textured passes keep it
// too: otherwise the glow of a frame would depend on the window mode and the wide queue.
void geo_bloom_passes(GLenum prim, int first, int count, int semi, int b3d, int mask_set, int mask_check);
// Back from a bloom-class pass to normal geometry drawing.
void bcls_end_geo(int semi, int mask_set, int mask_check);
// Clears a native rectangle of the bound target to (r, g, b, 0), stencil 0, and marks it.
void fill_segment(int x, int y, int w, int h, float r, float g, float b);

// Textured batching policies: out[0] the batch key, out[1] 1 when the primitive must not
// merge with the pending batch.
void gl_batch_policy_lle(int semi, int mask_check, int bank_batchable, s32 out[2]);
void gl_batch_policy_hle(int semi, int mask_check, int bank_batchable, s32 out[2]);
void gl_batch_classify(int semi, int mask_check, int bank_batchable, s32 out[2]);
const char *gl_batch_policy_name(void);

// GL state shared by the flushes: PS1 blending for a semi mode (-1 opaque) and the mask-bit
// stencil rule for the colour pass, and the neutral state every flush leaves behind.
void gl_blend_for_semi(int semi);
void gl_mask_stencil(int mask_set, int mask_check);
void gl_draw_state_neutral(void);
// Counts the vertices a flush drew; once a run of them since the last hand-over reaches
// GL_SUBMIT_VERTICES (a full batch), hands the queued GL work to the driver (glFlush). A
// software driver bins everything drawn until then in memory and draws none of it: its
// rasteriser threads stayed idle while the next batches were built, and without presents
// (headless runs, skipped presents) the binned work grew without bound.
enum : s32 { GL_SUBMIT_VERTICES = GL_BATCH_MAX };
void gl_submit_note(int vertices);
// The swap or a readback handed everything over: the count starts again.
void gl_submit_reset(void);
// The blend constant of modes 0 (0.5) and 3 (0.25), or 128/255 and 64/255 when accurate.
float gl_blend_constant(int mode);
}

// Flush-site keys, one per call site.
enum : s32 {
    GL_SITE_UPLOAD_FLUSH = 0x0601,
    GL_SITE_ENSURE_CPU = 0x0602,
    GL_SITE_PACK_SAMPLING = 0x0603,
    GL_SITE_DEPTH24_LEAVE = 0x0604,
    GL_SITE_HD_AUTHORITY = 0x0605,
    GL_SITE_FLUSH_UPLOADS = 0x0606,
    GL_SITE_GEO_TEX_ORDER = 0x0201,
    GL_SITE_GEO_LINE_KEY = 0x0202,
    GL_SITE_GEO_LINE_FULL = 0x0203,
    GL_SITE_GEO_TRI_KEY = 0x0204,
    GL_SITE_GEO_TRI_FULL = 0x0205,
    GL_SITE_GEO_QUAD_KEY = 0x0206,
    GL_SITE_GEO_QUAD_FULL = 0x0207,
    GL_SITE_GEO_LINE_NOW = 0x0208,
    GL_SITE_LINE_BATCH = 0x0209,
    GL_SITE_TEX_FLAT_ORDER = 0x0301,
    GL_SITE_TEX_BREAK = 0x0302,
    GL_SITE_TEX_FULL = 0x0303,
    GL_SITE_TEX_UNBATCHABLE = 0x0304,
    GL_SITE_TEX_HD_EVICT = 0x0305,
    GL_SITE_TEX_SETTING = 0x0306,
    GL_SITE_MASK_BITS = 0x0401,
    GL_SITE_FILL = 0x0402,
    GL_SITE_COPY = 0x0403,
    GL_SITE_FLAT_RECT = 0x0404,
    GL_SITE_DRAW_AREA = 0x0405,
    GL_SITE_DRAW_OFFSET = 0x0406,
    GL_SITE_WIDE = 0x0407,
    GL_SITE_INIT = 0x0408,
    GL_SITE_PRESENT_VRAM_FLAT = 10049,
    GL_SITE_PRESENT_VRAM_TEX = 10050,
    GL_SITE_PRESENT_WIDE_FLAT = 10253,
    GL_SITE_PRESENT_WIDE_TEX = 10254,
    GL_SITE_READ_DISPLAY = 0x0702,
    GL_SITE_RTH_START = 0x0801,
    GL_SITE_FG_CAPTURE = 0x0802,
    GL_SITE_DYNRES = 0x0803,
    GL_SITE_PASS_BEGIN = 0x0901,
    GL_SITE_PASS_RESTORE = 0x0902,
    GL_SITE_PASS_END = 0x0903,
    GL_SITE_PASS_JOURNAL = 0x0904,
    GL_SITE_STEREO_END = 0x0905,
    GL_SITE_LOCAL_VIEW_END = 0x0906,
};
