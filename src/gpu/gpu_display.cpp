// The GPU's control side: GP1 commands, GPUSTAT and its poll switch, the display geometry
// from the dot-clock tables, and the vertical blank that raises line 0 and runs the host
// frame on the emulation thread.
#include "gpu/gpu_display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/bus/interrupts.h"
#include "core/cpu/exceptions.h"
#include "core/state/netplay_machine.h"
#include "core/time/scheduled_events.h"
#include "core/trace/event_ring.h"
#include "core/trace/fatal.h"
#include "core/trace/gpu_timeline.h"
#include "devices/sio/sio.h"
#include "gpu/display_readout.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu.h"
#include "gpu/gpu_mod_hooks.h"
#include "gpu/gpu_ws_hooks.h"
#include "gpu/renderer.h"
#include "platform/env.h"

extern "C" {
// Counts only the vblanks raised by count_gpustat_poll, not the regular ticks.
u64 g_pollhack_vblank_count;
// Draw-offset range of the latest frame that recorded any; gpu_vblank_tick leaves it alone after a
// frame without one.
s32 g_doff_min_last, g_doff_max_last;
u32 g_doff_cnt_last;
}

namespace {

void (*s_vblank_callback)(void) = nullptr;
// A flag, not a count: several ticks before a flush lead to one present.
bool s_present_pending = false;
// Set while gpu_vblank_flush_present runs the callback, so that a nested flush returns at once.
bool s_flushing_present = false;

// Dot-clock dividers and nominal widths by hres1; hres2 selects 7 and 368.
constexpr s32 kCycLut[4] = {10, 8, 5, 4};
constexpr s32 kHresLut[4] = {256, 320, 512, 640};

// Two guest code addresses of the game at which a deferred present must not run.
constexpr u32 kNoPresentPc[2] = {0x8006CD54u, 0x800768C8u};

[[noreturn]] void unknown_gp1(u32 command, u32 word) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "GPU GP1 unknown command 0x%02X (word 0x%08X)", static_cast<unsigned>(command),
                  static_cast<unsigned>(word));
    psx_fatal_halt(reason);
}

