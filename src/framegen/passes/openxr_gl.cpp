// The swapchain copies of the OpenXR output on the GL side: a stereo eye of the published pair,
// or the desktop picture's rectangle, into a swapchain image, by a blit when the image takes
// sRGB as it is, else by a draw that applies the gamma and converts to linear light (see
// openxr_gl.h).
#include "framegen/passes/openxr_gl.h"

#include "framegen/fg_state.h"
#include "framegen/passes/openxr.h"
#include "gl/context/gl_api.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "present/present_state.h"

namespace {

// One triangle covers the viewport without a vertex buffer: vertex ids 0, 1 and 2 give p = (0,0),
// (2,0) and (0,2), hence corners (-1,-1), (3,-1) and (-1,3). Because of the 1.0 - p.y, rect.y is
// the texture coordinate at the top edge and rect.w the one at the bottom.
const char *const kVertex = R"(#version 330
uniform vec4 rect;
out vec2 uv;
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) << 1), float(gl_VertexID & 2));
    uv = vec2(mix(rect.x, rect.z, p.x), mix(rect.y, rect.w, 1.0 - p.y));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Gamma comes first, while the values are still sRGB encoded, and the conversion to linear
// follows. Negatives are clamped because pow is undefined for them. The mix picks the straight
// segment up to 0.04045 and the power curve above it; 0.5, for example, becomes about 0.214.
const char *const kFragment = R"(#version 330
uniform sampler2D picture;
uniform float gamma;
uniform int to_linear;
in vec2 uv;
out vec4 colour;
void main() {
    vec4 c = texture(picture, uv);
    if (gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / gamma));
    if (to_linear != 0) {
        vec3 low = c.rgb / 12.92;
        vec3 high = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
        c.rgb = mix(high, low, vec3(lessThanEqual(c.rgb, vec3(0.04045))));
    }
    colour = c;
}
)";

// A copy of the desktop picture's rectangle for the converting draw.
GLuint s_scratch = 0;
// A texture name means something only in the context that made it, so the name is used only while
// s_ctx still matches.
void *s_scratch_ctx = nullptr;

// The program, built once for the context and vertex array it was made with.
GLuint s_prog = 0;
void *s_prog_ctx = nullptr;
GLuint s_prog_vao = 0;
GLint s_u_rect = -1, s_u_picture = -1, s_u_gamma = -1, s_u_linear = -1;

// Rebuilds when the context or the empty vertex array has changed, and looks the uniform locations
// up again because they belong to that one program. A failed build leaves s_prog at 0, so the next
// call tries again.
GLuint program() {
    if (s_prog && s_prog_ctx == s_ctx && s_prog_vao == s_empty_vao) return s_prog;
    s_prog = build_program_ex(kVertex, kFragment, 0);
    s_prog_ctx = s_ctx;
    s_prog_vao = s_empty_vao;
    if (!s_prog) return 0;
    s_u_rect = p_glGetUniformLocation(s_prog, "rect");
    s_u_picture = p_glGetUniformLocation(s_prog, "picture");
    s_u_gamma = p_glGetUniformLocation(s_prog, "gamma");
    s_u_linear = p_glGetUniformLocation(s_prog, "to_linear");
    return s_prog;
}

// Enables that a copy turns off and puts back.
struct Enables {
    // Snapshots nest: a copy saves its own, then openxr_color_draw saves and restores the state
    // the copy has set up, and the copy's restore finally brings back what was there before both.
    GLboolean blend, depth, stencil, cull, scissor, srgb;
    void save() {
        blend = glIsEnabled(GL_BLEND);
        depth = glIsEnabled(GL_DEPTH_TEST);
        stencil = glIsEnabled(GL_STENCIL_TEST);
        cull = glIsEnabled(GL_CULL_FACE);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    }
    static void set(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }
    void restore() const {
        set(GL_BLEND, blend);
        set(GL_DEPTH_TEST, depth);
        set(GL_STENCIL_TEST, stencil);
        set(GL_CULL_FACE, cull);
        set(GL_SCISSOR_TEST, scissor);
        set(GL_FRAMEBUFFER_SRGB, srgb);
    }
};

}  // namespace

extern "C" {

// Draws into whatever framebuffer is bound for drawing. The scissor test and GL_FRAMEBUFFER_SRGB
// are left as found during the draw, so a caller has to turn them off first, as both copies below
// do.
int openxr_color_draw(u32 texture, int w, int h, int flip, float gamma, int linear) {
    const GLuint prog = program();
    if (!prog || !s_empty_vao) return 0;
    GLint old_prog = 0, old_vao = 0, old_active = 0, old_tex = 0, old_min = 0, old_mag = 0;
    GLint viewport[4] = {};
    GLboolean mask[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &old_prog);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &old_vao);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &old_active);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    Enables enables;
    enables.save();
    // Unit 0 is selected before the binding is read, because GL reports the binding of the active
    // unit. The previously active unit has been read by then.
    p_glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_tex);

    glBindTexture(GL_TEXTURE_2D, texture);
    // Filters are stored in the texture object, so the picture's own settings must be remembered
    // for its other users.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &old_min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &old_mag);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, w, h);
    p_glUseProgram(prog);
    // Without flip the top edge samples coordinate 1 and the bottom edge 0, the same orientation a
    // framebuffer blit gives. Flip swaps the two.
    p_glUniform4f(s_u_rect, 0.0f, flip ? 0.0f : 1.0f, 1.0f, flip ? 1.0f : 0.0f);
    p_glUniform1i(s_u_picture, 0);
    p_glUniform1f(s_u_gamma, gamma);
    p_glUniform1i(s_u_linear, linear ? 1 : 0);
    p_glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // The filters go back while the picture is still bound, since glTexParameteri acts on the
    // bound texture; only then is unit 0's old binding restored, and the active unit after it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, old_min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, old_mag);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(old_tex));
    p_glActiveTexture(static_cast<GLenum>(old_active));
    p_glBindVertexArray(static_cast<GLuint>(old_vao));
    p_glUseProgram(static_cast<GLuint>(old_prog));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    enables.restore();
    return 1;
}

