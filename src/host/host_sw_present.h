// Netplay's use of the presenters: the SDL software present re-presenting the last frame while
// a session stalls, and the CPU-authoritative VRAM a session forces (dual raster under OpenGL,
// else the software renderer at scale 1 through the SDL present path).
#pragma once

extern "C" {
// At most once per hold interval (the frame period within 8..33 ms) re-presents the last
// frame: through the OpenGL presenter (frame interpolation suspended) or the SDL software path.
void netplay_hold_last_present_tick(void);
// Forces CPU-authoritative VRAM for a netplay session; nothing calls it in this build.
void psx_frontend_netplay_force_sw_gpu(void);
// 1 while dual raster is live: the OpenGL present over the software rasteriser's VRAM with
// OpenGL active, its frame-buffer present off and the renderer in dual CPU authority.
int netplay_gl_dual_quality(void);
// Forgets the forced software GPU and dual raster (the session's teardown).
void netplay_present_unlock(void);
// 1 while the session's picture is made at scale 1 (software GPU forced, dual raster or the
// simulation at native scale): the SDL present path is sized for 1x then.
int netplay_present_at_sim_scale(void);
}