void display_enable(u32 word) {
    const u32 off = word & 1u;
    // Acts only on the change from shown to hidden, so it must read display_disabled before the
    // new value is stored below.
    if (off && ws_clear_reveal && !display_disabled && ws_mode == 2) {
        for (s32 i = 0; i < ws_fb_n && i < 4; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
    }
    display_disabled = off;
}

// The x joins the known framebuffer bases when new; with four known the oldest goes.
void note_framebuffer_base(s32 x) {
    for (s32 i = 0; i < ws_fb_n && i < 4; ++i)
        if (ws_fb_base[i] == x) return;
    if (ws_fb_n < 4) {
        ws_fb_base[ws_fb_n++] = x;
        return;
    }
    // The bases stay in order of arrival: 0, 256, 512, 768 followed by a new 320 become 256, 512,
    // 768, 320.
    std::copy(ws_fb_base + 1, ws_fb_base + 4, ws_fb_base);
    ws_fb_base[3] = x;
}

// x takes bits 0-9 and y bits 10-18: word 0x0503C140 gives x = 320, y = 240.
void display_area(u32 word) {
    display_area_x = word & 0x3FFu;
    display_area_y = (word >> 10) & 0x1FFu;
    note_framebuffer_base(static_cast<s32>(display_area_x));
    gpu_timeline_note(2, display_area_x, display_area_y);
}

void vertical_range(u32 word) {
    const u32 y1 = word & 0x3FFu, y2 = (word >> 10) & 0x3FFu;
    const s32 h = y2 > y1 ? static_cast<s32>(y2 - y1) : 0;
    // A new height in 24-bit mode: the previous picture is shown for a few frames while the
    // uploads of the new one come in.
    if (display_depth == 1 && s_d24_prev_disp_h != 0 && h != s_d24_prev_disp_h) {
        s_d24_upload_x1 = 0;
        s_d24_present_hold = 3;
    }
    v_display_y1 = y1;
    v_display_y2 = y2;
    // An empty or inverted range does not replace the remembered height, so the next valid range
    // is compared with the last real one.
    if (y2 > y1) s_d24_prev_disp_h = h;
}

void display_mode(u32 word) {
    hres1 = word & 3u;
    vres = (word >> 2) & 1u;
    video_mode = (word >> 3) & 1u;
    psx_video_timing_set_pal(static_cast<int>(video_mode));
    const u32 depth = (word >> 4) & 1u;
    // The comparison has to come before the store below; only a real change of depth restarts the
    // upload tracking.
    if (depth != display_depth) s_d24_upload_x1 = 0;
    display_depth = depth;
    vertical_interlace = (word >> 5) & 1u;
    // The vblank tick updates the field only while interlace is on, so without this a 1 would
    // linger in GPUSTAT bit 13.
    if (!vertical_interlace) interlace_field = 0;
    hres2 = (word >> 6) & 1u;
    reverse_flag = (word >> 7) & 1u;
}

void read_back(u32 word) {
    switch (word & 0xFu) {
        case 2:
            gpuread_latch = texture_window_value;
            break;
        case 3:
            // Packs y above a 10-bit x: top 16 and left 8 give 0x4008.
            gpuread_latch = draw_area_top << 10 | draw_area_left;
            break;
        case 4:
            gpuread_latch = draw_area_bottom << 10 | draw_area_right;
            break;
        case 5:
            // The masks strip the sign extension to 11 bits each, so an offset of (-1, -1) reads
            // as 0x3FFFFF and a negative x does not spill into y.
            gpuread_latch = (static_cast<u32>(draw_offset_x) & 0x7FFu) | ((static_cast<u32>(draw_offset_y) << 11) & 0x3FF800u);
            break;
        case 7:
            gpuread_latch = 2;  // GPU version
            break;
        case 8:
            gpuread_latch = 0;
            break;
        default:
            break;  // the latch keeps its value
    }
}

bool poll_switch_on() {
    // -1 means not asked yet: the environment is read once, and later changes to it have no
    // effect. Only a value starting with '1' turns the switch on.
    static int poll_fire = -1;
    if (poll_fire < 0) {
        const char *v = platform_env_get("PSX_POLLHACK_VBLANK");
        poll_fire = v && v[0] == '1' ? 1 : 0;
    }
    return poll_fire == 1;
}

// A guest that polls GPUSTAT a thousand times within one frame is waiting for a vblank.
void count_gpustat_poll() {
    if (++gpustat_poll_count < 1000) return;
    gpustat_poll_count = 0;
    if (!poll_switch_on()) return;
    ++g_pollhack_vblank_count;
    // Flips the line bit as a real tick does, so a guest watching GPUSTAT bit 31 sees it move. The
    // rest of the tick is left out: no present, no field update, no hooks.
    lcf ^= 1u;
    psx_irq_raise(0, 0);
    event_ring_record_aux(10, 16, 0xFFFFFFFFu);
}

void roll_split_ages() {
    const GpuSplitTrace &t = split_trace_this;
    if ((t.display_w != 0 || t.display_h != 0) &&
        (t.display_w != split_recent_display_w || t.display_h != split_recent_display_h)) {
        // Marks from another display size no longer count, so both sides become oldest; a side
        // marked in this frame still drops to 0 below.
        split_recent_left_age = split_recent_right_age = 255;
        split_recent_display_w = t.display_w;
        split_recent_display_h = t.display_h;
    }
    // Ages saturate at 255. Without the clamp, a u8 would wrap to 0 and read as marked in this
    // very frame.
    const auto age = [](u8 &a, u8 marked) { a = marked ? 0 : static_cast<u8>(a < 255 ? a + 1 : 255); };
    age(split_recent_left_age, t.left);
    age(split_recent_right_age, t.right);
    split_trace_this = GpuSplitTrace{};
}

bool present_blocked_by_guest_pc() {
    // A zero pc means that source has no answer, and the next one is tried. The order matters, as
    // the first nonzero pc decides.
    u32 pc = psx_compiled_irq_resume_pc();
    if (pc == 0) pc = psx_last_irq_check_pc();
    if (pc == 0) pc = psx_netplay_rb_sticky_bb_pc();
    return pc == kNoPresentPc[0] || pc == kNoPresentPc[1];
}

}  // namespace

