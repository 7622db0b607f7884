// The GPU unit's state and the GP0 input side. Words arrive one at a time from the bus,
// the DMA and the mod image loader, each announced by its guest address; they are gathered
// into complete commands, cut into polyline segments or streamed into VRAM as upload data.
#include "gpu/gpu.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/debug_hooks.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/scheduled_events.h"
#include "core/trace/fatal.h"
#include "gpu/display_readout.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu_content_hooks.h"
#include "gpu/gpu_ws_hooks.h"
#include "gpu/renderer.h"
#include "gpu/vram_dirty.h"
#include "platform/memory_hint.h"

extern "C" {

u16 vram[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];
u16 vram_write_pixels[GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT];

u32 texpage_x, texpage_y, semi_transparency, texpage_colors;
u32 dither_enabled, draw_to_display, texture_disable, set_mask_bit, check_mask_bit;
u32 texture_window_value;
u32 draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
s32 draw_offset_x, draw_offset_y;

u32 display_area_x, display_area_y;
u32 h_display_x1 = 512, h_display_x2 = 3072, v_display_y1 = 16, v_display_y2 = 256;
u32 hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled = 1;
u32 reverse_flag, interlace_field, irq1_flag, dma_direction, lcf, gpustat_poll_count;
u32 s_power_on_video_mode;

s32 gp0_state;
u32 gp0_cmd_buf[16];
s32 gp0_words_collected, gp0_words_needed;
u32 gp0_next_source_addr = GP0_SOURCE_UNKNOWN;
u32 gp0_cmd_source_addr = GP0_SOURCE_UNKNOWN;

u16 polyline_color;
s32 polyline_prev_x, polyline_prev_y;
u16 polyline_prev_c;
s32 polyline_semi_trans;
s32 polyline_has_prev;

u16 vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
s32 vram_write_remaining;

u32 vram_read_active;
u16 vram_read_x, vram_read_col, vram_read_y, vram_read_row, vram_read_w, vram_read_h;
u32 gpuread_latch;

s32 ws_fb_base[4];
s32 ws_fb_n;
s32 s_d24_prev_disp_h;
GpuSplitTrace split_trace_this;
u8 split_recent_left_age = 255, split_recent_right_age = 255;
s16 split_recent_display_w, split_recent_display_h;

u64 gp0_write_count;
u32 gp0_opcode_count[256];
u64 gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;

GpuA0HistoryRecord a0_history[GPU_A0_HISTORY_SIZE];
s32 a0_history_count;
s32 a0_capture_slot = -1;
GpuC0HistoryRecord c0_history_fwd[GPU_C0_HISTORY_SIZE];
u64 c0_history_count_fwd;
s32 c0_capture_slot_fwd = -1;
}

namespace {

// Opcode ranges and their word counts; the first row that holds an opcode wins.
struct WordCountRow {
    u8 lo, hi;
    s8 words;
};
constexpr WordCountRow kWordCounts[] = {
    {0x02, 0x02, 3},  {0x20, 0x23, 4},  {0x24, 0x27, 7}, {0x28, 0x2B, 5}, {0x2C, 0x2F, 9},
    {0x30, 0x33, 6},  {0x34, 0x37, 9},  {0x38, 0x3B, 8}, {0x3C, 0x3F, 12}, {0x40, 0x47, 3},
    {0x48, 0x4F, -1}, {0x50, 0x57, 4},  {0x58, 0x5F, -1}, {0x60, 0x63, 3}, {0x64, 0x67, 4},
    {0x68, 0x6B, 2},  {0x6C, 0x6F, 3},  {0x70, 0x73, 2}, {0x74, 0x77, 3}, {0x78, 0x7B, 2},
    {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},  {0xA0, 0xDF, 3}, {0xF0, 0xFE, 0},
};

// The rows spread over all 256 opcodes once, at compile time: every command word looks its
// count up.
constexpr auto kWordCountOf = [] {
    std::array<s8, 256> t{};
    for (int op = 0; op < 256; ++op) {
        t[op] = 1;
        for (const WordCountRow &row : kWordCounts)
            if (op >= row.lo && op <= row.hi) {
                t[op] = row.words;
                break;
            }
    }
    return t;
}();

constexpr u32 kPolylineEndMask = 0xF000F000u;
constexpr u32 kPolylineEnd = 0x50005000u;

// The guest registers diagnostics record beside a transfer; 0 without a CPU context.
u32 debug_reg(unsigned r) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[r] : 0; }

