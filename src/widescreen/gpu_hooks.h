// What the GPU asks of the widescreen layer while it decodes GP0 commands, and the
// per-scene widescreen state the GPU's reset clears.
#pragma once
#include "core/types.h"

extern "C" {
// 0 off, 1 projection, 2 native-wide.
extern s32 ws_mode;
// The 2D-background host arena; size 0 when none is set.
extern u32 g_bg2d_host_base;
extern u32 g_bg2d_host_size;

// The current packet's address minus 4 when it is a 2D-background host-arena packet, else 0.
u32 ws_bg2d_host_packet(void);
// 1 when presentation falls back to native 4:3 this frame.
int gpu_ws_present_native_43(void);
// 1 when the current packet was tagged as a world primitive within the last 2 frames.
int ws_tagged_world_primitive(void);

// Called by the GPU's reset: the scene latch, backdrop coverage, activity stamps and
// counters; the HUD-anchor, background, reveal-clear, repeat-rect and screen-mask tag
// tables; the FMV and scene-hold caches.
void gpu_ws_reset_scene_state(void);
void gpu_ws_reset_tag_tables(void);
void gpu_ws_reset_caches(void);
}
