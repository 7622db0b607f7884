// Post effects over the presented picture.
#pragma once
#include "core/util/types.h"
#include "gl/context/gl_api.h"

extern "C" {
extern float s_bloom;
extern s32 s_post_aa;
// 1 when any chain is switched on (bloom, a user preset or post anti-aliasing).
int postfx_wanted(void);
// Runs the active chains over the picture rectangle of the window (GL origin bottom left).
int postfx_present(int mask_from_surfaces, int full_run, int x, int y, int width, int height);
// The surface and rectangle a present showed (sizes in native units), for the bloom mask.
void postfx_note_source(GLuint framebuffer, GLuint texture, float tex_w, float tex_h, int x, int y, int width,
                        int height);
void postfx_note_center(GLuint framebuffer, GLuint texture, float tex_w, float tex_h, int x, int y, int width,
                        int height, int offset, int wide_width);
}
