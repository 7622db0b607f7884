// The interrupt controller's own clock. Device service advances it like a device model;
// the vertical-blank service may run the host frame (through the GPU's tick) on this same
// thread, so nothing here assumes the world is unchanged after gpu_vblank_tick returns.
#include "core/time/scheduled_events.h"

#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/check/cycle_scale.h"
#include "core/check/device_trace.h"
#include "core/cpu/exceptions.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_clock_hooks.h"
#include "core/time/device_service.h"
#include "core/trace/event_ring.h"
#include "platform/env.h"

namespace {

constexpr u32 kSpuIrqEnable = 1u << 6;  // SPUCNT bit 6
constexpr u32 kNone = 0xFFFFFFFFu;

s32 s_pal = 0;
u32 s_generation = 0;
u32 s_last_sio_seq_seen = 0;
u64 s_last_sio_progress_cycle = 0;
void (*s_midframe_audio_pump)(void) = nullptr;
s32 s_spu_sample_events_enabled = -1;  // -1 not read yet

[[gnu::noinline]] void read_spu_sample_switch() {
    // On unless the switch is exactly "0".
    const char *v = platform_env_get("PSX_SPU_SAMPLE_EVENTS");
    s_spu_sample_events_enabled = (v && v[0] == '0' && v[1] == '\0') ? 0 : 1;
}

[[gnu::always_inline]] inline bool spu_sample_events_on() {
    if (s_spu_sample_events_enabled < 0) [[unlikely]] read_spu_sample_switch();
    return s_spu_sample_events_enabled != 0;
}

inline u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// One vertical-blank event: the clock drops a frame, line 0 is raised and the GPU ticks
// (which runs the host frame).
void raise_vblank() {
    g_psx_cycles_since_vblank -= g_psx_vblank_cycles;
    dispatch_count = 0;
    const u64 now = psx_get_cycle_count();
    event_ring_record_aux(10, 16, static_cast<u32>(now));
    event_ring_record_aux(9, 16, static_cast<u32>(now + g_psx_vblank_cycles));
    i_stat |= 1u;
    psx_irq_refresh_cause_ip2();
    device_trace_note(0, 0);
    ++g_vblank_raise_count;
    event_ring_record(3, 0);
    psx_clk_gpu_vblank_tick();
    // Card sectors written since the last frame reach their files once, whole.
    psx_clk_memcard_flush_all();
    psx_guest_cycle_scale_vblank();
    if (void (*pump)(void) = s_midframe_audio_pump) pump();
}

// A card exchange that keeps moving holds the vertical blank, for at most ten frames
// without progress.
bool vblank_held_by_card_exchange() {
    if (!psx_clk_sio_card_protocol_active()) return false;
    const u64 now = psx_get_cycle_count();
    const u64 idle = now >= s_last_sio_progress_cycle ? now - s_last_sio_progress_cycle : 0;
    return idle < static_cast<u64>(PSX_VBLANK_SIO_HOLD_FRAMES) * g_psx_vblank_cycles;
}

[[gnu::noinline]] void note_sio_progress(u32 seq) {
    s_last_sio_seq_seen = seq;
    s_last_sio_progress_cycle = psx_get_cycle_count();
}

[[gnu::noinline]] void raise_due_vblanks() {
    // No vertical blank inside an interrupt handler: it comes at the first service after.
    if (psx_get_in_exception()) return;
    while (g_psx_cycles_since_vblank >= g_psx_vblank_cycles) {
        if (vblank_held_by_card_exchange()) return;
        raise_vblank();
    }
}

}  // namespace

