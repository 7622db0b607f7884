// The host front end: its start-up (the window, the renderer, the staging buffers and the
// host frame's registration with the GPU) and the globals the host shell shares, plus the
// shutdown services the launcher calls.
#pragma once
#include "util/types.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

extern "C" {

// The kind of run the command line chose: headless (no window; with an OpenGL context when
// g_headless_opengl is set), a hidden window, and the renderer (0 software, 1 OpenGL, 2 Vulkan).
extern int g_headless;
extern int g_headless_opengl;
extern int g_hidden_window;
extern int g_video_renderer;

extern SDL_Window *sdl_window;
extern SDL_Window *s_headless_gl_window;
extern SDL_Renderer *sdl_renderer;
extern SDL_Texture *sdl_texture;
extern int g_gl_active, g_vk_active;
extern int g_video_hidpi_window;
// Presentation values the start-up sets: internal scale (1..), anti-aliasing, output aspect,
// configured window width (0 = computed), render thread request.
extern int g_video_scale;
extern int g_video_aa;
// Post anti-aliasing (0 off, 1 FXAA, 2 high-quality FXAA), bloom strength and the post-effect
// preset ("" none) handed to the OpenGL renderer before its context comes up.
extern int g_video_post_aa;
extern float g_video_bloom;
extern char g_video_post_shader[1024];
// The filter of pictures staged on the CPU (movies): 0 nearest, 1 bilinear, 2 sharp, 3 bicubic.
extern int g_video_fmv_filter;
extern int g_video_aspect_num, g_video_aspect_den;
extern int g_window_width;
extern int g_render_thread;
// Guest frames the render thread may run behind (1..8).
extern int g_render_thread_frames;
// Swaps on a present thread while the render thread runs (and its swap slots, 2 to 4).
extern int g_present_thread, g_present_thread_slots;
// Smooth motion (frame generation) asked for, and its method (1 reprojection, else replay).
extern int g_frame_generation, g_frame_generation_method;
// The game window's title: "Quillmere", game.toml's window title, or --window-title.
extern char g_window_title[256];
// Configured stick dead zones: common, player 1, player 2 (-1 unset), applied after input.ini.
extern int g_input_deadzone_config[3];

// The start-up's window, sound and renderer, once the devices and cards are up. argv0 finds the
// icon beside the program. 0 when the front end is up and the host frame is registered;
// otherwise the run ends with status 1 (the line is already printed).
int host_frontend_start(const char *argv0);
// The line the last failed host_frontend_start printed, for the box that says it; empty when
// none failed.
const char *host_frontend_failure(void);
// PS1_KESTRIX_WINDOW_WIDTH and _HEIGHT replace the window size only when both are set and
// lie in 640..7680 and 480..4320.
void window_size_override(int *w, int *h);

// Hands the post-effect settings to the OpenGL renderer and brings its context and pipeline up
// on window. 1 when ready; 0 when no context is left (the caller falls back or refuses).
int host_gl_context_init(SDL_Window *window);

// The run's end after the ordered shutdown: the freeze watchdog stopped, the OpenGL renderer shut down with its render and
// present threads joined, the texture pack's workers ended, the present texture, the renderer
// and the windows destroyed, then SDL_Quit, each step logged. Every way a windowed run ends
// (the scheduler's return, a closed window, a console signal, a menu's quit) passes through
// it once; later calls do nothing.
void host_frontend_shutdown(void);
// A game session's end that keeps the lobby: the renderers shut down (the OpenGL one's threads
// joined), the present texture, the renderer and the windows destroyed. SDL, the freeze
// watchdog and the texture pack stay for the next session; may run once per session.
void host_frontend_close_session(void);

void psx_local_mouse_clear(void);

}  // extern "C"
