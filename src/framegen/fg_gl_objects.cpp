/*
 * Allocates empty single-level textures and wraps a texture, with an optional depth-stencil
 * renderbuffer, in a framebuffer. Both functions need a current GL context and change its bindings
 * without restoring them.
 */
#include "framegen/fg_gl_objects.h"

#include <cstdio>

#include "gl/renderer/gl_state.h"

extern "C" {
GLuint make_tex(GLenum internal_format, int width, int height, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // One level, said outright: a software rasteriser then fetches its texels without looking
    // up a mipmap level for every pixel.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // The null data pointer leaves the texels undefined, so they must be cleared or drawn before
    // anything samples them.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), width, height, 0, format, type, nullptr);
    return t;
}

int make_fbo(GLuint *framebuffer, GLuint texture, GLuint renderbuffer) {
    p_glGenFramebuffers(1, framebuffer);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (renderbuffer)
        p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    s_last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // Runs on success and failure alike. GL_FRAMEBUFFER covers the read and draw bindings, so
    // whatever the caller had bound to either is lost.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return 1;
    std::printf("quillmere: GL FBO incomplete (0x%X)\n", s_last_fbo_status);
    return 0;
}
}
