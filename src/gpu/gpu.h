// The GPU unit: its state, the 1 MiB VRAM image, the GP0 input (command collection,
// polylines, CPU-to-VRAM data), the VRAM-to-CPU read-out through GPUREAD, power-on and
// reset. Everything runs on the emulation thread.
#pragma once
#include "util/types.h"
#include "gpu/gpu_ws_hooks.h"

extern "C" {

enum : int {
    GPU_VRAM_WIDTH = 1024,
    GPU_VRAM_HEIGHT = 512,
    GPU_VRAM_BYTES = GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2,
};

// gp0_state values.
enum : int {
    GP0_STATE_IDLE = 0,
    GP0_STATE_PARAMETERS = 1,
    GP0_STATE_CPU_TO_VRAM = 2,
    GP0_STATE_FLAT_POLYLINE = 3,
    GP0_STATE_SHADED_POLYLINE = 4,
};

enum : u32 { GP0_SOURCE_UNKNOWN = 0xFFFFFFFFu };

// A CPU-to-VRAM upload as first seen (the A0 history).
struct GpuA0HistoryRecord {
    u16 x, y, w, h;
    u32 first_words[4];
    s32 words;  // data words received
    u32 func;   // guest function executing when the upload started
    u32 sp, ra, s1, s2, a0, a1;
    u32 frame;
    u32 stack[10];  // guest words at sp, sp+4, ..., sp+36 while they lie in RAM
};

// A VRAM-to-CPU read (the C0 history).
struct GpuC0HistoryRecord {
    u16 x, y, w, h;
    u32 func;
    u32 sp, s1;
    u32 first_results[4];
    s32 results;  // GPUREAD results delivered
    u32 frame;
};

enum : u32 { GPU_A0_HISTORY_SIZE = 128, GPU_C0_HISTORY_SIZE = 256 };

// VRAM.
extern u16 vram[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];
extern u16 vram_write_pixels[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];

// Drawing registers.
extern u32 texpage_x, texpage_y, semi_transparency, texpage_colors;
extern u32 dither_enabled, draw_to_display, texture_disable, set_mask_bit, check_mask_bit;
extern u32 texture_window_value;
extern u32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern s32 draw_offset_x, draw_offset_y;

// Display registers.
extern u32 display_area_x, display_area_y;
extern u32 h_display_x1, h_display_x2, v_display_y1, v_display_y2;
extern u32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled;
extern u32 reverse_flag, interlace_field, irq1_flag, dma_direction, lcf, gpustat_poll_count;
extern u32 s_power_on_video_mode;

// GP0 input.
extern s32 gp0_state;
extern u32 gp0_cmd_buf[16];
extern s32 gp0_words_collected, gp0_words_needed;
extern u32 gp0_next_source_addr;
extern u32 gp0_cmd_source_addr;

// Polylines.
extern u16 polyline_color;
extern s32 polyline_prev_x, polyline_prev_y;
extern u16 polyline_prev_c;
extern s32 polyline_semi_trans;
extern s32 polyline_has_prev;

// CPU-to-VRAM transfer.
extern u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
extern s32 vram_write_remaining;

// VRAM-to-CPU transfer.
extern u32 vram_read_active;
extern u16 vram_read_x, vram_read_col, vram_read_y, vram_read_row, vram_read_w, vram_read_h;
extern u32 gpuread_latch;

// Display bookkeeping shared with the widescreen layer.
extern s32 ws_fb_base[4];
extern s32 ws_fb_n;
extern s32 s_d24_prev_disp_h;
struct GpuSplitTrace {
    u8 left;
    u8 right;
    s16 display_w;
    s16 display_h;
};
extern GpuSplitTrace split_trace_this;
extern u8 split_recent_left_age, split_recent_right_age;
extern s16 split_recent_display_w, split_recent_display_h;

// Statistics of the GP0 path; never reset.
extern u64 gp0_write_count;
extern u32 gp0_opcode_count[256];
extern u64 gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;

// Transfer histories; they survive resets.
extern GpuA0HistoryRecord a0_history[GPU_A0_HISTORY_SIZE];
extern s32 a0_history_count;
extern s32 a0_capture_slot;
extern GpuC0HistoryRecord c0_history_fwd[GPU_C0_HISTORY_SIZE];
extern u64 c0_history_count_fwd;
extern s32 c0_capture_slot_fwd;

// Power-on and reset.
void gpu_init(void);
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int clear);

// The GP0 port.
void gpu_set_gp0_source(u32 guest_address);
void gpu_write_gp0(u32 word);
u32 gpu_read_gpuread(void);
s32 gp0_command_word_count(u8 opcode);
s32 gpu_gp0_command_word_count(u8 opcode);
void gp0_commit_cpu_to_vram(void);

// Transfer set-ups of GP0 A0h-BFh and C0h-DFh, from the words in gp0_cmd_buf.
void gp0_exec_cpu_to_vram_setup(void);
void gp0_exec_vram_to_cpu_setup(void);

// Whether the packet being decoded takes 16-bit x coordinates: a 2D-background arena packet,
// or a tagged world primitive in native-wide while the frame keeps its wide picture. Asked only
// while an arena is set; the answers come from the widescreen table.
int gpu_vertex_wide_x(void);
// The vertex rule: y is 11 bits signed; x is 11 bits signed, or 16 for widescreen packets.
// Inline, as the polygon and polyline paths decode every vertex word with it: without an arena
// (the common case) it is two shifts, and the widescreen question stays out of line.
inline void parse_vertex(s32 word, s32 *x, s32 *y) {
    const u32 w = static_cast<u32>(word);
    *y = static_cast<s32>(w << 5) >> 21;
    const bool wide_x = g_bg2d_host_size != 0 && gpu_vertex_wide_x() != 0;
    *x = wide_x ? static_cast<s32>(w << 16) >> 16 : static_cast<s32>(w << 21) >> 21;
}
// A colour word's 24-bit colour reduced to 5-5-5.
u16 gpu_color_555(u32 word);

// VRAM access.
u8 *gpu_get_vram(void);
u16 *gpu_get_vram_ptr(void);
s32 gpu_get_vram_bytes(void);
u16 gpu_vram_peek(u32 x, u32 y);
}
