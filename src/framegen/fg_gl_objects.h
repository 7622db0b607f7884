// The GL object helpers frame generation shares with the OpenGL renderer.
#pragma once
#include "gl/context/gl_api.h"

extern "C" {
// A 2D texture with nearest filtering and clamp-to-edge wrapping, level 0 allocated without
// data; left bound to the active unit.
GLuint make_tex(GLenum internal_format, int width, int height, GLenum format, GLenum type);
// A framebuffer with texture as colour attachment 0 and, when renderbuffer is not 0, that as
// depth-stencil attachment; unbound afterwards. 1 when complete; otherwise prints the status
// and answers 0, with the framebuffer name still written to *framebuffer.
int make_fbo(GLuint *framebuffer, GLuint texture, GLuint renderbuffer);
}