extern "C" {

void gpu_write_gp1(u32 word) {
    // Only six bits select the command, so 0x45 acts as 0x05. Cases that break go on to the target
    // sync at the end; those that return leave the display alone and skip it.
    const u32 command = (word >> 24) & 0x3Fu;
    switch (command) {
        case 0x00:
            gpu_reset_state(0);
            break;
        case 0x01:
            // An upload cut short must be closed in the renderer while gp0_state still shows it;
            // the next line erases that evidence.
            if (gp0_state == GP0_STATE_CPU_TO_VRAM) gr_vram_upload_set_open(0);
            gp0_state = GP0_STATE_IDLE;
            gp0_words_collected = 0;
            gp0_words_needed = 0;
            vram_write_remaining = 0;
            return;
        case 0x02:
            irq1_flag = 0;
            return;
        case 0x03:
            display_enable(word);
            break;
        case 0x04:
            dma_direction = word & 3u;
            return;
        case 0x05:
            display_area(word);
            break;
        case 0x06:
            h_display_x1 = word & 0xFFFu;
            h_display_x2 = (word >> 12) & 0xFFFu;
            break;
        case 0x07:
            vertical_range(word);
            break;
        case 0x08:
            display_mode(word);
            break;
        default:
            if (command >= 0x10 && command <= 0x1F) {
                read_back(word);
                return;
            }
            unknown_gp1(command, word);
    }
    // The display (and, after a reset, the drawing area) changed: the native-wide target is
    // chosen from both, so a game that moves or reshapes its display without touching the
    // drawing area must not keep drawing into the target of the old display.
    g_gpu_ws.nw_sync_target();
}

u32 gpu_read_gpustat(void) {
    // Counted before the word is built, since the poll may flip lcf and that must show in the
    // value returned now.
    count_gpustat_poll();
    u32 s = (texpage_x & 0xFu) | (texpage_y & 1u) << 4 | (semi_transparency & 3u) << 5 | (texpage_colors & 3u) << 7;
    s |= (dither_enabled & 1u) << 9 | (draw_to_display & 1u) << 10 | (set_mask_bit & 1u) << 11 |
         (check_mask_bit & 1u) << 12 | (interlace_field & 1u) << 13 | (reverse_flag & 1u) << 14 |
         (texture_disable & 1u) << 15;
    s |= (hres2 & 1u) << 16 | (hres1 & 3u) << 17 | (vres & 1u) << 19 | (video_mode & 1u) << 20 |
         (display_depth & 1u) << 21 | (vertical_interlace & 1u) << 22 | (display_disabled & 1u) << 23 |
         (irq1_flag & 1u) << 24;
    // Bit 25 is set for any nonzero DMA direction; it does not depend on the transfer's progress.
    s |= ((dma_direction & 3u) != 0 ? 1u : 0u) << 25;
    s |= 1u << 26;  // ready for a command
    s |= (vram_read_active & 1u) << 27;
    s |= 1u << 28;  // ready for a DMA block
    s |= (dma_direction & 3u) << 29 | (lcf & 1u) << 31;
    return s;
}

s32 gpu_get_display_info(GpuDisplayInfo *out) {
    GpuDisplayInfo d{};
    const bool pal = video_mode != 0;

    const s32 divider = hres2 ? 7 : kCycLut[hres1 & 3u];
    s32 w = hres2 ? 368 : kHresLut[hres1 & 3u];
    if (h_display_x2 > h_display_x1) {
        // Clocks become pixels, rounded to a multiple of four: a range of 2560 clocks at divider 8
        // gives (320 + 2) & ~3 = 320, and at divider 7 it gives (365 + 2) & ~3 = 364. An empty
        // range keeps the nominal width.
        w = static_cast<s32>(((h_display_x2 - h_display_x1) / static_cast<u32>(divider) + 2) & ~3u);
        if (w == 0) w = 4;
    }
    d.width = std::min(w, 640);

    // First visible line and the line after the last: 240 lines for NTSC, 288 for PAL.
    const s32 base = pal ? 20 : 16, last = pal ? 308 : 256;
    s32 frame = pal ? 288 : 240, h = 0, top = 0, crop = 0, centre = 0;
    if (v_display_y2 > v_display_y1) {
        const s32 y1 = static_cast<s32>(v_display_y1), y2 = static_cast<s32>(v_display_y2);
        const s32 first = std::max(y1, base);
        const s32 end = std::min(std::max(y2, base), last);
        if (end > first) {
            h = end - first;
            top = first - base;
            crop = y1 < base ? base - y1 : 0;
            centre = static_cast<s16>((first + end - (pal ? 326 : 272)) / 2);
        }
    } else {
        // Without a valid range the picture is 240 lines, in PAL too.
        h = 240;
        frame = 240;
    }
    if (vres) {
        h *= 2;
        frame *= 2;
        top *= 2;
        crop *= 2;
    }
    d.depth24 = static_cast<s32>(display_depth & 1u);
    if (!d.depth24) {
        // Outside 24-bit mode the frame is just the picture, with no blank lines above it, capped
        // at the height of VRAM.
        d.height = std::min(h, 512);
        d.frame_height = d.height;
        d.top = d.crop = 0;
    } else {
        top = std::min(top, frame);
        // In 24-bit mode the picture keeps its place in the full frame, and its height is cut to
        // the lines left below top.
        d.height = top < frame ? std::min(frame - top, h) : 0;
        d.frame_height = frame;
        d.top = top;
        d.crop = crop;
    }
    // centre was not doubled with the other values above, so it is doubled here.
    d.screen_offset_y = vres ? centre * 2 : centre;
    d.disabled = static_cast<s32>(display_disabled);
    d.display_x = static_cast<s32>(display_area_x);
    d.display_y = static_cast<s32>(display_area_y);
    if (out) *out = d;
    return d.frame_height;
}

void gpu_get_crtc_debug(s32 *x1, s32 *x2, s32 *y1, s32 *y2, s32 *hres1_out, s32 *hres2_out) {
    if (x1) *x1 = static_cast<s32>(h_display_x1);
    if (x2) *x2 = static_cast<s32>(h_display_x2);
    if (y1) *y1 = static_cast<s32>(v_display_y1);
    if (y2) *y2 = static_cast<s32>(v_display_y2);
    if (hres1_out) *hres1_out = static_cast<s32>(hres1);
    if (hres2_out) *hres2_out = static_cast<s32>(hres2);
}

// With a null callback the vblank still raises its interrupt, but nothing is presented.
void gpu_set_vblank_callback(void (*fn)(void)) { s_vblank_callback = fn; }

GpuModHooks g_gpu_mod_hooks = {};

void gpu_set_mod_hooks(const GpuModHooks *hooks) { g_gpu_mod_hooks = hooks ? *hooks : GpuModHooks{}; }

void gpu_vblank_tick(void) {
    // Flipped first, because the field below is taken from the new value: while interlace is on,
    // the field is the opposite of lcf.
    lcf ^= 1u;
    gpu_timeline_note(1, lcf, 0);
    if (vertical_interlace) interlace_field = ~lcf & 1u;

    if (g_doff_cnt_this != 0) {
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
        g_doff_cnt_last = g_doff_cnt_this;
    }
    // Starting from the extremes lets the frame's first offset set both minimum and maximum.
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = static_cast<s32>(0x80000001u);
    g_doff_cnt_this = 0;

    roll_split_ages();
    gpustat_poll_count = 0;

    if (g_gpu_mod_hooks.on_vblank) g_gpu_mod_hooks.on_vblank();
    psx_irq_raise(0, 0);
    if (!s_vblank_callback) return;
    // Outside netplay the host frame runs right here; in netplay it is only marked, and
    // gpu_vblank_flush_present runs it later.
    if (!psx_netplay_active()) {
        s_vblank_callback();
        return;
    }
    gpu_vblank_arm_deferred_present();
}

void gpu_vblank_arm_deferred_present(void) {
    s_present_pending = true;
}

u8 gpu_vblank_present_pending(void) { return s_present_pending ? 1 : 0; }

void gpu_vblank_clear_deferred_present(void) {
    s_present_pending = false;
    s_flushing_present = false;
}

// Unlike the full clear above, this keeps a pending present, so the next flush can still run it.
void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = false; }

void gpu_vblank_flush_present(void) {
    // Each early return leaves the pending flag set, so a present that cannot run now is tried
    // again at the next call.
    if (s_flushing_present || !s_present_pending || psx_get_in_exception()) return;
    const bool netplay = psx_netplay_active() != 0;
    if (netplay && sio_hold_present_for_card()) return;
    if (netplay && present_blocked_by_guest_pc()) return;
    s_flushing_present = true;
    while (s_present_pending) {
        // Cleared before the callback, so that a present armed while it runs is kept and the loop
        // goes round again.
        s_present_pending = false;
        if (s_vblank_callback) s_vblank_callback();
    }
    s_flushing_present = false;
}
}
