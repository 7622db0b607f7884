// Picture and presentation values: game.toml, then settings.toml, then the environment, each
// over the one before; then the picture set-up that hands the result to the renderer, the
// precision-geometry session and the GPU. The set-up runs once per session, after the GPU is
// initialised and before the devices are.
#include "host/frontend_picture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/projection_scale.h"
#include "core/gte/gte_projection.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/textured/gl_textured.h"
#include "gpu/display_readout.h"
#include "gpu/renderer.h"
#include "host/frontend_interface.h"
#include "host/frontend_video.h"
#include "host/host_frame.h"
#include "host/host_frontend.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/host_window.h"
#include "host/internal_resolution.h"
#include "platform/env.h"
#include "present/presentation.h"
#include "widescreen/pgxp.h"

extern "C" {
int g_video_texfilter = 0, g_video_screen = 0;
int g_video_geometry_correction = 0, g_video_perspective_texturing = 0, g_video_pgxp_cpu_mode = 0;
float g_video_pgxp_tolerance = 0.5f;
int g_video_pgxp_tolerance_set = 0, g_video_pgxp_position_fallback = 1, g_video_pgxp_position_fallback_set = 0;
int g_video_pgxp_preserve_projection = 0, g_video_pgxp_mod_only = 0;
int g_video_pgxp_depth = 0, g_video_pgxp_color = 0, g_video_pgxp_seam = 0;
float g_video_pgxp_depth_threshold = 4096.0f;
int g_video_fmv_chroma = 0, g_video_texture_lod = 0, g_video_aniso = 1, g_video_accurate_blending = 1;
int g_video_dithering = 1;
int g_video_texwin_batch = 0;
}

