// The software present path: the CPU pixel buffer the picture is staged into (with 24-bit
// movie conversion and the blanking at a movie's start), 60 FPS smoothing and frame blending,
// and the SDL 2D renderer present with its letterboxed destination and the stall fall-back.
#pragma once
#include "util/types.h"
#include "gpu/gpu_display.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Rect;

extern "C" {

extern u32 *sdl_pixel_buf;
extern u64 sdl_pixel_buf_capacity;
extern int sdl_texture_width, sdl_texture_height;
extern int s_sw_scale_nearest;
extern int g_video_depth24_trailing_margin;
extern int s_d24_prev_mdec;
extern bool s_d24_saw_gap;
extern int s_d24_cutover_blank;
extern u32 g_present_slow_count;
extern int g_logical_w;
extern int g_smooth_60fps;
extern bool s_sw_hold_valid;

struct Smooth60State {
    u32 *prev;  // grows with the picture
    u64 prev_capacity;
    u64 hash;
    u32 width, height;
    bool valid, repeat_seen, announced;
};
extern Smooth60State g_smooth_60_state;

bool ensure_sdl_pixel_buf_capacity(u64 pixels);
// Frees the CPU pixel buffer (a game session's end that keeps the process for the lobby); the
// next staging allocates it again.
void release_sdl_pixel_buf(void);
int ensure_sdl_present_texture(int w, int h);
void depth24_cutover_tick(int depth24);
void depth24_stage_scanout(const GpuDisplayInfo *display, u32 *pixels, unsigned width);
void smooth_60_present(u32 *pixels, unsigned width, unsigned height, bool eligible);
void smooth_60_drop(void);
void psx_sdl_render_copy(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Rect *src, const SDL_Rect *dst);
void present_session_reset(void);

// What the staging produced: the picture's size in pixels, the scale it was staged at and
// whether it is shown as 4:3.
struct StagedPicture {
    int width, height, scale;
    int four_three;
    int wide;
    int depth24;
};
// Stages the display into sdl_pixel_buf for the SDL renderer (at its scale) or the OpenGL
// presenter (at 1x). present_height is the lines the picture is shown with; four_three and
// pillarbox are the host frame's decisions. The buffer
// must already hold max(shown, present height) × width × 16 pixels at the clamped scale. When
// a wide picture was asked for but could not be staged, the frame's present-ring entry (when
// given) is patched to what was shown: the normal path, the fallback flag and the display width.
struct PresentRingEntry;
StagedPicture present_stage_cpu(const GpuDisplayInfo *display, int present_width, int shown_height,
                                int present_height, int wide, int four_three, int pillarbox,
                                PresentRingEntry *ring_entry);

// The destination rectangle of the SDL present, x/y/w/h, in the renderer's logical space
// (logical width × 480·scale) and, when the output size is known, in output pixels.
struct PresentRect {
    int x, y, w, h;
};
PresentRect present_logical_destination(int logical_w, int scale, int four_three, int present_height);
PresentRect present_output_destination(int out_w, int out_h, int four_three, int present_height);

// Counts a present that took ticks at frequency; the third stall of 251 ms or more turns the
// renderer's vsync off. Returns 1 when it did so now.
int present_note_duration(u64 ticks, u64 frequency);

// The SDL present of a staged picture (staging, then steps 1-13). 1 when presented.
int present_sdl_picture(const StagedPicture *picture, int present_height);
// Re-presents the last picture the SDL present showed (black without one) with the overlays,
// and takes a pending screenshot of it.
void present_sdl_hold_last(void);

}  // extern "C"