// A polyline keeps its previous vertex with the draw offset added; the segment's steps take
// the guest's coordinates and add the offset themselves.
void polyline_remember(s32 x, s32 y) {
    polyline_prev_x = x + draw_offset_x;
    polyline_prev_y = y + draw_offset_y;
}

// The first vertex completes the polyline's command as far as its per-command stage reads it
// (the command word and a first vertex, like a line's): the stage runs before any segment.
void polyline_first_vertex(u32 word) {
    gp0_cmd_buf[1] = word;
    gp0_stage_command(static_cast<u8>(gp0_cmd_buf[0] >> 24));
}

// The segment from the previous vertex to the guest's (x, y) goes through the steps of a line
// command on its guest coordinates; a segment they drop (beyond the size limit, a divider drawn
// on the native target, outside the drawing area) draws nothing here, but its end still starts
// the next one. True with the screen coordinates to draw at.
bool polyline_segment(s32 x, s32 y, bool flat, s32 sx[2], s32 sy[2]) {
    sx[0] = polyline_prev_x - draw_offset_x;
    sy[0] = polyline_prev_y - draw_offset_y;
    sx[1] = x;
    sy[1] = y;
    return gp0_place_line_segment(sx, sy, flat ? 1 : 0) != 0;
}

// The two polyline word handlers stay out of line: inlined, they cost every GP0 word a longer
// prologue in gpu_write_gp0, and few titles draw polylines.
[[gnu::noinline]] void flat_polyline_word(u32 word) {
    if ((word & kPolylineEndMask) == kPolylineEnd && polyline_has_prev >= 2) {
        gp0_state = GP0_STATE_IDLE;
        return;
    }
    s32 x, y, sx[2], sy[2];
    parse_vertex(static_cast<s32>(word), &x, &y);
    if (polyline_has_prev == 0) polyline_first_vertex(word);
    else if (polyline_segment(x, y, true, sx, sy)) gr_draw_line(sx[0], sy[0], sx[1], sy[1], polyline_color);
    polyline_remember(x, y);
    if (polyline_has_prev < 2) ++polyline_has_prev;
}

// Phases: 0 first vertex, 1 colour, 2 vertex, 3 colour or terminator.
[[gnu::noinline]] void shaded_polyline_word(u32 word) {
    s32 x, y, sx[2], sy[2];
    switch (polyline_has_prev) {
        case 0:
            polyline_first_vertex(word);
            parse_vertex(static_cast<s32>(word), &x, &y);
            polyline_remember(x, y);
            polyline_prev_c = polyline_color;
            polyline_has_prev = 1;
            break;
        case 2:
            parse_vertex(static_cast<s32>(word), &x, &y);
            if (polyline_segment(x, y, false, sx, sy))
                gr_draw_shaded_line(sx[0], sy[0], polyline_prev_c, sx[1], sy[1], polyline_color);
            polyline_remember(x, y);
            polyline_prev_c = polyline_color;
            polyline_has_prev = 3;
            break;
        case 3:
            if ((word & kPolylineEndMask) == kPolylineEnd) {
                gp0_state = GP0_STATE_IDLE;
                break;
            }
            [[fallthrough]];
        default:  // 1
            polyline_color = gpu_color_555(word);
            polyline_has_prev = 2;
            break;
    }
}

// Writes one upload pixel and moves to the next; true when the rectangle is complete.
bool upload_pixel(u16 half) {
    const u32 x = (vram_write_x + vram_write_col) & 1023u;
    const u32 y = (vram_write_y + vram_write_row) & 511u;
    if (!(check_mask_bit && (gr_vram_read(static_cast<int>(x), static_cast<int>(y)) & 0x8000u))) {
        vram[y * GPU_VRAM_WIDTH + x] = static_cast<u16>(half | (set_mask_bit ? 0x8000u : 0u));
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
    }
    if (++vram_write_col >= vram_write_w) {
        vram_write_col = 0;
        ++vram_write_row;
    }
    return vram_write_row >= vram_write_h;
}

