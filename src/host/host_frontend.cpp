// The host front end's start-up: SDL with its hints, the audio device with its resampler, the
// window sized for the output aspect, its icon and full-screen mode, the panel's cadence, the
// OpenGL context on the window (renderer 1; when it cannot come up the software renderer takes
// over without a message of its own) or the SDL 2D renderer, the machine lines an outside
// launcher reads, the staging buffer and texture sized once for the largest picture, and the
// host frame's registration with the GPU. Headless runs take the short path: the audio pumps
// without a device, no window, straight to the registration; with the hidden OpenGL context
// they render through it and refuse to fall back.
#include "host/host_frontend.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "content/gpu_hd_textures.h"
#include "core/gte/gte_precision.h"
#include "core/trace/frame_latency.h"
#include "core/trace/run_notes.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "framegen/passes/vk_renderer.h"
#include "gl/backend/glb_state.h"
#include "gl/dynres/dynres_api.h"
#include "gl/renderer/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "host/frontend_mod_settings.h"
#include "host/frontend_picture.h"
#include "host/host_audio.h"
#include "host/host_bezel.h"
#include "host/host_display.h"
#include "host/host_frame.h"
#include "host/host_icon.h"
#include "host/host_osd.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/host_window.h"
#include "host/input_config.h"
#include "host/internal_resolution.h"
#include "host/player_devices.h"
#include "platform/env.h"
#include "present/interp.h"
#include "present/postfx.h"
#include "present/postfx_preset.h"
#include "widescreen/pgxp.h"

extern "C" {
int g_headless = 0;
int g_headless_opengl = 0;
int g_hidden_window = 0;
int g_video_renderer = 1;
SDL_Window *sdl_window = nullptr;
SDL_Window *s_headless_gl_window = nullptr;
int g_input_deadzone_config[3] = {-1, -1, -1};
SDL_Renderer *sdl_renderer = nullptr;
SDL_Texture *sdl_texture = nullptr;
int g_gl_active = 0, g_vk_active = 0;
int g_video_hidpi_window = 0;
int g_video_scale = 1;
int g_video_aa = 1;
int g_video_post_aa = 0;
float g_video_bloom = 0.0f;
char g_video_post_shader[1024] = "";
int g_video_fmv_filter = 0;
int g_video_aspect_num = 4, g_video_aspect_den = 3;
int g_window_width = 0;
int g_render_thread = 0;
int g_render_thread_frames = 2;
int g_present_thread = 0;
int g_present_thread_slots = 3;
int g_frame_generation = 0;
int g_frame_generation_method = 0;
char g_window_title[256] = "Quillmere";
}

