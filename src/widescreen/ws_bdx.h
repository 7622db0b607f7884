// The backdrop-extension detector: in native-wide mode, watches each frame's textured
// rectangles on a grid of 8-pixel columns and up to 32 rows, decides whether they cover the
// 4:3 area but not the wide margins ("short"), and confirms the verdict when two short frames
// come within six frames of each other. A confirmed backdrop is presented at native 4:3.
#pragma once
#include "util/types.h"

extern "C" {

struct WsBdxRecord {
    u32 frame;
    s32 active;
    s32 pending;
    s32 width;
    s32 height;
    s32 offset;
    s32 origin;
    s32 columns;
    s32 row_height;
    s32 rows;
    s32 xmin, xmax;
    u32 rect_count;
    u32 column_masks[1024];
    u32 eval_frame;
    u32 rects;
    s32 x[2];
    s32 reveal;
    s32 full;
    s32 short_;
    u32 canon_pct;
    u32 left_pct, right_pct;
    s32 seen;
    s32 confirmed;
    u32 last_short;
    u32 confirmed_frame;
    u64 evaluations;
    u64 short_frames;
};
extern WsBdxRecord ws_bdx;

// The GPU core's steps for a drawing command: a new collection at the first command of a
// frame, then the textured rectangle fed or the first polygon or line ending the rectangle
// phase. Called for GP0 0x20-0x7F while native-wide has a positive side offset.
void ws_bdx_command(u32 opcode);
void ws_bdx_rect(s32 left, s32 top, s32 right, s32 bottom);
void ws_bdx_evaluate(void);
// 1 while the confirmation is current (confirmed at the last short frame, under 7 frames ago).
int ws_bdx_scene_confirmed(void);
// Clears the whole record (GPU reset and state load).
void ws_bdx_reset(void);
}
