// The per-frame recorder: frame history, display copies and fingerprints. It records only once
// the debug server has started (which creates the frame history); until then, and while FMV
// quiet is on, frames are only counted.
#include <cstdlib>
#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/cpu_state.h"
#include "core/time/cycles.h"
#include "core/trace/gpu_timeline.h"
#include "devices/sio/sio.h"
#include "diag/debug_server.h"
#include "gl/readback/gl_readback.h"
#include "gpu/gpu.h"
#include "platform/env.h"

extern "C" {
DebugFrameRecord *s_frame_history = nullptr;
DebugDispSlot s_disp_ring[DEBUG_DISP_RING];
DebugFpRecord s_fp_ring[DEBUG_FP_RING];
u32 s_snapshot_addrs[DEBUG_SNAPSHOTS] = {};
u32 s_snapshot_active[DEBUG_SNAPSHOTS] = {};
}

namespace {

constexpr size_t kDispSlotPixels = 1024 * 512;  // 1 MiB of 16-bit pixels
u16 *s_disp_ring_px = nullptr;
// -1 until the environment is read, then 0 or 1 for the rest of the run.
int s_disp_ring_on = -1;

// Decides on first use: a PSX_DISPLAY_RING value starting with "0" turns the copies off, unset or
// other text leaves them on. A failed allocation is tried again on the next call.
bool display_ring_ready() {
    if (s_disp_ring_on < 0) {
        const char *v = platform_env_get("PSX_DISPLAY_RING");
        s_disp_ring_on = (v && v[0] == '0') ? 0 : 1;
    }
    if (!s_disp_ring_on) return false;
    if (!s_disp_ring_px) {
        s_disp_ring_px = static_cast<u16 *>(std::calloc(DEBUG_DISP_RING * kDispSlotPixels, sizeof(u16)));
        if (!s_disp_ring_px) return false;
        // The slots share one block, so a slot's pixels must not be freed on their own.
        for (u32 i = 0; i < DEBUG_DISP_RING; ++i) s_disp_ring[i].pixels = s_disp_ring_px + i * kDispSlotPixels;
    }
    return true;
}

void fill_history(DebugFrameRecord &r, const GpuDisplayInfo &d) {
    const CPUState *cpu = s_cpu;
    std::memset(&r, 0, sizeof r);
    r.frame = static_cast<u32>(s_frame_count);
    r.verify_pass = -1;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.sr = cpu->cop0[PSX_COP0_SR];
    r.cause = cpu->cop0[PSX_COP0_CAUSE];
    r.epc = cpu->cop0[PSX_COP0_EPC];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    r.disp_x = static_cast<u16>(d.display_x);
    r.disp_y = static_cast<u16>(d.display_y);
    r.disp_w = static_cast<u16>(d.width);
    r.disp_h = static_cast<u16>(d.height);
    r.disp_off = d.disabled ? 1 : 0;
    r.pad = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.total = s_frame_count;
    // The JSON dump prints this text unescaped, so it must hold no quote or backslash.
    std::strcpy(r.last_func, "(no tracking)");
    for (u32 i = 0; i < DEBUG_SNAPSHOTS; ++i) {
        // Address 0 counts as unset even in an active slot.
        if (!s_snapshot_active[i] || s_snapshot_addrs[i] == 0) continue;
        r.snap_addr[i] = s_snapshot_addrs[i];
        for (u32 b = 0; b < 128; ++b) r.snap[i][b] = static_cast<u8>(psx_read_byte(s_snapshot_addrs[i] + b));
    }
}

// The display copy. While the OpenGL renderer draws, the picture lives in its target and the
// 1x VRAM image lags behind it: the copy is its read-back, deferred to the render thread when
// that one runs (readers synchronise with it first). A 24-bit display, or a read-back the
// renderer refuses (no OpenGL), copies the 1x VRAM image.
void copy_display(const GpuDisplayInfo &d) {
    // The mask picks a slot correctly only while DEBUG_DISP_RING is a power of two.
    DebugDispSlot &slot = s_disp_ring[s_frame_count & (DEBUG_DISP_RING - 1)];
    slot.frame = static_cast<u32>(s_frame_count);
    // Cleared before the early return, so a disabled display does not pass off the slot's old
    // picture as this frame's.
    slot.valid = 0;
    if (d.disabled || d.width <= 0 || d.height <= 0) return;
    gpu_timeline_note(8, 0, static_cast<u32>(d.display_y) << 16 | static_cast<u32>(d.display_x));
    // The slot holds the whole 1024x512 area, so readers need this rectangle to find the visible
    // picture in it.
    slot.info = d;
    if (d.depth24 || !gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, slot.pixels))
        std::memcpy(slot.pixels, vram, kDispSlotPixels * sizeof(u16));
    slot.valid = 1;
}

}  // namespace

