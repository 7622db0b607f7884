// The GPU register snapshot. One field list drives the layout, capture, application, the
// byte encoding and the co-simulation dump, so they cannot drift apart. A block read from a
// save state is checked as a whole before any field is applied: a damaged or foreign block
// must not leave the GP0 input pointing past its command buffer or an upload past VRAM.
#include "gpu/gpu_snapshot.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/time/scheduled_events.h"
#include "gpu/display_readout.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws_hooks.h"
#include "gpu/renderer.h"

// Fields in record order: the registers up to gp0_state, then the 16 command words, then the
// command, polyline and transfer state, then the 24-bit present state.
#define GPU_SNAP_HEAD(X)                                                                                     \
    X(texpage_x) X(texpage_y) X(semi_transparency) X(texpage_colors) X(dither_enabled) X(draw_to_display)    \
    X(texture_disable) X(texture_window_value) X(set_mask_bit) X(check_mask_bit) X(interlace_field)          \
    X(reverse_flag) X(draw_area_left) X(draw_area_top) X(draw_area_right) X(draw_area_bottom)                \
    X(draw_offset_x) X(draw_offset_y) X(hres1) X(hres2) X(vres) X(video_mode) X(display_depth)               \
    X(vertical_interlace) X(display_disabled) X(irq1_flag) X(dma_direction) X(lcf) X(display_area_x)        \
    X(display_area_y) X(h_display_x1) X(h_display_x2) X(v_display_y1) X(v_display_y2) X(gpuread_latch)       \
    X(gp0_state)
#define GPU_SNAP_TAIL(X)                                                                                     \
    X(gp0_words_collected) X(gp0_words_needed) X(gp0_next_source_addr) X(gp0_cmd_source_addr)              \
    X(polyline_color) X(polyline_prev_x) X(polyline_prev_y) X(polyline_prev_c) X(polyline_semi_trans)       \
    X(polyline_has_prev) X(vram_write_x) X(vram_write_y) X(vram_write_w) X(vram_write_h) X(vram_write_col)  \
    X(vram_write_row) X(vram_write_remaining) X(vram_read_active) X(vram_read_x) X(vram_read_y)             \
    X(vram_read_w) X(vram_read_h) X(vram_read_col) X(vram_read_row)
#define GPU_SNAP_D24(X) X(s_d24_upload_x1) X(s_d24_present_hold) X(s_d24_prev_disp_h)