extern "C" {

u32 g_psx_cycles_since_vblank = 0;
u32 g_psx_vblank_cycles = PSX_NTSC_FRAME_CYCLES;
u32 g_psx_hblank_cycles = PSX_NTSC_LINE_CYCLES;
u32 g_psx_lines_per_frame = PSX_NTSC_LINES;
u64 g_vblank_raise_count = 0;

u64 g_spu_sample_deadline_queries = 0;
u64 g_spu_sample_mode_rejects = 0;
u64 g_spu_sample_pump_null_rejects = 0;
u64 g_spu_sample_ctrl_rejects = 0;
u64 g_spu_sample_enabled_queries = 0;
u32 g_spu_sample_last_query_phase = 0;
u32 g_spu_sample_last_query_delta = 0;
u64 g_spu_sample_service_checks = 0;
u64 g_spu_sample_enabled_services = 0;
u32 g_spu_sample_last_service_phase = 0;
u64 g_spu_sample_raw_boundaries = 0;
u64 g_spu_sample_deferred_mismatches = 0;
u64 g_spu_sample_service_pumps = 0;

void interrupts_advance_cycles(u32 n) {
    // Saturating: a clock held back for long must not wrap and lose its due frames.
    const u32 sum = g_psx_cycles_since_vblank + n;
    g_psx_cycles_since_vblank = sum < n ? 0xFFFFFFFFu : sum;
    interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events(void) {
    // Every device service comes here at least once, nearly always to find the SIO where it was
    // and no vertical blank due: those two tests, with the rest out of line.
    const u32 seq = psx_clk_sio_get_seq();
    if (seq != s_last_sio_seq_seen) [[unlikely]] note_sio_progress(seq);
    if (g_psx_cycles_since_vblank >= g_psx_vblank_cycles) [[unlikely]] raise_due_vblanks();
}

u32 interrupts_get_cycles_since_vblank(void) { return g_psx_cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(u32 cycles) { g_psx_cycles_since_vblank = cycles; }

void interrupts_rebase_sio_watch(void) {
    s_last_sio_seq_seen = psx_clk_sio_get_seq();
    s_last_sio_progress_cycle = psx_get_cycle_count();
}

u64 interrupts_last_sio_progress_cycle(void) { return s_last_sio_progress_cycle; }

void interrupts_reset_video_clock(void) {
    g_psx_cycles_since_vblank = 0;
    g_vblank_raise_count = 0;
    interrupts_rebase_sio_watch();
}

u32 cycles_to_next_event(void) {
    // Every device answers from the cycle the devices stand at (the lazily advanced ones are
    // brought there first); the nearest answer is counted from the current cycle.
    const u32 mask = i_mask;
    u32 d = (mask & 1u) ? interrupts_cycles_to_vblank() : kNone;
    d = min_u32(d, psx_devices_lazy_cycles_to_irq(mask));
    d = min_u32(d, psx_clk_dma_cycles_to_irq(mask));
    d = min_u32(d, psx_clk_sio_cycles_to_irq(mask));
    return psx_devices_distance_from_now(d);
}

void psx_set_midframe_audio_pump(void (*pump)(void)) { s_midframe_audio_pump = pump; }

u32 psx_spu_sample_event_cycles_to_next(void) {
    ++g_spu_sample_deadline_queries;
    if (!spu_sample_events_on()) {
        ++g_spu_sample_mode_rejects;
        return kNone;
    }
    if (!s_midframe_audio_pump) {
        ++g_spu_sample_pump_null_rejects;
        return kNone;
    }
    if ((psx_clk_spu_ctrl_read() & kSpuIrqEnable) == 0) {
        ++g_spu_sample_ctrl_rejects;
        return kNone;
    }
    ++g_spu_sample_enabled_queries;
    const u32 phase = static_cast<u32>(psx_cycle_count_now() % PSX_SPU_SAMPLE_CYCLES);
    g_spu_sample_last_query_phase = phase;
    g_spu_sample_last_query_delta = PSX_SPU_SAMPLE_CYCLES - phase;
    return PSX_SPU_SAMPLE_CYCLES - phase;
}

void psx_spu_sample_event_service(void) {
    ++g_spu_sample_service_checks;
    if (!spu_sample_events_on() || !s_midframe_audio_pump) return;
    const bool enabled = (psx_clk_spu_ctrl_read() & kSpuIrqEnable) != 0;
    const u64 count = psx_cycle_count;
    const u32 raw = static_cast<u32>(count % PSX_SPU_SAMPLE_CYCLES);
    if (enabled) {
        ++g_spu_sample_enabled_services;
        g_spu_sample_last_service_phase = raw;
    }
    // The clock with any cycles still in the batch (inside a service there are none).
    const u64 full = psx_cycle_count_now();
    const bool on_boundary = full == count ? raw == 0 : full % PSX_SPU_SAMPLE_CYCLES == 0;
    if (raw == 0) {
        ++g_spu_sample_raw_boundaries;
        if (!on_boundary) ++g_spu_sample_deferred_mismatches;
    }
    if (enabled && on_boundary) {
        ++g_spu_sample_service_pumps;
        s_midframe_audio_pump();
    }
}

int psx_video_timing_set_pal(int pal) {
    const s32 want = pal != 0 ? 1 : 0;
    if (want == s_pal) return 0;
    // The root counters count lines at the rate they were counted at so far.
    psx_device_catch_up(PSX_LAZY_TIMERS);
    s_pal = want;
    g_psx_vblank_cycles = want ? PSX_PAL_FRAME_CYCLES : PSX_NTSC_FRAME_CYCLES;
    g_psx_hblank_cycles = want ? PSX_PAL_LINE_CYCLES : PSX_NTSC_LINE_CYCLES;
    g_psx_lines_per_frame = want ? PSX_PAL_LINES : PSX_NTSC_LINES;
    ++s_generation;
    return 1;
}

int psx_video_timing_is_pal(void) { return s_pal; }
u32 psx_video_timing_generation(void) { return s_generation; }
}