namespace {

// The line of the failure that ended the front end's start.
char s_failure[512] = "";

int fail(const char *format, const char *detail) {
    std::snprintf(s_failure, sizeof s_failure, format, detail);
    std::fputs(s_failure, stderr);
    return 1;
}

bool env_starts_with_1(const char *name) {
    const char *v = platform_env_get(name);
    return v && v[0] == '1';
}

// The texture pack the environment names, opened through the one texture-pack session of the
// process (the built-in texture plugin's); a pack that cannot be opened is reported and the run
// goes on without it. Then the renderer line an outside launcher reads.
//
// The outside launcher names the pack with PS1_KESTRIX_HD_TEXTURE_ROOT and its two switches. A
// player names a hash-named pack with QUILLMERE_HD_TEXTURE_ROOT, the root such a pack opens from
// when none is given; the session closes for an empty root, so the root is taken here, and that
// pack replaces textures unless PS1_KESTRIX_HD_REPLACEMENTS says otherwise.
void start_texture_pack_and_report() {
    const char *root = platform_env_get("PS1_KESTRIX_HD_TEXTURE_ROOT");
    bool player_root = false;
    if (!root || !*root) {
        root = platform_env_get("QUILLMERE_HD_TEXTURE_ROOT");
        player_root = root && *root;
    }
    if (root && *root) {
        const char *switch_on = platform_env_get("PS1_KESTRIX_HD_REPLACEMENTS");
        const int replacements = (switch_on ? switch_on[0] == '1' : player_root) ? 1 : 0;
        const int dump = env_starts_with_1("PS1_KESTRIX_HD_DUMP") ? 1 : 0;
        char error[512] = "";
        std::error_code ec;
        // Replacements come from an existing pack folder; only dumping may start a new one.
        if (!dump && !std::filesystem::is_directory(root, ec)) {
            std::snprintf(error, sizeof error, "texture pack folder %s does not exist", root);
        } else if (gpu_hd_textures_configure(root, replacements, dump, error, sizeof error)) {
            error[0] = '\0';
        } else if (!error[0]) {
            std::snprintf(error, sizeof error, "texture pack %s could not be opened", root);
        }
        if (error[0]) {
            std::fprintf(stderr, "KESTRIX_TEXTURES failed: %s\n", echo_path(error).c_str());
            std::fflush(stderr);
        }
    }
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    std::printf("KESTRIX_RENDERER geometry=%d perspective=%d cpu_tracking=%d color=%d lod=%d aniso=%d hd_active=%d "
                "replacements=%d dump=%d replacement_count=%zu\n",
                gte_geometry_correction_enabled() ? 1 : 0, gpu_texture_correction_enabled() ? 1 : 0,
                pgxp_cpu_mode() ? 1 : 0, g_video_pgxp_color, g_video_texture_lod, g_video_aniso, d.active,
                d.replacements, d.dump, static_cast<size_t>(d.replacement_count));
    std::fflush(stdout);
}

// The game session's renderers; the OpenGL one joins its render and present threads before
// its context goes.
void close_renderers() {
    if (g_gl_active) {
        gl_renderer_shutdown();
        g_gl_active = 0;
    }
    if (g_vk_active) {
        vk_renderer_shutdown();
        g_vk_active = 0;
    }
}

// The present texture, the renderer and the windows of a game session.
void destroy_session_windows() {
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    if (s_headless_gl_window) SDL_DestroyWindow(s_headless_gl_window);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
    s_headless_gl_window = nullptr;
}

}  // namespace

