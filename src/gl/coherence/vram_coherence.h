// VRAM coherence: the CPU image (the GPU core's 1024 x 512 16-bit VRAM) and the GL side (the
// high-resolution surface and the raw R16UI texture) kept in step. Normally the GL side
// leads: draws record what they touched and the CPU image is packed and read back only
// before something reads it; CPU writes queue as rectangles and upload before the next GL
// operation that could see them. In dual CPU authority and HD native authority the CPU image
// leads and readbacks are skipped; during a 24-bit display large writes over the shown band
// are not uploaded at all.
#pragma once
#include <atomic>

#include "util/types.h"
#include "gl/context/gl_api.h"

extern "C" {

// Rectangle accumulator: inclusive corners and a valid flag. Adding to an invalid one copies
// the rectangle; adding to a valid one grows it to the bounding box.
struct GlRect {
    s32 x0, y0, x1, y1;
    s32 valid;
};

// Events of the coherence ring.
enum : u8 {
    COH_UPLOAD = 1,
    COH_FILL = 2,
    COH_COPY_SRC = 3,
    COH_COPY_DST = 4,
    COH_PRIM = 5,
    COH_PACK = 6,
    COH_READBACK = 7,
    COH_PRESENT = 8,
    COH_TRANSFER_IN = 9,
    COH_FBO_PEEK = 10,
    COH_VRAM_DIFF = 11,
};

struct CohEntry {
    u32 frame;  // low 32 bits of the host frame counter
    u8 kind;
    s16 x0, y0, x1, y1;
};

enum : u32 { COH_RING_SIZE = 65536, UP_RECTS_MAX = 16 };

// The CPU image this side keeps coherent (the GPU core's VRAM unless the render thread runs).
extern u16 *s_vram;

extern s32 s_gpu_dirty;         // the GL side holds pixels the CPU image lacks
extern GlRect s_cpu_dirty;      // what the next readback reads (all VRAM when invalid)
extern GlRect s_pack_dirty;     // high-resolution area not yet packed into the raw texture
extern GlRect s_d24_skip_fb;    // displayed band whose writes were withheld during 24-bit skip
extern GlRect s_stencil_stale;  // drawn area whose scaled stencil may be stale
extern GlRect s_up_rects[UP_RECTS_MAX];
extern s32 s_up_nrects;
extern GLuint s_raw_pbo;        // pixel-unpack buffer of raw uploads (PSX_GL_PBO_UPLOAD)

// Present-dirty map: one word per band of 16 rows, bit n for columns 16n..16n+15.
extern u64 s_present_dirty[32];
extern CohEntry s_coh_ring[COH_RING_SIZE];
extern u64 s_coh_seq;  // entries ever written

// Modes.
extern s32 s_cpu_auth_dual;
extern s32 s_hd_native_authority;
extern u8 s_hd_authority_pending;  // asked for while a CPU-to-VRAM upload was open
extern s32 s_rth_a0_open;          // a CPU-to-VRAM upload is open
extern s32 s_depth24_skip_up;

// Probes and counters.
extern u64 s_probe_skip, s_probe_swap, s_probe_dirty_marks;
extern s32 s_force_present_remaining;
extern u64 s_scene_prims, s_scene_prims_tex;

// Public entries.
void gl_renderer_sync_cpu(void);
void gl_renderer_flush_cpu_uploads(void);
void gl_renderer_restage_vram_after_savestate(void);
int gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_hd_texture_mode(int on);

// Internal operations.
void ensure_cpu(void);
void pack_flush(void);
void flush_cpu_upload(void);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int width, int height);
void rect_add(GlRect *acc, int x0, int y0, int x1, int y1);
// depth: 0 4-bit, 1 8-bit, 2 15-bit; page_x < 0 tests the CLUT alone.
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
void mark_prim_dirty(const int x[3], const int y[3], int count);
void depth24_upload_policy(void);
void depth24_mark_scanout_band(void);

// Everything queued or dirty forgotten, every present tile marked (context creation).
void coherence_reset(void);
// Marks the tiles a rectangle touches (clamped to VRAM) in the present-dirty map.
void present_dirty_mark(int x0, int y0, int x1, int y1);
// Clears the tiles a rectangle touches (clamped to VRAM).
void present_dirty_clear(int x0, int y0, int x1, int y1);
// 1 when any tile of an inclusive rectangle (clamped to VRAM) is marked.
int present_tiles_dirty(int x0, int y0, int x1, int y1);
void coh_note(u8 kind, int x0, int y0, int x1, int y1);
// 1 while a mode in which the CPU image leads is on.
int coherence_cpu_leads(void);
// Notes the flush site, then draws the pending flat and textured batches.
void coherence_flush_batches(s32 site);
// The same with a site of its own for each batch.
void coherence_flush_batches_at(s32 flat_site, s32 tex_site);
}

// Upload work counters, written by whichever thread flushes and read by the host without a
// lock: flushes, rectangles, pixels, conversion, upload and blit ns.
extern std::atomic<u64> s_rt_up_diag[6];