namespace {

struct Regs {
#define GPU_SNAP_MEMBER(n) std::remove_cv_t<decltype(::n)> n;
    GPU_SNAP_HEAD(GPU_SNAP_MEMBER)
    u32 gp0_cmd_buf[16];
    GPU_SNAP_TAIL(GPU_SNAP_MEMBER)
    GPU_SNAP_D24(GPU_SNAP_MEMBER)
#undef GPU_SNAP_MEMBER
};

#define GPU_SNAP_SIZE(n) sizeof(::n) +
constexpr u32 kRecordBytes =
    GPU_SNAP_HEAD(GPU_SNAP_SIZE) sizeof(::gp0_cmd_buf) + GPU_SNAP_TAIL(GPU_SNAP_SIZE) GPU_SNAP_D24(GPU_SNAP_SIZE) 0;
#undef GPU_SNAP_SIZE
static_assert(kRecordBytes == GPU_SNAPSHOT_BYTES, "the record is 288 bytes");

// The size of every field in record order (the command buffer word by word).
#define GPU_SNAP_FIELD(n) static_cast<u8>(sizeof(::n)),
constexpr u8 kFieldBytes[] = {GPU_SNAP_HEAD(GPU_SNAP_FIELD) 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                              GPU_SNAP_TAIL(GPU_SNAP_FIELD) GPU_SNAP_D24(GPU_SNAP_FIELD)};
#undef GPU_SNAP_FIELD

Regs capture() {
    Regs r{};
#define GPU_SNAP_TAKE(n) r.n = ::n;
    GPU_SNAP_HEAD(GPU_SNAP_TAKE)
    GPU_SNAP_TAIL(GPU_SNAP_TAKE)
    GPU_SNAP_D24(GPU_SNAP_TAKE)
#undef GPU_SNAP_TAKE
    std::memcpy(r.gp0_cmd_buf, ::gp0_cmd_buf, sizeof r.gp0_cmd_buf);
    return r;
}

void apply(const Regs &r) {
#define GPU_SNAP_PUT(n) ::n = r.n;
    GPU_SNAP_HEAD(GPU_SNAP_PUT)
    GPU_SNAP_TAIL(GPU_SNAP_PUT)
    GPU_SNAP_D24(GPU_SNAP_PUT)
#undef GPU_SNAP_PUT
    std::memcpy(::gp0_cmd_buf, r.gp0_cmd_buf, sizeof r.gp0_cmd_buf);
}

template <class T>
void put_le(u8 *&p, T v) {
    using U = std::make_unsigned_t<T>;
    const U u = static_cast<U>(v);
    for (size_t i = 0; i < sizeof(T); ++i) *p++ = static_cast<u8>(u >> (8 * i));
}

template <class T>
void get_le(const u8 *&p, T &v) {
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>(u | static_cast<U>(*p++) << (8 * i));
    v = static_cast<T>(u);
}

void encode(const Regs &r, u8 *p) {
#define GPU_SNAP_ENC(n) put_le(p, r.n);
    GPU_SNAP_HEAD(GPU_SNAP_ENC)
    for (u32 w : r.gp0_cmd_buf) put_le(p, w);
    GPU_SNAP_TAIL(GPU_SNAP_ENC)
    GPU_SNAP_D24(GPU_SNAP_ENC)
#undef GPU_SNAP_ENC
}

Regs decode(const u8 *p) {
    Regs r{};
#define GPU_SNAP_DEC(n) get_le(p, r.n);
    GPU_SNAP_HEAD(GPU_SNAP_DEC)
    for (u32 &w : r.gp0_cmd_buf) get_le(p, w);
    GPU_SNAP_TAIL(GPU_SNAP_DEC)
    GPU_SNAP_D24(GPU_SNAP_DEC)
#undef GPU_SNAP_DEC
    return r;
}

constexpr bool bit(u32 v) { return v <= 1; }

// A transfer rectangle: position inside VRAM, size 1-1024 by 1-512 with the cursor inside it
// while the transfer runs; at most the full size with the cursor at or before the end when it
// does not.
bool transfer_ok(u32 x, u32 y, u32 w, u32 h, u32 col, u32 row, bool running) {
    if (x >= GPU_VRAM_WIDTH || y >= GPU_VRAM_HEIGHT || w > GPU_VRAM_WIDTH || h > GPU_VRAM_HEIGHT) return false;
    if (running) return w >= 1 && h >= 1 && col < w && row < h;
    return col <= w && row <= h;
}

bool valid(const Regs &r) {
    // Drawing registers within their field widths.
    if (r.texpage_x > 15 || !bit(r.texpage_y) || r.semi_transparency > 3 || r.texpage_colors > 3) return false;
    if (!bit(r.dither_enabled) || !bit(r.draw_to_display) || !bit(r.texture_disable) || !bit(r.set_mask_bit) ||
        !bit(r.check_mask_bit) || !bit(r.interlace_field) || !bit(r.reverse_flag))
        return false;
    if (r.texture_window_value > 0xFFFFF) return false;
    if (r.draw_area_left > 1023 || r.draw_area_top > 1023 || r.draw_area_right > 1023 || r.draw_area_bottom > 1023)
        return false;
    if (r.draw_offset_x < -1024 || r.draw_offset_x > 1023 || r.draw_offset_y < -1024 || r.draw_offset_y > 1023)
        return false;
    // Display registers.
    if (r.hres1 > 3 || !bit(r.hres2) || !bit(r.vres) || !bit(r.video_mode) || !bit(r.display_depth) ||
        !bit(r.vertical_interlace) || !bit(r.display_disabled) || !bit(r.irq1_flag) || r.dma_direction > 3 ||
        !bit(r.lcf))
        return false;
    if (r.display_area_x > 1023 || r.display_area_y > 511 || r.h_display_x1 > 0xFFF || r.h_display_x2 > 0xFFF ||
        r.v_display_y1 > 0x3FF || r.v_display_y2 > 0x3FF)
        return false;

    // The GP0 input: a command being collected has 1 <= collected < needed <= 12, needed being
    // its opcode's word count; otherwise the counts are those of a finished command.
    if (r.gp0_state < GP0_STATE_IDLE || r.gp0_state > GP0_STATE_SHADED_POLYLINE) return false;
    if (r.gp0_state == GP0_STATE_PARAMETERS) {
        const s32 n = gp0_command_word_count(static_cast<u8>(r.gp0_cmd_buf[0] >> 24));
        if (r.gp0_words_needed != n || n > 12 || r.gp0_words_collected < 1 || r.gp0_words_collected >= n) return false;
    } else if (r.gp0_words_collected < 0 || r.gp0_words_collected > 12 || r.gp0_words_needed < 0 ||
               r.gp0_words_needed > 12) {
        return false;
    }

    // Polylines: the phase counter, the semi-transparency flag, 5-5-5 colours and vertices
    // within the reach of a vertex word plus the drawing offset.
    if (r.polyline_has_prev < 0 || r.polyline_has_prev > 3 || r.polyline_semi_trans < 0 || r.polyline_semi_trans > 1)
        return false;
    if (r.polyline_color > 0x7FFF || r.polyline_prev_c > 0x7FFF) return false;
    const auto vertex_ok = [](s32 v) { return v >= -65536 && v <= 65535; };
    if (!vertex_ok(r.polyline_prev_x) || !vertex_ok(r.polyline_prev_y)) return false;

    // The upload: while it runs, 1 <= remaining <= (w*h + 1)/2; otherwise nothing remains.
    const bool uploading = r.gp0_state == GP0_STATE_CPU_TO_VRAM;
    if (!transfer_ok(r.vram_write_x, r.vram_write_y, r.vram_write_w, r.vram_write_h, r.vram_write_col, r.vram_write_row,
                     uploading))
        return false;
    if (uploading) {
        const s32 words = (static_cast<s32>(r.vram_write_w) * r.vram_write_h + 1) / 2;
        if (r.vram_write_remaining < 1 || r.vram_write_remaining > words) return false;
    } else if (r.vram_write_remaining != 0) {
        return false;
    }

    // The read-out.
    if (!bit(r.vram_read_active)) return false;
    if (!transfer_ok(r.vram_read_x, r.vram_read_y, r.vram_read_w, r.vram_read_h, r.vram_read_col, r.vram_read_row,
                     r.vram_read_active != 0))
        return false;

    // The 24-bit present state.
    if (r.s_d24_upload_x1 < 0 || r.s_d24_upload_x1 > 1024 || r.s_d24_present_hold < 0 || r.s_d24_present_hold > 3 ||
        r.s_d24_prev_disp_h < 0 || r.s_d24_prev_disp_h > 1023)
        return false;
    return true;
}

// The renderer front holds copies of some registers; they follow the restored ones.
void reapply_renderer_state() {
    gr_set_texture_window(texture_window_value);
    gr_set_draw_area(static_cast<int>(draw_area_left), static_cast<int>(draw_area_top), static_cast<int>(draw_area_right),
                     static_cast<int>(draw_area_bottom));
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_mask_bits(static_cast<int>(set_mask_bit), static_cast<int>(check_mask_bit));
    gr_set_dither(static_cast<int>(dither_enabled));
}

// The checkpoint of the render passes.
u8 s_pass_regs[GPU_PASS_REGS_CAPACITY];
u32 s_pass_regs_len = 0;
u32 s_pass_poll_count = 0;
s32 s_pass_doff_min = 0, s_pass_doff_max = 0;
u32 s_pass_doff_cnt = 0;
GpuSplitTrace s_pass_split_this{};

}  // namespace