namespace QuillmereV4 {

namespace {

// A number variable: true with its value when set, empty or not (0 for text without a number,
// the empty text included). A number beyond an int is taken as the nearest one an int holds, so
// that it keeps its side of every bound rather than wrapping to some small value.
bool env_int(const char *name, int &out) {
    const char *v = platform_env_get(name);
    if (!v) return false;
    out = num_saturate<int>(v, kNumCDec, 0);
    return true;
}

// A switch variable: true with on/off when set.
bool env_switch(const char *name, int &out) {
    if (!platform_env_get(name)) return false;
    out = platform_env_flag_on(name);
    return true;
}

// PSX_GTE_FOV_SCALE: a finite number above 0 and at most 8 as strtod reads it, followed by
// nothing but blanks.
void read_fov_scale_env() {
    const char *v = platform_env_get("PSX_GTE_FOV_SCALE");
    if (!v) return;
    const NumRead<double> d = num_read<double>(v, kNumCReal, 0.0, 8.0);
    bool ok = d.ok() && d.value > 0.0;
    for (const char *p = v + d.used; ok && *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '\f' && *p != '\v') ok = false;
    if (ok) g_fov_scale = d.value;
    else
        std::fprintf(stderr, "quillmere: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n",
                     echo_value(v).c_str());
}

// The environment's picture and render-thread switches, in their fixed order.
void read_picture_env() {
    read_fov_scale_env();
    internal_resolution_read_env();
    if (const char *v = platform_env_get("PSX_AA_MODE")) {
        if (std::strcmp(v, "off") == 0) g_video_post_aa = 0;
        else if (std::strcmp(v, "fxaa") == 0) g_video_post_aa = 1;
        else if (std::strcmp(v, "fxaa_hq") == 0) g_video_post_aa = 2;
        else
            std::printf("quillmere: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", echo_value(v).c_str());
    }
    dynres_read_env();
    int n = 0;
    if (env_int("PSX_TEXTURE_FILTER", n)) g_video_texfilter = n;
    env_switch("PSX_PGXP_DEPTH", g_video_pgxp_depth);
    env_switch("PSX_PGXP_COLOR", g_video_pgxp_color);
    env_int("PSX_PGXP_SEAM", g_video_pgxp_seam);
    env_switch("PSX_FMV_CHROMA", g_video_fmv_chroma);
    env_int("PSX_TEXTURE_LOD", g_video_texture_lod);
    env_int("PSX_ANISO", g_video_aniso);
    env_switch("PSX_ACCURATE_BLENDING", g_video_accurate_blending);
    env_int("PSX_DITHERING", g_video_dithering);
    if (const char *v = platform_env_get("PSX_PGXP_DEPTH_THRESHOLD")) {
        // As strtof reads it: 0 without a number (the empty text too), an infinity for "inf" and
        // past a float's range; never NaN.
        NumRule rule = kNumCReal;
        rule.infinite_past_type = true;
        g_video_pgxp_depth_threshold = num_saturate<float>(v, rule, 0.0f);
    }
    env_switch("PSX_GL_TEXWIN_BATCH", g_video_texwin_batch);
    env_switch("PSX_RENDER_THREAD", g_render_thread);
    env_switch("PSX_PRESENT_THREAD", g_present_thread);
    if (env_int("PSX_PRESENT_THREAD_SLOTS", n)) g_present_thread_slots = n < 1 ? 3 : n;
    env_switch("PSX_FRAME_GEN", g_frame_generation);
    if (const char *v = platform_env_get("PSX_FRAME_GEN_METHOD"); v && *v) {
        if (std::strcmp(v, "reprojection") == 0) g_frame_generation_method = 1;
        else if (std::strcmp(v, "redraw") == 0) g_frame_generation_method = 0;
        else
            std::fprintf(stderr, "quillmere: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n",
                         echo_value(v).c_str());
    }
    if (env_int("PSX_RENDER_THREAD_FRAMES", n)) g_render_thread_frames = n < 1 ? 2 : n;
    int on = 0;
    if (env_switch("PSX_SCANLINES", on)) g_video_scanlines = on != 0;
    if (const char *v = platform_env_get("PSX_SCANLINE_STRENGTH"); v && *v) {
        // Text without a number keeps the strength, as a number outside 0..1 does.
        const NumRead<float> s = num_read<float>(v, kNumCReal, 0.0f, 1.0f);
        if (s.ok()) g_video_scanline_strength = s.value;
    }
}

// The preset path handed to the renderer. A path too long for the host's buffer is refused
// rather than cut, which could name another file.
void set_post_shader(const std::string &path) {
    g_video_post_shader[0] = '\0';
    if (path.size() >= sizeof g_video_post_shader) {
        std::printf("quillmere: post effect '%s' not loaded: path of %zu characters is longer than %zu\n",
                    echo_path(path).c_str(), path.size(), sizeof g_video_post_shader - 1);
        return;
    }
    std::memcpy(g_video_post_shader, path.c_str(), path.size() + 1);
}

const char *renderer_name(int kind) { return kind == 1 ? "opengl" : kind == 2 ? "vulkan" : "software"; }

// The internal resolution's scale as asked, before a renderer's cap (OpenGL's ceiling is the
// highest any renderer grants).
constexpr int kIrAskedCeiling = 32;
int s_ir_asked = 0;

// An internal resolution's name: its preset's label, or its line count.
std::string ir_label(int ir) {
    const char *label = psx_ir_label_for(ir);
    return label ? std::string(label) : std::to_string(ir) + " lines";
}

}  // namespace

void picture_set_internal_resolution_asked(int scale) { s_ir_asked = scale; }

void picture_report_internal_resolution(int granted) {
    const int ir = psx_effective_internal_resolution();
    if (ir == 0) return;
    std::printf("quillmere: internal resolution %s (reference %d lines): %dx requested, %dx granted\n",
                ir_label(ir).c_str(), g_video_ref_lines, s_ir_asked > 0 ? s_ir_asked : granted, granted);
    std::fflush(stdout);
}

void picture_report_supersampling(int granted) {
    const int filter = picture_texture_filter();
    if (granted > 1 || filter != 0)
        std::printf("quillmere: supersampling %dx (antialiasing %s, texture filter %s)\n", granted,
                    g_video_aa ? "on" : "off", filter != 0 ? "bilinear" : "nearest");
    std::fflush(stdout);
}

void push_game_picture(const GameConfig &game) {
    const RuntimeConfig &rt = game.runtime;
    g_video_scale = static_cast<int>(rt.supersampling);
    g_video_depth24_trailing_margin = static_cast<int>(rt.depth24_trailing_margin);
    g_video_internal_res = rt.internal_resolution;
    g_video_ref_lines = static_cast<int>(rt.resolution_reference_lines);
    g_video_dynres = rt.dynamic_resolution ? 1 : 0;
    g_video_dynres_min = rt.dynamic_resolution_min;
    if (rt.window_width > 0) g_window_width = static_cast<int>(rt.window_width);
    g_video_aa = rt.antialiasing ? 1 : 0;
    g_video_post_aa = static_cast<int>(rt.antialiasing_mode);
    g_video_bloom = rt.bloom;
    set_post_shader(rt.post_shader.string());
    g_video_ss_milli = rt.supersample_milli;
    g_video_texfilter = static_cast<int>(rt.texture_filtering);
    g_video_fmv_filter = static_cast<int>(rt.fmv_filter);
    g_video_geometry_correction = rt.geometry_correction ? 1 : 0;
    g_video_perspective_texturing = rt.perspective_texturing ? 1 : 0;
    g_video_pgxp_cpu_mode = rt.pgxp_cpu_mode ? 1 : 0;
    g_video_pgxp_tolerance = static_cast<float>(rt.pgxp_tolerance);
    g_video_pgxp_tolerance_set = rt.has_pgxp_tolerance ? 1 : 0;
    g_video_pgxp_position_fallback = rt.pgxp_position_fallback ? 1 : 0;
    g_video_pgxp_position_fallback_set = rt.has_pgxp_position_fallback ? 1 : 0;
    g_video_pgxp_preserve_projection = rt.pgxp_preserve_projection ? 1 : 0;
    g_video_pgxp_mod_only = rt.pgxp_mod_only ? 1 : 0;
    g_video_pgxp_depth = rt.pgxp_depth_buffer ? 1 : 0;
    g_video_fmv_chroma = rt.fmv_chroma_smoothing ? 1 : 0;
    g_video_texture_lod = static_cast<int>(rt.texture_lod);
    g_video_aniso = static_cast<int>(rt.anisotropic_filtering);
    g_video_accurate_blending = rt.accurate_blending ? 1 : 0;
    g_video_dithering = static_cast<int>(rt.dithering);
    g_video_pgxp_color = rt.pgxp_color_correction ? 1 : 0;
    g_video_pgxp_seam = static_cast<int>(rt.pgxp_seam);
    g_video_pgxp_depth_threshold = static_cast<float>(rt.pgxp_depth_threshold);
    g_video_screen = static_cast<int>(rt.crt_filter);
    g_video_scanlines = rt.scanlines;
    g_video_scanline_strength = static_cast<float>(rt.scanline_strength);
    if (!game.config_path.empty()) g_fov_scale = psx_projection_scale_load_config(game.config_path);
    g_video_texwin_batch = rt.texture_window_batching ? 1 : 0;
    gl_renderer_set_texture_window_batching(g_video_texwin_batch);
    g_render_thread = rt.render_thread ? 1 : 0;
    g_frame_generation = rt.frame_generation ? 1 : 0;
    g_frame_generation_method = static_cast<int>(rt.frame_generation_method);
    g_present_thread = rt.present_thread ? 1 : 0;
    g_video_vsync = rt.vsync;
    g_ws_anchor_addr = game.sprite_anchor_addr;
    g_ws_hud_sprt = game.hud_sprt_squash ? 1 : 0;
    g_ws_native_wide = game.native_wide ? 1 : 0;
}

void push_settings_picture(const UserSettings &s) {
    if (s.has_supersampling) {
        g_video_scale = s.supersampling;
        g_video_internal_res = 0;
    }
    if (s.has_internal_resolution) g_video_internal_res = s.internal_resolution;
    if (s.has_dynamic_resolution) g_video_dynres = s.dynamic_resolution ? 1 : 0;
    if (s.has_dynamic_resolution_min) g_video_dynres_min = s.dynamic_resolution_min;
    if (s.has_window_width) g_window_width = s.window_width;
    if (s.has_antialiasing) g_video_aa = s.antialiasing ? 1 : 0;
    if (s.has_texture_filtering) g_video_texfilter = s.texture_filtering;
    if (s.has_fmv_filter) g_video_fmv_filter = s.fmv_filter;
    if (s.has_geometry_correction) g_video_geometry_correction = s.geometry_correction ? 1 : 0;
    if (s.has_perspective_texturing) g_video_perspective_texturing = s.perspective_texturing ? 1 : 0;
    if (s.has_crt_filter) g_video_screen = s.crt_filter;
    if (s.has_scanlines) g_video_scanlines = s.scanlines;
    if (s.has_scanline_strength) g_video_scanline_strength = static_cast<float>(s.scanline_strength);
    if (s.has_fov_scale) {
        if (std::isfinite(s.fov_scale) && s.fov_scale > 0.0 && s.fov_scale <= 8.0) g_fov_scale = s.fov_scale;
        else std::fprintf(stderr, "quillmere: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n", s.fov_scale);
    }
    if (s.has_fullscreen) g_fullscreen = s.fullscreen;
    if (s.has_render_thread) g_render_thread = s.render_thread ? 1 : 0;
    if (s.has_present_thread) g_present_thread = s.present_thread ? 1 : 0;
    if (s.has_frame_generation) g_frame_generation = s.frame_generation ? 1 : 0;
    if (s.has_vsync) g_video_vsync = s.vsync;
}

void read_presentation_env() {
    int n = 0;
    if (env_int("PSX_LOW_LATENCY_INPUT", n)) g_low_latency_input = n != 0;
    // The vsync modes: 0 off, 1 on, -1 adaptive, 2 variable refresh. Another number would reach
    // the driver as a swap interval (5: one picture every fifth refresh); it is refused and the
    // configured mode stays.
    if (const char *v = platform_env_get("PSX_VSYNC")) {
        const int mode = num_saturate<int>(v, kNumCDec, 0);
        if (mode >= -1 && mode <= 2) g_video_vsync = mode;
        else
            std::fprintf(stderr, "quillmere: PSX_VSYNC=\"%s\" ignored (must be -1, 0, 1 or 2)\n", echo_value(v).c_str());
    }
    if (env_int("PSX_SMOOTH_60FPS", n)) g_smooth_60fps = n != 0;
    if (env_int("PSX_FRAME_INTERPOLATION", n)) g_frame_interpolation = n != 0;
    if (env_int("PSX_FRAME_INTERPOLATION_FPS", n) && (n == 0 || n > 89)) g_frame_interpolation_fps = n;
}

int picture_texture_filter() { return g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter; }

void picture_setup(bool netplay, int aspect_num, int aspect_den) {
    read_picture_env();

    // Scale: the internal resolution's, capped for the renderer.
    if (g_video_ss_milli != 1000)
        std::printf("quillmere: supersample %.3gx on the internal-resolution target\n", g_video_ss_milli / 1000.0);
    const int display_h = psx_sdl_display_pixel_height(nullptr);
    if (const int request = psx_effective_internal_resolution(); request != 0)
        s_ir_asked = psx_resolve_internal_scale_ss(request, g_video_ref_lines, display_h, kIrAskedCeiling, g_video_ss_milli);
    apply_internal_resolution(display_h);
    if (g_video_scale < 1) g_video_scale = 1;
    const int cap = g_video_renderer == 1 ? 32 : 4;
    if (g_video_scale > cap) {
        std::printf("quillmere: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, cap,
                    renderer_name(g_video_renderer));
        g_video_scale = cap;
    }
    g_video_requested_scale = g_video_scale;
    if (netplay && !gl_renderer_cpu_auth_dual()) {
        // The session's software renderer is what every peer computes: it runs at 1x, and the
        // settings keep their scale for offline play.
        if (g_video_scale > 1)
            std::printf("quillmere: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        g_video_scale);
        g_video_scale = g_video_requested_scale = 1;
        gr_set_scale(1);
    } else {
        // Under dual raster the software authority stays at 1x; the scale is OpenGL's present.
        if (netplay && g_video_scale > 1)
            std::printf("quillmere: netplay GL present supersampling %dx (SW authority stays 1x)\n", g_video_scale);
        gr_set_scale(g_video_scale);
        g_video_scale = gr_scale();
    }
    const int filter = picture_texture_filter();
    gr_set_texture_filter(filter);

    // Precision geometry for the session; environment overrides stand in for the settings.
    const PGXPSessionRequest request = {g_video_geometry_correction,
                                        g_video_perspective_texturing,
                                        g_video_pgxp_cpu_mode,
                                        g_video_pgxp_tolerance,
                                        g_video_pgxp_position_fallback,
                                        g_video_pgxp_tolerance_set,
                                        g_video_pgxp_position_fallback_set,
                                        g_video_pgxp_preserve_projection,
                                        g_video_pgxp_mod_only,
                                        netplay ? 1 : 0};
    PGXPSessionChoice choice{};
    PGXPSessionReport report{};
    psx_pgxp_session_arm(&choice, &request, &report);
    if (report.env_geometry >= 0) g_video_geometry_correction = report.env_geometry;
    if (report.env_perspective >= 0) g_video_perspective_texturing = report.env_perspective;
    if (report.env_cpu_mode >= 0) g_video_pgxp_cpu_mode = report.env_cpu_mode;
    std::printf("KESTRIX_PRECISION geometry=%d perspective=%d cpu_tracking=%d culling=%d\n", choice.geometry,
                choice.perspective, choice.cpu_tracking, choice.culling);
    std::fflush(stdout);

    gl_renderer_set_pgxp_depth(static_cast<u32>(g_video_pgxp_depth));
    gl_renderer_set_fmv_chroma_smoothing(g_video_fmv_chroma);
    gl_renderer_set_texture_lod(g_video_texture_lod, g_video_aniso);
    gl_renderer_set_accurate_blending(g_video_accurate_blending);
    gl_renderer_set_dithering(g_video_dithering);
    gl_renderer_set_pgxp_color_perspective(g_video_pgxp_color);
    gl_renderer_set_pgxp_seam(g_video_pgxp_seam);
    gl_renderer_set_pgxp_depth_threshold(g_video_pgxp_depth_threshold);
    gl_renderer_set_texture_window_batching(g_video_texwin_batch);
    gl_renderer_set_scanlines(g_video_scanlines ? 1 : 0, g_video_scanline_strength);

    if (choice.geometry || choice.perspective) {
        std::printf("quillmere: geometry correction %s, perspective texturing %s%s%s%s\n", choice.geometry ? "on" : "off",
                    choice.perspective ? "on" : "off", choice.culling ? ", precise culling" : "",
                    g_video_pgxp_mod_only ? " (PGXP mod)" : "",
                    choice.geometry && g_video_scale < 2 ? " (needs [video] supersampling >= 2 to be visible)" : "");
    }

    g_video_aspect_num = aspect_num;
    g_video_aspect_den = aspect_den;
    host_tell_display_aspect(aspect_num, aspect_den);
    if (aspect_num * 3 != aspect_den * 4) {
        std::printf("quillmere: widescreen %d:%d (%s%s%s; engages at game entry)\n", aspect_num, aspect_den,
                    g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_ws_anchor_addr != 0 ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
    }
    gpu_set_screen_kind(static_cast<u32>(g_video_screen));

    const int ir = psx_effective_internal_resolution();
    if (ir != 0) {
        if (g_video_scale < 2 && ir == -1) {
            std::printf("quillmere: internal resolution %s (reference %d lines): measured when the game window opens\n",
                        ir_label(ir).c_str(), g_video_ref_lines);
        } else if (g_video_renderer != 1) {
            // The software renderer has granted its scale; OpenGL grants when its context starts.
            picture_report_internal_resolution(g_video_scale);
        }
    }
    // Like the internal resolution's line, said once the renderer that draws has granted it.
    if (g_video_renderer != 1) picture_report_supersampling(g_video_scale);
    if (g_video_screen != 0)
        std::printf("quillmere: screen-colour model %s\n",
                    g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
}

}  // namespace QuillmereV4