int openxr_copy_eye(int eye, u32 target, int w, int h) {
    if (eye < 0 || eye > 1 || !target || w <= 0 || h <= 0 || !s_stereo_valid) return 0;
    // The mask keeps the index within the two slots 0 and 1.
    const StereoPair &pair = s_stereo_pair[s_stereo_current & 1];
    const GLuint eye_tex = pair.texture[eye];
    if (!eye_tex || pair.width[eye] <= 0 || pair.height[eye] <= 0) return 0;
    PSXOpenXRStats stats{};
    psx_openxr_stats(&stats);
    // In this build the stats leave swapchain_format at 0, so this is false and the converting
    // draw is used.
    const bool srgb_target = stats.swapchain_format == GL_SRGB8_ALPHA8;

    GLint old_draw = 0, old_read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &old_draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &old_read);
    Enables enables;
    enables.save();
    GLuint fbo[2] = {0, 0};
    p_glGenFramebuffers(2, fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo[0]);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    int ok = 0;
    if (p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        // A scissor box would clip the copy, and GL_FRAMEBUFFER_SRGB would make GL encode already
        // encoded values a second time when writing to an sRGB image.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        // A blit can scale but cannot apply gamma, so any gamma other than 1 takes the draw even
        // for an sRGB image.
        if (srgb_target && s_present_gamma == 1.0f) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo[1]);
            p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eye_tex, 0);
            p_glBlitFramebuffer(0, 0, pair.width[eye], pair.height[eye], 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            ok = 1;
        } else {
            // A gamma that is not above 0 is replaced by 1, because the shader divides by it. An
            // sRGB image keeps the encoded values; other formats get linear light.
            ok = openxr_color_draw(eye_tex, w, h, 0, s_present_gamma > 0.0f ? s_present_gamma : 1.0f,
                                   srgb_target ? 0 : 1);
        }
        glFlush();
    }
    // The old bindings return before the temporary framebuffers are deleted, as deleting a bound
    // one would reset that binding to 0.
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(old_draw));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(old_read));
    p_glDeleteFramebuffers(2, fbo);
    enables.restore();
    return ok;
}

int openxr_copy_native(void *, u32 target, int w, int h) {
    const s32 rx = s_native_surface_rect[0], ry = s_native_surface_rect[1];
    const s32 rw = s_native_surface_rect[2], rh = s_native_surface_rect[3];
    if (!target || w <= 0 || h <= 0 || rw <= 0 || rh <= 0) return 0;
    PSXOpenXRStats stats{};
    psx_openxr_stats(&stats);
    const bool srgb_target = stats.swapchain_format == GL_SRGB8_ALPHA8;

    // Errors left by earlier GL calls are cleared, so the glGetError at the end answers for this
    // copy alone.
    gl_drain_errors();
    GLint old_draw = 0, old_read = 0, old_tex = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &old_draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &old_read);
    Enables enables;
    enables.save();
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    int ok = 0;
    if (p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        // Framebuffer 0 is the back buffer, or the swap slot while presenting offscreen.
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        if (srgb_target) {
            p_glBlitFramebuffer(rx, ry, rx + rw, ry + rh, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
            ok = 1;
        } else {
            p_glActiveTexture(GL_TEXTURE0);
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_tex);
            if (!s_scratch || s_scratch_ctx != s_ctx) {
                glGenTextures(1, &s_scratch);
                s_scratch_ctx = s_ctx;
            }
            glBindTexture(GL_TEXTURE_2D, s_scratch);
            // The shader cannot sample the default framebuffer, so the rectangle is copied to a
            // texture first. The storage is specified anew on each copy, so a changed rectangle
            // size needs no extra handling.
            glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rx, ry, rw, rh, 0);
            // Put back before the draw, because openxr_color_draw saves and restores whatever it
            // finds bound.
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(old_tex));
            // Gamma is fixed at 1 here, unlike in the eye copy, so only the conversion to linear
            // light is applied.
            ok = openxr_color_draw(s_scratch, w, h, 0, 1.0f, 1);
        }
        glFlush();
    }
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(old_draw));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(old_read));
    p_glDeleteFramebuffers(1, &fbo);
    enables.restore();
    return ok && glGetError() == GL_NO_ERROR ? 1 : 0;
}
}
