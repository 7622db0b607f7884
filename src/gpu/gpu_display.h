// Display control: GP1, GPUSTAT with its poll switch, the display geometry and the
// vertical-blank tick with the deferred present. Everything runs on the emulation thread.
#pragma once
#include "util/types.h"

extern "C" {

// The displayed picture's geometry, read by every consumer of the display.
struct GpuDisplayInfo {
    s32 display_x;        // VRAM x of the displayed area
    s32 display_y;        // VRAM y of the displayed area
    s32 width;            // visible width in pixels, at most 640
    s32 height;           // visible lines (doubled when interlaced)
    s32 frame_height;     // 24-bit: the whole frame's height; 15-bit: equal to height
    s32 top;              // 24-bit: lines above the first visible line; else 0
    s32 crop;             // 24-bit: programmed lines above the first visible line; else 0
    s32 screen_offset_y;  // picture centre against the frame's centre line, in lines
    s32 depth24;
    s32 disabled;
};

u32 gpu_read_gpustat(void);
void gpu_write_gp1(u32 word);

// Fills out and returns its frame_height.
s32 gpu_get_display_info(GpuDisplayInfo *out);
// The raw display ranges and resolution fields, into every non-null pointer.
void gpu_get_crtc_debug(s32 *x1, s32 *x2, s32 *y1, s32 *y2, s32 *hres1_out, s32 *hres2_out);

// The per-vblank host frame; null makes the vblank a pure interrupt.
void gpu_set_vblank_callback(void (*fn)(void));
// Once per vertical-blank event: field toggle, per-frame statistics, the mod tick, line 0,
// then the host frame (or a deferred present under netplay).
void gpu_vblank_tick(void);

// The deferred present: armed at vblank under netplay, run at an interrupt-check point.
void gpu_vblank_arm_deferred_present(void);
u8 gpu_vblank_present_pending(void);
// Drops a pending present and its re-entry flag.
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);
void gpu_vblank_flush_present(void);

// Vblanks faked by the GPUSTAT poll switch.
extern u64 g_pollhack_vblank_count;
// The previous frame's draw-offset statistics (E5h y offsets).
extern s32 g_doff_min_last, g_doff_max_last;
extern u32 g_doff_cnt_last;
}