extern "C" {

// Safe to repeat: an existing history is kept, and a failed allocation gives 0 and can be retried.
int debug_server_frame_history_create(void) {
    if (!s_frame_history)
        s_frame_history = static_cast<DebugFrameRecord *>(std::calloc(DEBUG_FRAME_HISTORY, sizeof(DebugFrameRecord)));
    return s_frame_history ? 1 : 0;
}

// The history and display records are filed before the frame is counted and carry the old count;
// the fingerprint is stamped afterwards and carries the new one. Keep that order, since the dump
// looks up frame N in slot N % DEBUG_FRAME_HISTORY.
u64 debug_server_record_frame(void) {
    if (debug_server_fmv_quiet()) {
        psx_count_host_frame();
        // The history count moves on although no record was written, so the slots of these frames
        // keep older contents.
        s_history_count = s_frame_count;
        return s_frame_count;
    }
    if (!s_frame_history || !s_cpu) return s_frame_count;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    fill_history(s_frame_history[s_frame_count % DEBUG_FRAME_HISTORY], d);
    // A frozen capture keeps its display copies, while history and fingerprints go on.
    if (!s_capture_frozen && display_ring_ready()) copy_display(d);
    psx_count_host_frame();
    s_history_count = s_frame_count;
    DebugFpRecord &fp = s_fp_ring[s_fp_head];
    fp.frame = static_cast<u32>(s_frame_count);
    std::memcpy(fp.words, s_fp, sizeof fp.words);
    fp.cycle = psx_get_cycle_count();
    // The head is the next slot to write, which is the oldest record once the ring has wrapped.
    s_fp_head = (s_fp_head + 1) % DEBUG_FP_RING;
    ++s_fp_total;
    return s_frame_count;
}

// Writes a JSON array, oldest frame first. The limit spans frame numbers, not records, so frames
// without a record shorten the list.
void debug_server_freeze_dump_frame_history_json(std::FILE *f, u32 limit) {
    if (!f) return;
    const u64 count = s_history_count;
    if (!s_frame_history || limit == 0 || count == 0) {
        std::fputs("[]", f);
        return;
    }
    // With count 100 and limit 30, first is 70 and frames 70 to 99 are visited.
    u64 first = count > limit ? count - limit : 0;
    // Frames more than one ring length back are overwritten. Testing count first keeps the
    // unsigned subtraction from wrapping.
    if (count > DEBUG_FRAME_HISTORY && first < count - DEBUG_FRAME_HISTORY) first = count - DEBUG_FRAME_HISTORY;
    std::fputs("[", f);
    // Commas depend on what was printed, not on the index, because the first frames may be
    // skipped.
    bool any = false;
    for (u64 fr = first; fr < count; ++fr) {
        const DebugFrameRecord &r = s_frame_history[fr % DEBUG_FRAME_HISTORY];
        // Passes over a slot still holding another lap's record, as FMV quiet leaves behind.
        if (r.frame != static_cast<u32>(fr)) continue;
        std::fprintf(f,
                     "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                     "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                     "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                     "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                     any ? "," : "", r.frame, r.verify_pass, r.sr, r.cause, r.epc, r.i_stat, r.i_mask, r.pad,
                     r.sio_stat, r.sio_ctrl, r.dispatch_count, static_cast<unsigned long long>(r.total), r.disp_x,
                     r.disp_y, r.disp_w, r.disp_h, static_cast<unsigned>(r.disp_off), r.last_func);
        any = true;
    }
    std::fputs("]", f);
}

}  // extern "C"