extern "C" {

void window_size_override(int *w, int *h) {
    const char *ws = platform_env_get("PS1_KESTRIX_WINDOW_WIDTH");
    const char *hs = platform_env_get("PS1_KESTRIX_WINDOW_HEIGHT");
    if (!ws || !hs) return;
    // A number too large for an int must not wrap into the accepted range.
    const NumRead<int> ew = num_read<int>(ws, kNumCDec, 640, 7680), eh = num_read<int>(hs, kNumCDec, 480, 4320);
    if (!ew.ok() || !eh.ok()) return;
    *w = ew.value;
    *h = eh.value;
}

int host_gl_context_init(SDL_Window *window) {
    // The renderer front could not take the OpenGL table before its context existed, so the
    // requested scale goes to the renderer here (the request as asked: the software renderer
    // that drew until now caps its own scale lower), and the front takes the table (and the
    // VRAM image) once the pipeline is ready. The picture set-up's texture filter went to the
    // software renderer that drew until now: the OpenGL table takes it here.
    glb_set_scale(std::max(g_video_requested_scale, 1));
    gl_renderer_set_post_aa(g_video_post_aa);
    gl_renderer_set_bloom(g_video_bloom);
    gl_renderer_set_post_shader(g_video_post_shader);
    if (!gl_renderer_init_context(window)) return 0;
    gr_set_backend(GPU_RENDERER_OPENGL);
    gr_init(vram);
    QuillmereV4::picture_report_internal_resolution(gr_scale());
    QuillmereV4::picture_report_supersampling(gr_scale());
    gr_set_texture_filter(QuillmereV4::picture_texture_filter());
    const char *cpu_present = platform_env_get("PSX_GL_FORCE_CPU_PRESENT");
    g_gl_fbo_present = cpu_present && cpu_present[0] && cpu_present[0] != '0' ? 1 : 0;
    return 1;
}

int host_frontend_start(const char *argv0) {
    // The OpenGL presenter asks the host for its OSD images and the vsync cadence.
    host_arm_present_hooks();
    if (g_headless) {
        host_audio_start(1);
        if (g_headless_opengl) {
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("quillmere: hidden OpenGL SDL init failed: %s\n", SDL_GetError());
            configure_core_gl_context_attributes();
            s_headless_gl_window = SDL_CreateWindow("quillmere hidden OpenGL validation", SDL_WINDOWPOS_UNDEFINED,
                                                    SDL_WINDOWPOS_UNDEFINED, 640, 480,
                                                    SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            if (!s_headless_gl_window) return fail("quillmere: hidden OpenGL window failed: %s\n", SDL_GetError());
            const bool hidden = (SDL_GetWindowFlags(s_headless_gl_window) & SDL_WINDOW_HIDDEN) != 0;
            gl_renderer_set_swap_interval(0);
            const int ready = host_gl_context_init(s_headless_gl_window);
            if (!ready || gr_backend() != GPU_RENDERER_OPENGL || !hidden) {
                fail("%s", "quillmere: hidden OpenGL validation unavailable; refusing fallback\n");
                if (ready) gl_renderer_shutdown();
                SDL_DestroyWindow(s_headless_gl_window);
                s_headless_gl_window = nullptr;
                SDL_Quit();
                return 1;
            }
            g_gl_active = 1;
            g_video_scale = gr_scale();
            // No panel to blend for: temporal blending is off, at the NTSC rate.
            gl_renderer_set_interpolation(0, 59.94, 0.0, 59.94, 0);
            latency_ring_set_backend("opengl");
            latency_ring_set_present_mode(0);
            std::printf("quillmere: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
            std::fflush(stdout);
        } else {
            std::printf("quillmere: headless frontend enabled\n");
            std::fflush(stdout);
        }
        gpu_set_vblank_callback(sdl_vblank_present);
        return 0;
    }

    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, g_video_aa ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, "1", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    const Uint32 want = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    if (SDL_WasInit(want) != want && SDL_Init(want) != 0) return fail("SDL_Init failed: %s\n", SDL_GetError());
    host_display_watch_loss();

    // Input: the maps and keybinds, then the configured dead zones over input.ini's.
    load_input_config(argv0);
    const int common = g_input_deadzone_config[0] < 0 ? 3277 : std::min(g_input_deadzone_config[0], 32767);
    for (int p = 0; p < 2; ++p)
        g_players[p].deadzone = g_input_deadzone_config[p + 1] < 0 ? common : std::min(g_input_deadzone_config[p + 1], 32767);
    controller_deadzone = g_players[0].deadzone;
    kestrix_apply_players();

    // Sound, once the players' devices are open.
    host_audio_start(0);

    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (g_video_renderer == 1) {
        configure_core_gl_context_attributes();
        flags |= SDL_WINDOW_OPENGL;
        if (g_video_scale >= 2 || psx_effective_internal_resolution() == -1) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    int mode = g_fullscreen;
    if (g_hidden_window) {
        flags |= SDL_WINDOW_HIDDEN;
        mode = 0;
    }
    g_video_hidpi_window = (flags & SDL_WINDOW_ALLOW_HIGHDPI) != 0;
    int w = g_window_width, h = 0;
    clamp_window_aspect(&w, &h, g_video_aspect_num, g_video_aspect_den);
    window_size_override(&w, &h);
    sdl_window = SDL_CreateWindow(g_window_title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, flags);
    if (!sdl_window) return fail("SDL_CreateWindow failed: %s\n", SDL_GetError());
    psx_apply_window_icon(sdl_window, argv0);
    psx_window_fullscreen_reset(&s_window_fullscreen);
    if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, mode) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());
    refresh_host_display_cadence(1, 1);

    if (g_video_renderer == 1) {
        if (psx_effective_internal_resolution() == -1) {
            const int display_h = psx_sdl_display_pixel_height(sdl_window);
            const int matched = psx_resolve_internal_scale_ss(-1, g_video_ref_lines, display_h, 32, g_video_ss_milli);
            g_video_scale = g_video_requested_scale = matched;
            QuillmereV4::picture_set_internal_resolution_asked(matched);
            std::printf("quillmere: internal resolution Match display: %d px -> %dx requested\n", display_h, matched);
        }
        gl_renderer_set_swap_interval(present_effective_swap_interval());
        // Known before the context comes up, so its start reports the dynamic-resolution levels.
        gl_renderer_set_dynamic_resolution(psx_dynres_requested());
        if (host_gl_context_init(sdl_window)) g_gl_active = 1;
        if (g_gl_active) {
            dynres_setup();
            host_bezel_load(psx_mod_bezel_artwork(), argv0);
            // Said either way, so the log tells whether blending runs and for which panel.
            host_gl_set_interpolation();
        }
    }
    // Without a context the software renderer takes over.
    if (!g_gl_active && g_video_renderer != 0) {
        g_video_renderer = 0;
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        std::printf("quillmere: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n");
        // The context's start set the software rasteriser to 1x (OpenGL's mirror of VRAM); drawing
        // on its own again, it takes the scale asked, as a run that chose it does.
        gr_set_scale(std::max(g_video_requested_scale, 1));
        g_video_scale = gr_scale();
        QuillmereV4::picture_report_internal_resolution(gr_scale());
        QuillmereV4::picture_report_supersampling(gr_scale());
        std::fflush(stdout);
    }
    latency_ring_set_backend(g_gl_active ? "opengl" : "software");
    latency_ring_set_present_mode(present_effective_swap_interval());

    const int scale = std::clamp(g_video_scale, 1, 4);
    if (!g_gl_active && !g_vk_active) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        sdl_renderer = psx_sdl_create_renderer(sdl_window, present_effective_swap_interval() != 0 ? 3 : 1, 0);
        if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
        if (!sdl_renderer) return fail("SDL_CreateRenderer failed: %s\n", SDL_GetError());
        const int lh = 480 * scale;
        g_logical_w = g_video_aspect_num * lh / g_video_aspect_den;
        SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, lh);
        SDL_RenderSetIntegerScale(sdl_renderer, SDL_FALSE);
    }

    if (g_gl_active) {
        GlScaleReport r{};
        gl_renderer_scale_info(&r);
        std::printf("KESTRIX_DISPLAY renderer=opengl requested_scale=%d effective_scale=%d drawable=%dx%d max_scale=%d "
                    "clamp_reason=%d\n",
                    r.requested, r.effective, r.drawable_w, r.drawable_h, r.largest_fit, r.clamp_reason);
    } else {
        std::printf("KESTRIX_DISPLAY renderer=%d requested_scale=%d\n", g_video_renderer, g_video_scale);
    }
    std::fflush(stdout);
    start_texture_pack_and_report();
    if (!ensure_sdl_pixel_buf_capacity(static_cast<u64>(scale) * scale * 368640)) {
        const std::string line = "failed to allocate " + std::to_string(scale) + "x staging buffer\n";
        return fail("%s", line.c_str());
    }
    if (!g_gl_active && !g_vk_active && ensure_sdl_present_texture(640 * scale, 576 * scale) != 0)
        return fail("SDL_CreateTexture failed: %s\n", SDL_GetError());
    log_present_cadence();
    gpu_set_vblank_callback(sdl_vblank_present);
    return 0;
}

const char *host_frontend_failure(void) { return s_failure; }

void host_frontend_close_session(void) {
    close_renderers();
    destroy_session_windows();
}

void host_frontend_shutdown(void) {
    static bool done = false;
    if (done) return;
    done = true;
    // The watchdog samples the emulation state and writes its heartbeat: it stops before the
    // process's exit handlers close the streams and destroy the statics it uses.
    freeze_heartbeat_stop();
    close_renderers();
    // The texture pack's decode and dump workers end before the process does.
    gpu_hd_textures_shutdown();
    destroy_session_windows();
    if (SDL_WasInit(0) != 0) SDL_Quit();
}

}  // extern "C"
