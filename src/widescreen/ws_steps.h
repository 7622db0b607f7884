// Widescreen steps the GPU core runs per command, besides the transforms of gpu_hooks.h.
#pragma once
#include "util/types.h"

extern "C" {
// Before a command is dispatched: the background phase, the view step (margins cleared where
// the view pads, the command's view handed to the renderer), the overhang count of untagged
// polygons reaching 24 pixels beyond the 4:3 screen, and the backdrop-extension feed.
void ws_gp0_command_stage(u8 op);
// 1 when the command is split-screen UI shared by both halves, to be drawn once per half.
int ws_shared_ui_command(u8 op);
// A flat quad tagged as a screen mask: 1, after its margin pieces were drawn.
int ws_screen_mask_quad(const s32 x[4], const s32 y[4]);
// The black opaque line between the two halves of a split screen (pixel bounds, before the draw
// offset), drawn into the native target rather than stretched; 1 when it was (the command ends).
int ws_split_divider(s32 left, s32 right, s32 top, s32 bottom, int line);
// A textured rectangle tagged as a reveal: clears both wide margins over its rows.
void ws_reveal_clear(s32 y, s32 h);
}
