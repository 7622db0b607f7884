// The host's master volume and its on-screen display interface: toasts, the volume bar, the
// save-state menu and the rewind browser are drawn over the frame; the status line has no look
// of its own yet (its body is empty). The OpenGL presenters fetch the overlay images through
// their seam to the host (present/present_host_hooks.h, armed by host_arm_present_hooks);
// host_osd_draw_sdl composites them on the SDL 2D renderer.
#pragma once
#include "util/types.h"

struct SDL_Renderer;
struct SDL_Texture;

extern "C" {

// Master volume in per cent, 0..100; starts at 100 and is not saved.
int host_volume_get(void);
void host_volume_set(int percent);
void host_volume_adjust(int delta);

// A toast: text (copied; cut at 76 characters, shown in capitals) replaces any toast shown,
// for ms milliseconds and at least as many presents as ms holds at 60 Hz. Any thread.
void host_osd_push(const char *text, u32 ms);
void host_osd_set_status(const char *text);
void host_osd_set_diagnostics(void);
// Shows the volume bar at the current volume for 1.5 s (and at least 90 presents). Any thread.
void host_osd_show_volume(void);
// Toast and volume-bar images (opaque 0xAARRGGBB rows, meant to be drawn n times their size
// for every 480 output lines): non-zero only with an image; the outputs that are given
// receive null, 0, 0 otherwise. Each answer with an image counts as one present of it.
int host_osd_image(const u32 **pixels, int *width, int *height);
int host_osd_volume_image(const u32 **pixels, int *width, int *height);
// The toast image the next present would show, as host_osd_image gives it, without counting a
// present and without ending the toast: for a capture, which must not change what is seen.
int host_osd_image_shown(const u32 **pixels, int *width, int *height);
// 1 while a toast or the volume bar is still to be shown: they end by their presents, so a
// loop that re-presents only on a change (the paused menu) keeps presenting until they have.
int host_osd_timed_live(void);
void host_osd_present_done(void);
// 1 while an overlay (save-state menu, rewind browser) wants the screen re-presented.
int host_osd_needs_present(void);
// The save-state menu's 640 x 480 image while it is open.
int host_osd_menu_image(const u32 **pixels, int *width, int *height);
// The toast's top row in an output out_h rows high, the toast drawn drawn_h rows high: margin
// rows from the top, or, while the save-state menu covers the output (menu_shown), centred in
// the rows the menu leaves empty above its footer, so that it covers none of the menu.
int host_osd_toast_top(int out_h, int drawn_h, int margin, int menu_shown);

// Composites the rewind overlay, the save-state menu, the toast and the volume bar (over the
// menu) into the renderer's current target.
void host_osd_draw_sdl(SDL_Renderer *renderer);
// Draws one ARGB image through a cached streaming texture (recreated when the size changes)
// at x 0, y top, stretched to dst_w × dst_h (the image size where those are 0 or less).
// Arms the OpenGL presenter's seam to the host with these images, the re-present wish and the
// pacing's vsync cadence (present/present_host_hooks.h); host_frontend_start calls it.
void host_arm_present_hooks(void);
void sdl_blit_argb(SDL_Renderer *renderer, SDL_Texture **texture, int *tex_w, int *tex_h, const u32 *pixels, int w,
                   int h, int top, int dst_w, int dst_h);

}  // extern "C"