extern "C" {

int gpu_snap_emit(GpuSnapWriter *c) {
    if (!c) return 0;
    if (!c->pos) {
        c->size += GPU_SNAPSHOT_BYTES;
        return 1;
    }
    if (!c->end || c->end < c->pos) return 0;
    const size_t room = static_cast<size_t>(c->end - c->pos);
    if (room < GPU_SNAPSHOT_BYTES) {
        // Short of room: the fields that fit whole are written, then the write fails.
        u8 block[GPU_SNAPSHOT_BYTES];
        encode(capture(), block);
        size_t fit = 0;
        for (u8 bytes : kFieldBytes) {
            if (fit + bytes > room) break;
            fit += bytes;
        }
        std::memcpy(c->pos, block, fit);
        return 0;
    }
    encode(capture(), c->pos);
    c->pos += GPU_SNAPSHOT_BYTES;
    c->size += GPU_SNAPSHOT_BYTES;
    return 1;
}

int gpu_snap_parse(GpuSnapReader *c) {
    if (!c || !c->pos || !c->end || c->end < c->pos || static_cast<size_t>(c->end - c->pos) < GPU_SNAPSHOT_BYTES)
        return 0;
    const Regs r = decode(c->pos);
    if (!valid(r)) return 0;
    apply(r);
    c->pos += GPU_SNAPSHOT_BYTES;
    return 1;
}

u32 gpu_snapshot_bytes(void) {
    GpuSnapWriter c{nullptr, nullptr, 0};
    gpu_snap_emit(&c);
    return c.size;
}

int gpu_snapshot_write(u8 *out) {
    if (!out) return 1;
    GpuSnapWriter c{out, out + GPU_SNAPSHOT_BYTES, 0};
    return gpu_snap_emit(&c);
}

int gpu_snapshot_validate(const u8 *in, u32 size) {
    if (!in || size != GPU_SNAPSHOT_BYTES) return 0;
    return valid(decode(in)) ? 1 : 0;
}

int gpu_snapshot_read(const u8 *in, u32 size) {
    if (!in || size != GPU_SNAPSHOT_BYTES) return 0;
    GpuSnapReader c{in, in + size};
    if (!gpu_snap_parse(&c)) return 0;
    psx_video_timing_set_pal(static_cast<int>(video_mode));
    g_gpu_ws.reset_scene_state();
    g_gpu_ws.reset_tag_tables();
    g_gpu_ws.reset_scene_hold();
    reapply_renderer_state();
    gr_vram_upload_set_open(gp0_state == GP0_STATE_CPU_TO_VRAM ? 1 : 0);
    g_gpu_ws.nw_sync_target();
    return 1;
}

u32 gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }
int gpu_cosim_snapshot_write(u8 *out) { return gpu_snapshot_write(out); }

