// The OpenGL side of render passes: whether the renderer can take part, the begin that backs up
// the pass rectangle of the hi-res, raw, native-wide and CPU VRAM images (and opens or continues
// a generation slot), the end that stores a committed picture into the slot at its blend
// position and puts everything back, optional verification, and the VRAM write guard's GL
// journal. Every public entry takes the GL context from the render thread first.
#pragma once
#include "util/types.h"
#include "framegen/passes/render_pass_tx.h"
#include <cstddef>

#include "gl/context/gl_api.h"

extern "C" {

// The GL side's record of the last begin is the transaction's begin record.
typedef PSXRenderPassBeginDiag PassGlBeginDiag;

// ---- public entries ----------------------------------------------------------------------------

// Counter time for planning: the monotonic clock in ns, and its frequency (1e9).
u64 gl_renderer_perf_ticks(void);
u64 gl_renderer_perf_frequency(void);
// 0 available; 1 no context, pipeline not ready, frame interpolation off, suspended, not
// following guest flips or without a source rate; 2 a mode that rules passes out (HD native
// authority, dual CPU authority, forced refusal, the high-resolution window); 6 no captured
// frame yet.
int gl_renderer_pass_unavailable(void);
int gl_renderer_pass_ready(void);
// Forces refusal on (on != 0) or off; answers the new setting.
int gl_renderer_pass_force_refuse(int on);
int gl_renderer_pass_forced_refuse(void);
// Begins a render pass over the rectangle (1x VRAM pixels); 1 when open, else 0 with the
// reason in the begin record.
int gl_renderer_pass_begin(u16 x, u16 y, u16 w, u16 h, int open_generation, u32 period, int reuse);
// Ends the open pass: a committed picture goes into the write slot at alpha_q16; then restore.
// 1 when the picture was stored.
int gl_renderer_pass_end(u32 alpha_q16, int commit);
u64 gl_renderer_pass_leaks(void);
// Verification result of the last restore (1 equal or not checked, 0 a difference).
int gl_renderer_pass_verify_vram(void);
// The record of the last begin; begin_diag names the resource as the reason when a failure
// set no reason of its own.
void gl_renderer_pass_begin_diag(PSXRenderPassBeginDiag *out);
// gl_renderer_pass_journaled, _backups_reused and _image_textures: framegen/pass_diag.h.
int gl_renderer_pass_set_flip_shown(int on);

// Planning and generation presents (defined with the planner).
void gl_renderer_pass_note_cost(u64 ticks);
void gl_renderer_pass_service_presents(void);

// Stereo eyes and local views (defined with the stereo pairs; gl_renderer_stereo_unavailable
// in fg_state.h).
int gl_renderer_stereo_begin(u16 x, u16 y, u16 w, u16 h, int reuse);
int gl_renderer_stereo_end(int eye, int commit);
int gl_renderer_local_view_begin(u16 x, u16 y, u16 w, u16 h);
int gl_renderer_local_view_end(int commit);
int gl_renderer_local_view_unavailable(void);

// Makes this renderer the GL side of render-pass transactions (context creation).
void pass_gl_install(void);
// The surfaces were reallocated at another scale (a dynamic-resolution step): the backup no
// longer equals them and the generations were captured at the old scale, so none is used again.
void pass_gl_scale_changed(void);
// Deletes the pass targets, journal targets and generation textures (context still current
// when there is one) and forgets their names; frees the CPU copies.
void pass_gl_release(void);

// ---- shared with the stereo pairs and local views ----------------------------------------------

// kind 0 render pass, 1 stereo eye, 2 local view.
int transaction_begin(u16 x, u16 y, u16 w, u16 h, int open_generation, u32 period, int reuse, int kind);
// Puts the surfaces, CPU image and bookkeeping back; keep (a committed local view) keeps the
// hi-res colour of the rectangle and shows it.
void transaction_restore_ex(int keep);
// Stores an eye's rectangle in the staging stereo pair.
void pass_stereo_store_rect(int x, int y, int w, int h);

extern u8 s_pass_local;
extern u64 s_pass_leaks;
extern s32 s_pass_force_refuse;
extern u32 s_pass_flip_shown;
extern u64 s_pass_allocs, s_pass_allocs_begin;
extern s32 s_pgen_write;
extern u64 s_pgen_order;
extern u32 s_pgen_alloc_n[3];
extern s32 s_pgen_alloc_w[3], s_pgen_alloc_h[3];
extern PassGlBeginDiag s_pass_begin_diag;

// ---- targets -----------------------------------------------------------------------------------

// Makes (or keeps, when it exists at that size) a colour framebuffer with an optional
// depth-stencil renderbuffer; 1 when complete. The GL errors and status go into the begin record.
int pass_make_color_fbo(GLuint *texture, GLuint *renderbuffer, GLuint *framebuffer, s32 *width_out, s32 *height_out,
                        int w, int h, GLenum internal_format, GLenum format, GLenum type);
// Nearest blit of a w x h region between framebuffers, scissor off, queued window draws replayed.
void pass_blit(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask);
// The native-wide framebuffer whose source x is x, or 0.
GLuint pass_wide_fbo_for(int x);
// Ensures slot has images textures of w x h; 0 with the resource in the begin record.
int pass_gen_reserve(int slot, u32 images, int w, int h);
// Reads a region of a framebuffer's colour (RGBA8, or R16UI when raw) into *out (grown with
// realloc); 0 when the buffer cannot be had.
int pass_verify_read(GLuint framebuffer, int x, int y, int w, int h, int raw, u8 **out, size_t *cap);
// Draws the pending batches and sends the queued CPU uploads (before every pass step); site
// is the caller's flush-site key, noted for each batch it flushes.
void pass_flush_pending(s32 site);
// The slot a new generation is written to (planning's helper).
int render_pass_generation_write(int current, u32 mask, const u64 *sequences, int n);
}
