// Post effects over the presented picture: the chains of the four slots (bloom, the player's
// preset, FXAA, high-quality FXAA) run in slot order over the picture rectangle of the
// window, each reading the window as the slots before it left it. Bloom glows only where the
// drawing code marked the bloom class (3D and additive primitives) in the stencil of the
// surface the present showed.
#pragma once
#include "util/types.h"
#include "gl/context/gl_api.h"

extern "C" {
extern float s_bloom;      // 0..2; 0 off
extern float s_bloom_thr;  // brightness threshold
extern s32 s_post_aa;      // 0 off, 1 FXAA, 2 high-quality FXAA
extern u64 s_bloom_passes, s_paa_passes, s_pfx_reused, s_pfx_builds;

struct BloomDebugStats {
    float strength;
    float threshold;
    u64 runs;
    u64 timed_runs;
    double mean_us;
    u64 timed_generated_runs;
    double generated_mean_us;
    u64 reused;
};

// 1 when any chain is switched on (bloom, a player's preset or post anti-aliasing).
int postfx_wanted(void);
// Runs the active chains over the picture rectangle (window pixels, GL origin bottom left).
// mask_from_surfaces: build the bloom mask from the noted surfaces; full_run 0 for generated
// frames (glow passes reused, FXAA skipped).
int postfx_present(int mask_from_surfaces, int full_run, int x, int y, int width, int height);
// The surface and rectangle a present showed (sizes in native units), for the bloom mask.
void postfx_note_source(GLuint framebuffer, GLuint texture, float tex_w, float tex_h, int x, int y, int width,
                        int height);
void postfx_note_center(GLuint framebuffer, GLuint texture, float tex_w, float tex_h, int x, int y, int width,
                        int height, int offset, int wide_width);
// Deletes a slot's programs, textures and framebuffers (with a context) and zeroes them.
void postfx_slot_release(int slot);
// Forgets every post-effect object and empties the slots (renderer shutdown).
void postfx_forget_objects(void);

void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom(void);
int gl_renderer_bloom_debug(float strength, float threshold, int time_request, BloomDebugStats *out);
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa(void);
u64 gl_renderer_post_aa_passes(void);
double gl_renderer_post_aa_gpu_us(void);
}