void gpu_cosim_dump(char *buf, u32 size) {
    if (!buf || size < 2) return;
    buf[0] = '\0';
    size_t used = 0;
    bool full = false, failed = false;
    const auto append = [&](const char *fmt, auto... args) {
        if (full || failed) return;
        const int n = std::snprintf(buf + used, size - used, fmt, args...);
        if (n < 0) {
            failed = true;
            return;
        }
        used += static_cast<size_t>(n);
        if (used >= size) full = true;
    };
    const Regs r = capture();
#define GPU_SNAP_DUMP(n) append(" %s %llx", #n, static_cast<unsigned long long>(static_cast<long long>(r.n)));
    GPU_SNAP_HEAD(GPU_SNAP_DUMP)
    for (int i = 0; i < 16; ++i) append(" gp0_cmd_buf%d %08x", i, static_cast<unsigned>(r.gp0_cmd_buf[i]));
    GPU_SNAP_TAIL(GPU_SNAP_DUMP)
#undef GPU_SNAP_DUMP
    append("%s", "\n");
    if (failed) buf[0] = '\0';
}

int gpu_pass_checkpoint_save(void) {
    if (gpu_snapshot_bytes() > GPU_PASS_REGS_CAPACITY) return 0;
    GpuSnapWriter c{s_pass_regs, s_pass_regs + GPU_PASS_REGS_CAPACITY, 0};
    if (!gpu_snap_emit(&c)) return 0;
    s_pass_regs_len = c.size;
    s_pass_poll_count = gpustat_poll_count;
    s_pass_doff_min = g_doff_min_this;
    s_pass_doff_max = g_doff_max_this;
    s_pass_doff_cnt = g_doff_cnt_this;
    s_pass_split_this = split_trace_this;
    g_gpu_ws.pass_checkpoint_save();
    return 1;
}

void gpu_pass_checkpoint_restore(void) {
    if (s_pass_regs_len == 0) return;
    // The program wrote this block itself, so it is applied as it stands.
    apply(decode(s_pass_regs));
    gpustat_poll_count = s_pass_poll_count;
    g_doff_min_this = s_pass_doff_min;
    g_doff_max_this = s_pass_doff_max;
    g_doff_cnt_this = s_pass_doff_cnt;
    split_trace_this = s_pass_split_this;
    g_gpu_ws.pass_checkpoint_restore();
    reapply_renderer_state();
    g_gpu_ws.nw_sync_target();
    g_gpu_ws.pass_checkpoint_restore_fmv();
    s_pass_regs_len = 0;
}

u64 gpu_pass_state_hash(void) {
    u8 block[GPU_PASS_REGS_CAPACITY];
    GpuSnapWriter c{block, block + sizeof block, 0};
    if (!gpu_snap_emit(&c)) return 0;
    constexpr u64 kPrime = 0x100000001B3ull;
    u64 h = 0x14650FB0739D0383ull;
    for (u32 i = 0; i < c.size; ++i) h = (h ^ block[i]) * kPrime;
    return (h ^ gpustat_poll_count) * kPrime;
}
}
