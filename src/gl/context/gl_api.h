// The OpenGL entry points the renderer calls. OpenGL 1.1 functions (textures, clears,
// viewport, scissor, stencil, masks, glDrawArrays, glReadPixels, glGetIntegerv, glGetError,
// glFinish) are linked from the system library and called by their own names; every newer
// entry point is loaded at context creation through the host surface's get-proc-address and
// called through its p_ pointer, so a driver without it is noticed before anything draws.
#pragma once
#include <GL/gl.h>
#include <GL/glext.h>

// Required entry points: the renderer cannot run without any of them.
#define QM_GL_REQUIRED_ENTRIES(X)                                   \
    X(PFNGLCREATESHADERPROC, glCreateShader)                       \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                       \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                     \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                         \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)               \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                       \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                     \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                       \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                         \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                       \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)             \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                           \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)           \
    X(PFNGLGETUNIFORMFVPROC, glGetUniformfv)                       \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                             \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                             \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                             \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                             \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                             \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                             \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                             \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                           \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                           \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)             \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)     \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                 \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                 \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                     \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                           \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                     \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)           \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                           \
    X(PFNGLBUFFERDATAPROC, glBufferData)                           \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray) \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed) \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                 \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                 \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)           \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)       \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)   \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                 \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)               \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)         \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)               \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)         \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

// Optional entry points: their users test the pointer for null.
#define QM_GL_OPTIONAL_ENTRIES(X)                                  \
    X(PFNGLGENQUERIESPROC, glGenQueries)                           \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                     \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                           \
    X(PFNGLENDQUERYPROC, glEndQuery)                               \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)         \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)               \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                       \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                     \
    X(PFNGLMAPBUFFERPROC, glMapBuffer)                             \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                         \
    X(PFNGLFENCESYNCPROC, glFenceSync)                             \
    X(PFNGLWAITSYNCPROC, glWaitSync)                               \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                           \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv)

extern "C" {
#define QM_GL_DECLARE_ENTRY(type, name) extern type p_##name;
QM_GL_REQUIRED_ENTRIES(QM_GL_DECLARE_ENTRY)
QM_GL_OPTIONAL_ENTRIES(QM_GL_DECLARE_ENTRY)
#undef QM_GL_DECLARE_ENTRY

// The driver's own framebuffer bind, kept when p_glBindFramebuffer is redirected through
// the present thread's bind (which turns framebuffer 0 into its current swap slot).
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;

// Loads every entry point through get_proc, in the fixed order, and redirects framebuffer
// binds. Returns 1 when all required entry points were found; on 0, *missing (when given)
// names the first required one that was not.
int gl_load_entry_points(void *(*get_proc)(const char *name), const char **missing);
// Sets every entry point back to null (after the context is gone).
void gl_forget_entry_points(void);
// Drains pending GL errors.
void gl_drain_errors(void);
}

// Reads pixels into client memory once every queued command has finished. Mesa's llvmpipe
// (22.3) can return a framebuffer its rasteriser threads are still writing when the scene
// that draws it was flushed before the read (a swap between a draw and the read is enough,
// and a loaded machine shows it); a read into client memory waits for the drawing anyway,
// so waiting for everything first costs other drivers next to nothing.
inline void gl_read_pixels_finished(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                                    void *pixels) {
    glFinish();
    glReadPixels(x, y, width, height, format, type, pixels);
}