void upload_word(u32 word) {
    if (a0_capture_slot >= 0) {
        GpuA0HistoryRecord &rec = a0_history[a0_capture_slot];
        const s32 old = rec.words++;
        if (old >= 0 && old < 4) rec.first_words[old] = word;
    }
    if (!check_mask_bit && vram_write_col + 2 < vram_write_w) {
        // Both halves inside the current row with no mask test: upload_pixel twice, without
        // its row and end checks.
        const u32 y = (vram_write_y + vram_write_row) & 511u, x = vram_write_x + vram_write_col;
        const u16 set = set_mask_bit ? 0x8000u : 0u;
        u16 *row = vram + y * GPU_VRAM_WIDTH;
        row[x & 1023u] = static_cast<u16>(static_cast<u16>(word) | set);
        row[(x + 1) & 1023u] = static_cast<u16>(static_cast<u16>(word >> 16) | set);
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
        vram_write_col = static_cast<u16>(vram_write_col + 2);
    } else if (upload_pixel(static_cast<u16>(word)) || upload_pixel(static_cast<u16>(word >> 16))) {
        // A rectangle that ends on a low half drops the high half of its last word.
        gp0_commit_cpu_to_vram();
        return;
    }
    if (--vram_write_remaining <= 0) gp0_commit_cpu_to_vram();
}

void start_polyline(u32 word, u8 op) {
    polyline_semi_trans = (word >> 25) & 1;
    polyline_color = polyline_prev_c = gpu_color_555(word);
    polyline_has_prev = 0;
    gr_set_semi_transparency(polyline_semi_trans, static_cast<int>(semi_transparency));
    gp0_state = (word & (1u << 28)) ? GP0_STATE_SHADED_POLYLINE : GP0_STATE_FLAT_POLYLINE;
    ++gp0_draw_count;
    ++gp0_opcode_count[op];
}

void idle_word(u32 word) {
    const u8 op = static_cast<u8>(word >> 24);
    const s32 n = gp0_command_word_count(op);
    if (n == 0) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "GPU GP0 unknown command 0x%02X (word 0x%08X)",
                      static_cast<unsigned>(op), static_cast<unsigned>(word));
        psx_fatal_halt(reason);
    }
    // The command word and source address, polylines included: the widescreen steps of a
    // polyline's segments read them (the divider's colour, the packet's tags).
    gp0_cmd_buf[0] = word;
    gp0_cmd_source_addr = gp0_next_source_addr;
    if (n < 0) {
        start_polyline(word, op);
        return;
    }
    gp0_words_collected = 1;
    gp0_words_needed = n;
    if (n == 1) gp0_execute_command();
    else gp0_state = GP0_STATE_PARAMETERS;
}

void decode_transfer(u16 *x, u16 *y, u16 *w, u16 *h) {
    const u32 pos = gp0_cmd_buf[1], size = gp0_cmd_buf[2];
    *x = static_cast<u16>(pos & 0x3FF);
    *y = static_cast<u16>((pos >> 16) & 0x1FF);
    const u32 sw = size & 0x3FF, sh = (size >> 16) & 0x1FF;
    *w = static_cast<u16>(sw ? sw : 1024);
    *h = static_cast<u16>(sh ? sh : 512);
}

}  // namespace

