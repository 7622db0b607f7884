// Bringing the OpenGL renderer to life on a window: the context, the entry points, the core
// programs, the internal scale, the surfaces and the coherence state.
#include <cstdio>

#include "framegen/fg_gl_objects.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_stereo.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/dynres/dynres.h"
#include "gl/textured/gl_textured.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/programs/gl_shaders.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl/renderer/internal_scale.h"
#include "gl/renderer/renderer_internal.h"
#include "gl/wide/wide_surfaces.h"
#include "platform/env.h"
#include "platform/memory_hint.h"
#include "platform/shared_library.h"
#include "present/present_state.h"

extern "C" {
// Creates the GL context on a window and builds what the renderer needs before its first draw. The
// order is fixed: context, entry points, present objects, scale decision, programs, surfaces,
// uniforms, and finally the reset of coherence and present state. The chosen scales determine
// surface sizes and uniform values, so they must be settled before either is set up. s_raster_ok
// is raised only near the end, and other code uses it to tell whether GL rendering is available. A
// failure once the context is current destroys it, clears the stored object names and returns 0,
// so the caller can use the software renderer.
const GlSurfaceOps *s_surface = nullptr;
}

namespace {

// Freed heap memory kept for reuse, and the largest block served from the heap.
constexpr std::size_t kKeepFreedBytes = 64u << 20;
constexpr std::size_t kHeapBlockBytes = 32u << 20;

// Limiting the texture to level 0 matters because GL's default minifying filter expects mipmaps,
// and a texture lacking them would count as incomplete. The new texture stays bound on return, so
// the caller has to unbind it.
GLuint clamp_only_texture() {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return t;
}

// The context is released from the thread before it is deleted. Its objects go with it, so the
// stored names are then cleared, as they would mean nothing in a later context.
void destroy_context() {
    if (s_surface && s_ctx) {
        s_surface->make_current(s_win, nullptr);
        s_surface->destroy_context(s_ctx);
    }
    s_ctx = nullptr;
    s_raster_ok = false;
    gl_renderer_forget_objects();
}

int pipeline_failure() {
    std::printf("quillmere: GL pipeline init failed — falling back to software renderer\n");
    destroy_context();
    return 0;
}

void read_gpu_limits() {
    GLint texture = 0, renderbuffer = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    gl_drain_errors();
    s32 limit = 0;
    // Takes the smallest positive answer, since a surface must fit as a texture, a renderbuffer
    // and a viewport. Answers of 16384, 16384, 32768 and 32768 give 16384. A query that left its
    // value at 0 is ignored; if all did, the limit stays 0.
    for (GLint v : {texture, renderbuffer, viewport[0], viewport[1]})
        if (v > 0 && (limit == 0 || v < limit)) limit = v;
    s_gl_max_dim = gl_apply_max_dim(limit, platform_env_get("PSX_GL_MAX_DIM"));
}

void decide_scale() {
    read_gpu_limits();
    s_vram_budget = gl_parse_vram_budget(platform_env_get("PSX_GL_VRAM_BUDGET_MB"));
    GlScaleDecision d{};
    char message[512];
    // The request, the size limit, the memory budget and the window setting are weighed together.
    // The result may differ from s_req_scale, and the output scale is kept apart from the scale of
    // the full-VRAM surface.
    gl_decide_internal_scale(s_req_scale, s_gl_max_dim, s_vram_budget,
                             gl_parse_hires_window(platform_env_get("PSX_GL_HIRES_WINDOW")), &d, message,
                             sizeof message);
    s_scale_clamp_reason = d.reason;
    s_out_scale = d.out_scale;
    s_hr_scale = d.hr_scale;
    s_hiw = d.hiw != 0;
    hiw_reset();
    if (message[0]) std::printf("%s\n", message);
}

// The simple textured variant, which most batches draw with, shows at start-up that the
// textured program builds here; the fuller variants are built at their first use.
bool build_core_programs() {
    // Building stops at the first failure without deleting the programs already made; the caller
    // then destroys the context, which frees them.
    s_geo_prog = build_program_ex(k_glsl_geometry_vs, k_glsl_geometry_fs, 0);
    if (!s_geo_prog) return false;
    if (!gl_textured_program_build(TEX_VARIANT_SIMPLE)) return false;
    s_blit_prog = build_program_ex(k_glsl_blit_vs, k_glsl_blit_fs, 0);
    if (!s_blit_prog) return false;
    // The hi variants share the fragment shader and differ in the vertex stage, whose offset and
    // half width can place a target that covers just part of VRAM's width.
    s_blit_hi_prog = build_program_ex(k_glsl_blit_hi_vs, k_glsl_blit_fs, 0);
    if (!s_blit_hi_prog) return false;
    // The define has to follow the version line and precede the shader code, so this prefix brings
    // its own version line and is joined to the body of the shared source.
    constexpr char kRaw[] = "#version 330\n#define BLIT_RAW 1\n";
    s_upload_prog = build_program_variant(k_glsl_blit_vs, kRaw, glsl_body(k_glsl_blit_fs), 0);
    if (!s_upload_prog) return false;
    s_upload_hi_prog = build_program_variant(k_glsl_blit_hi_vs, kRaw, glsl_body(k_glsl_blit_fs), 0);
    if (!s_upload_hi_prog) return false;
    s_pack_prog = build_program_ex(k_glsl_full_viewport_vs, k_glsl_pack_fs, 0);
    if (!s_pack_prog) return false;
    s_stencil_prog = build_program_ex(k_glsl_full_viewport_vs, k_glsl_stencil_fs, 0);
    return s_stencil_prog != 0;
}

void create_vram_textures() {
    const u16 zero16 = 0;
    s_raw_tex = make_tex(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    // This upload relies on make_tex leaving the new texture bound.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero16);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
}

void create_window_scratch() {
    s_hiw_scratch_tex = make_tex(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_hiw_scratch_w = s_hiw_scratch_h = 64;
    // Failure here is not fatal. Names and sizes go back to 0, so the state describes no scratch
    // surface, and initialisation carries on.
    if (make_fbo(&s_hiw_scratch_fbo, s_hiw_scratch_tex, 0)) return;
    p_glDeleteFramebuffers(1, &s_hiw_scratch_fbo);
    glDeleteTextures(1, &s_hiw_scratch_tex);
    s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
}

// Initial uniform values: the drawing programs place native positions on the full-VRAM
// surface at s_hr_scale.
void set_initial_uniforms() {
    s_shift_hr = gl_scale_shift(s_hr_scale);
    s_shift_hi = gl_scale_shift(s_out_scale);
    struct Placed {
        GLuint program;
        GLint shift, xoff, xhalf, xscale, xcenter;
    } placed[1 + TEX_VARIANTS] = {
        {s_geo_prog, s_geo_u.shift, s_geo_u.xoff, s_geo_u.xhalf, s_geo_u.xscale, s_geo_u.xcenter}};
    GlTexturedProgram textured[TEX_VARIANTS];
    // Only the variants reported in n are placed, which at this point need not be all
    // TEX_VARIANTS. Slot 0 is the untextured geometry program, hence the 1 + i.
    const int n = gl_textured_programs(textured);
    for (int i = 0; i < n; ++i) {
        const GlTexturedUniforms &u = *textured[i].u;
        placed[1 + i] = Placed{textured[i].program, u.shift, u.xoff, u.xhalf, u.xscale, u.xcenter};
    }
    for (int i = 0; i < 1 + n; ++i) {
        const Placed &p = placed[i];
        p_glUseProgram(p.program);
        // GLSL uniforms start at 0, so a scale or half width left unset would collapse positions
        // or divide by zero.
        p_glUniform1f(p.xscale, 1.0f);
        p_glUniform1f(p.xcenter, 0.0f);
        p_glUniform1f(p.shift, s_shift_hr);
        p_glUniform1f(p.xoff, 0.0f);
        // In the form used by k_glsl_blit_hi_vs, an offset of 0 and a half width of 512 map x 0 to
        // 1024 onto -1 to 1; x 256 lands at -0.5.
        p_glUniform1f(p.xhalf, 512.0f);
    }
    p_glUseProgram(s_blit_prog);
    p_glUniform1f(s_blit_u.shift, s_shift_hr);
    p_glUseProgram(s_upload_prog);
    p_glUniform1f(s_upload_u.shift, s_shift_hr);
    p_glUseProgram(0);
}

void clear_hr_surface() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // glClear obeys the scissor box and the stencil write mask, so both are opened to reach every
    // pixel. Alpha 0 and stencil 0 together stand for a clear mask bit, and the two must start out
    // in agreement.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void start_dynamic_resolution() {
    dyn_forget_resources();
    // An s_alloc_scale of 0 means dynamic resolution is not running, and it stays so on each early
    // exit.
    s_alloc_scale = 0;
    // Windowed surfaces and the dual-raster mode exclude dynamic resolution, and a scale of 1 has
    // no lower level to step down to.
    if (!s_dyn_on || !s_ctx || s_hiw || s_cpu_auth_dual || s_hr_scale < 2) return;
    if (dyn_resources()) {
        s_alloc_scale = s_hr_scale;
        std::printf("quillmere: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                    s_alloc_scale, s_alloc_scale);
    } else {
        std::printf("quillmere: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                    s_hr_scale);
    }
}

}  // namespace

extern "C" {

int gl_renderer_init_context(void *window) {
    s_surface = gl_surface_ops();
    s_win = window;
    s_present_w = s_present_h = 0;
    // A software GL driver (llvmpipe) allocates its binning memory for every scene and frees
    // it when the scene is drawn; handed back to the system each time, every scene paid a
    // page fault per page of it again.
    platform_hint_reuse_freed_memory(kKeepFreedBytes, kHeapBlockBytes);

    s_ctx = s_surface->create_context(window, nullptr);
    if (!s_ctx) {
        std::printf("quillmere: GL context creation failed (%s)\n", s_surface->error());
        return 0;
    }
    if (!s_surface->make_current(window, s_ctx)) {
        std::printf("quillmere: MakeCurrent failed (%s)\n", s_surface->error());
        // No GL objects exist yet, so the context is deleted directly without the clean-up that
        // pipeline_failure does.
        s_surface->destroy_context(s_ctx);
        s_ctx = nullptr;
        return 0;
    }
    // Mesa's driver is loaded with the first context and unloaded when the display is let go at
    // the run end. Unloading it gives nothing back: what it allocated stays allocated, only no
    // longer reachable (leak checkers then report it), and a later context in the same process
    // would load and start the driver all over. It stays for the life of the process.
    platform_keep_loaded_libraries("_dri.so");
    // A negative interval asks for adaptive sync, which drivers may refuse. The fallback is plain
    // sync at 1, stored so that later uses see the value really in force.
    if (s_surface->set_swap_interval(s_swap_interval) != 0 && s_swap_interval < 0) {
        s_surface->set_swap_interval(1);
        s_swap_interval = 1;
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const GLubyte *version = glGetString(GL_VERSION);
    std::printf("quillmere: OpenGL context created (%s)\n", version ? reinterpret_cast<const char *>(version) : "?");

    // Functions with the p_ prefix are usable only after this call, which itself needs a current
    // context. The calls above it are basic GL ones that need no loading.
    if (!gl_load_entry_points(s_surface->get_proc_address, nullptr)) return pipeline_failure();

    s_present_tex = clamp_only_texture();
    s_interp_prog = build_program_ex(k_glsl_present_vs, k_glsl_blend_fs, 0);
    if (!s_interp_prog) return pipeline_failure();
    p_glGenVertexArrays(1, &s_present_vao);
    gl_programs_lookup_present();
    for (GLuint &t : s_interp_tex) t = clamp_only_texture();
    glBindTexture(GL_TEXTURE_2D, 0);

    // Must come before programs and surfaces: the allocation, the shift uniforms and the choice of
    // windowed mode all depend on its results.
    decide_scale();

    s_scale_alloc_retries = 0;
    if (!build_core_programs()) return pipeline_failure();
    create_vram_textures();
    if (!hr_surface_allocate()) return pipeline_failure();
    if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) return pipeline_failure();
    if (s_hiw) create_window_scratch();

    // Uniform locations exist only for linked programs, and set_initial_uniforms writes through
    // the locations found here, so this sits between the two.
    gl_programs_lookup_drawing();
    set_initial_uniforms();
    gl_textured_apply_settings();
    gl_programs_create_vertex_arrays();
    // Fresh GL storage has undefined contents, so it is cleared before anything can draw on it or
    // read it back.
    clear_hr_surface();

    coherence_reset();
    present_state_reset();
    wide_reset_surfaces();
    // Raised after the surfaces and the coherence state are ready; the readback entries refuse to
    // work until then.
    s_raster_ok = true;
    pass_gl_install();
    start_dynamic_resolution();

    const char *windowed = s_hiw ? " windowed" : "";
    if (s_cpu_auth_dual)
        std::printf("quillmere: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                    "readback)\n",
                    s_out_scale, windowed);
    else
        std::printf("quillmere: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    s_out_scale, windowed);
    std::printf("quillmere: GL textured batching = %s\n", gl_batch_policy_name());
    return 1;
}

// Sets names to 0 and issues no delete calls of its own, so it suits a context that is already
// gone. Called on a live context it would leak the objects. Sizes are cleared with their names so
// that no stale size suggests a surface still exists.
void gl_renderer_forget_objects(void) {
    gl_programs_forget();
    s_present_tex = s_raw_tex = s_raw_fbo = 0;
    for (GLuint &t : s_interp_tex) t = 0;
    s_hr_tex = s_hr_rb = s_hr_fbo = 0;
    s_scratch_tex = s_scratch_fbo = 0;
    s_scratch_w = s_scratch_h = 0;
    s_hiw_scratch_tex = s_hiw_scratch_fbo = 0;
    s_hiw_scratch_w = s_hiw_scratch_h = 0;
    s_hr_alloc = 0;
    s_raw_pbo = 0;
    present_forget_objects();
    pass_stereo_forget_objects();
    pgxp_render_forget();
    gl_forget_entry_points();
}
}