extern "C" {

s32 gp0_command_word_count(u8 opcode) { return kWordCountOf[opcode]; }

s32 gpu_gp0_command_word_count(u8 opcode) { return gp0_command_word_count(opcode); }

u16 gpu_color_555(u32 w) {
    return static_cast<u16>(((w >> 3) & 0x1F) | ((w >> 6) & 0x3E0) | ((w >> 9) & 0x7C00));
}

int gpu_vertex_wide_x(void) {
    return g_gpu_ws.bg2d_host_packet() != 0 ||
           (ws_mode == 2 && !g_gpu_ws.present_native_43() && g_gpu_ws.tagged_world_primitive());
}

void gpu_set_gp0_source(u32 guest_address) { gp0_next_source_addr = guest_address; }

void gpu_write_gp0(u32 word) {
    const s32 saved_phase = g_exec_phase;
    g_exec_phase = 4;
    ++gp0_write_count;
    switch (gp0_state) {
        case GP0_STATE_IDLE:
            idle_word(word);
            break;
        case GP0_STATE_PARAMETERS:
            if (gp0_words_collected >= 0 && gp0_words_collected < 16) gp0_cmd_buf[gp0_words_collected] = word;
            if (++gp0_words_collected >= gp0_words_needed) {
                gp0_state = GP0_STATE_IDLE;
                gp0_execute_command();
            }
            break;
        case GP0_STATE_CPU_TO_VRAM:
            upload_word(word);
            break;
        case GP0_STATE_FLAT_POLYLINE:
            flat_polyline_word(word);
            break;
        case GP0_STATE_SHADED_POLYLINE:
            shaded_polyline_word(word);
            break;
        default:
            // Only a corrupt restored state gets here; take the word as a new command.
            gp0_state = GP0_STATE_IDLE;
            idle_word(word);
            break;
    }
    g_exec_phase = saved_phase;
}

void gp0_commit_cpu_to_vram(void) {
    const int x = vram_write_x, y = vram_write_y, w = vram_write_w, h = vram_write_h;
    for (int i = 0; i < h; ++i) {
        const u16 *src = vram + ((y + i) & 511) * GPU_VRAM_WIDTH;
        u16 *dst = vram_write_pixels + static_cast<size_t>(i) * w;
        for (int j = 0; j < w; ++j) dst[j] = src[(x + j) & 1023];
    }
    gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
    if (display_depth == 1 && w >= 256 && s_d24_present_hold <= 0)
        s_d24_upload_x1 = std::max(s_d24_upload_x1, std::min(x + w, 1024));
    gp0_state = GP0_STATE_IDLE;
    vram_write_remaining = 0;
    g_gpu_content.text_vram_upload(x, y, w, h);
}

void gp0_exec_cpu_to_vram_setup(void) {
    decode_transfer(&vram_write_x, &vram_write_y, &vram_write_w, &vram_write_h);
    gr_vram_upload_begin(vram_write_x, vram_write_y, vram_write_w, vram_write_h);
    a0_capture_slot = -1;
    if (a0_history_count >= 0 && a0_history_count < static_cast<s32>(GPU_A0_HISTORY_SIZE)) {
        GpuA0HistoryRecord &rec = a0_history[a0_history_count];
        rec = GpuA0HistoryRecord{};
        rec.x = vram_write_x;
        rec.y = vram_write_y;
        rec.w = vram_write_w;
        rec.h = vram_write_h;
        rec.func = g_debug_current_func_addr;
        rec.sp = debug_reg(29);
        rec.ra = debug_reg(31);
        rec.s1 = debug_reg(17);
        rec.s2 = debug_reg(18);
        rec.a0 = debug_reg(4);
        rec.a1 = debug_reg(5);
        rec.frame = static_cast<u32>(s_frame_count);
        if (debug_cpu_ptr) {
            // Words inside guest RAM only (its size, not the host's 8 MiB window, whose mirrors
            // would show RAM's start); from the first that is not, the rest stay 0. Peeked, so
            // the diagnostic's own reads touch no read trace.
            for (unsigned k = 0; k < 10; ++k) {
                const u32 addr = rec.sp + 4 * k;
                if ((addr & PSX_PHYS_MASK) + 4u > g_psx_ram_size || !psx_peek_word(addr, &rec.stack[k])) break;
            }
        }
        a0_capture_slot = a0_history_count++;
    }
    vram_write_col = 0;
    vram_write_row = 0;
    vram_write_remaining = (static_cast<s32>(vram_write_w) * vram_write_h + 1) / 2;
    gp0_state = GP0_STATE_CPU_TO_VRAM;
}

void gp0_exec_vram_to_cpu_setup(void) {
    decode_transfer(&vram_read_x, &vram_read_y, &vram_read_w, &vram_read_h);
    const u32 slot = static_cast<u32>(c0_history_count_fwd % GPU_C0_HISTORY_SIZE);
    ++c0_history_count_fwd;
    GpuC0HistoryRecord &rec = c0_history_fwd[slot];
    rec = GpuC0HistoryRecord{};
    rec.x = vram_read_x;
    rec.y = vram_read_y;
    rec.w = vram_read_w;
    rec.h = vram_read_h;
    rec.func = g_debug_current_func_addr;
    rec.sp = debug_reg(29);
    rec.s1 = debug_reg(17);
    rec.frame = static_cast<u32>(s_frame_count);
    c0_capture_slot_fwd = static_cast<s32>(slot);
    vram_read_col = 0;
    vram_read_row = 0;
    vram_read_active = 1;
}

u32 gpu_read_gpuread(void) {
    if (!vram_read_active) return gpuread_latch;
    const auto next_pixel = []() -> u32 {
        const u32 p = gr_vram_read((vram_read_x + vram_read_col) & 1023, (vram_read_y + vram_read_row) & 511);
        if (++vram_read_col >= vram_read_w) {
            vram_read_col = 0;
            ++vram_read_row;
        }
        return p;
    };
    u32 result = next_pixel();
    if (vram_read_row < vram_read_h) result |= next_pixel() << 16;
    const bool ended = vram_read_row >= vram_read_h;
    if (ended) vram_read_active = 0;
    if (c0_capture_slot_fwd >= 0 && c0_capture_slot_fwd < static_cast<s32>(GPU_C0_HISTORY_SIZE)) {
        GpuC0HistoryRecord &rec = c0_history_fwd[c0_capture_slot_fwd];
        const s32 old = rec.results++;
        if (old >= 0 && old < 4) rec.first_results[old] = result;
        if (ended) c0_capture_slot_fwd = -1;
    }
    gpuread_latch = result;
    return result;
}

void gpu_reset_state(int clear) {
    g_gpu_ws.reset_scene_state();
    if (clear) {
        platform_zero_static(vram, sizeof vram);
        gpu_vram_dirty_mark_all();
    }
    gr_init(vram);

    gp0_state = GP0_STATE_IDLE;
    gp0_words_collected = 0;
    gp0_words_needed = 0;
    std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
    gp0_next_source_addr = GP0_SOURCE_UNKNOWN;
    gp0_cmd_source_addr = GP0_SOURCE_UNKNOWN;

    g_gpu_ws.reset_tag_tables();

    polyline_color = polyline_prev_c = 0;
    polyline_prev_x = polyline_prev_y = 0;
    polyline_semi_trans = 0;
    polyline_has_prev = 0;
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_active = 0;
    vram_read_x = vram_read_col = vram_read_y = vram_read_row = vram_read_w = vram_read_h = 0;

    texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
    dither_enabled = draw_to_display = 0;
    set_mask_bit = check_mask_bit = 0;
    interlace_field = reverse_flag = texture_disable = 0;
    gr_set_dither(0);
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
    draw_offset_x = draw_offset_y = 0;
    texture_window_value = 0;

    split_trace_this = GpuSplitTrace{};
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = split_recent_display_h = 0;

    hres1 = hres2 = vres = 0;
    video_mode = 0;
    psx_video_timing_set_pal(0);
    display_depth = 0;
    vertical_interlace = 0;
    display_disabled = 1;
    irq1_flag = 0;
    dma_direction = 0;
    lcf = 0;

    display_area_x = display_area_y = 0;
    h_display_x1 = 512;
    h_display_x2 = 3072;
    v_display_y1 = 16;
    v_display_y2 = 256;

    gpuread_latch = 0;
    gpustat_poll_count = 0;
    g_gpu_ws.reset_caches();
    s_d24_upload_x1 = 0;
    s_d24_present_hold = 0;
    s_d24_prev_disp_h = 0;
}

void gpu_init(void) {
    gpu_reset_state(1);
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(static_cast<int>(video_mode));
}

void gpu_set_power_on_video_mode(int pal) {
    s_power_on_video_mode = pal ? 1 : 0;
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(static_cast<int>(video_mode));
}

u8 *gpu_get_vram(void) { return reinterpret_cast<u8 *>(vram); }
u16 *gpu_get_vram_ptr(void) { return vram; }
s32 gpu_get_vram_bytes(void) { return GPU_VRAM_BYTES; }

u16 gpu_vram_peek(u32 x, u32 y) {
    if (x >= GPU_VRAM_WIDTH || y >= GPU_VRAM_HEIGHT) return 0;
    return gr_vram_read(static_cast<int>(x), static_cast<int>(y));
}
}
