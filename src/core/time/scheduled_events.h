// Scheduled events of the interrupt controller: the vertical-blank clock (line 0 and the
// GPU's frame tick), the SPU sample event that lets the host pump audio on sample
// boundaries, and the video standard's frame timing.
#pragma once
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_NTSC_FRAME_CYCLES = 564480u,
    PSX_NTSC_LINE_CYCLES = 2146u,
    PSX_NTSC_LINES = 263u,
    PSX_PAL_FRAME_CYCLES = 677376u,
    PSX_PAL_LINE_CYCLES = 2157u,
    PSX_PAL_LINES = 314u,
    PSX_SPU_SAMPLE_CYCLES = 768u,  // one 44,100 Hz output frame
    PSX_VBLANK_SIO_HOLD_FRAMES = 10u,
};

extern u32 g_psx_vblank_cycles;    // cycles per frame
extern u32 g_psx_hblank_cycles;    // cycles per scan line
extern u32 g_psx_lines_per_frame;  // scan lines per frame
extern u64 g_vblank_raise_count;

// Moves the video clock on by n cycles, then services due events.
void interrupts_advance_cycles(u32 n);
// Raises the vertical blanks that are due (none while an exception is being delivered, and
// held back while a memory-card exchange makes progress, at most ten frames).
void interrupts_service_scheduled_events(void);
// The video clock: cycles since the last vertical blank (the functions above and below move it).
extern u32 g_psx_cycles_since_vblank;
// Cycles to the next vertical blank; 0 once the clock is past the frame. Inline: every device
// service asks it several times.
inline u32 interrupts_cycles_to_vblank(void) {
    return g_psx_cycles_since_vblank >= g_psx_vblank_cycles ? 0u : g_psx_vblank_cycles - g_psx_cycles_since_vblank;
}
u32 interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(u32 cycles);
// Start-up: clock and raise count 0, SIO progress watch re-based.
void interrupts_reset_video_clock(void);
// Re-bases the SIO progress watch on the live sequence and clock (save-state restore).
void interrupts_rebase_sio_watch(void);
// Guest cycle at which the SIO was last seen making progress.
u64 interrupts_last_sio_progress_cycle(void);
// Earliest cycle distance at which an enabled interrupt can occur, counted from the current
// cycle (0 when one is due by now); 0xFFFFFFFF for none.
u32 cycles_to_next_event(void);

// The host's mid-frame audio pump, called after each vertical blank and on SPU sample
// boundaries.
void psx_set_midframe_audio_pump(void (*pump)(void));
// Cycles to the next SPU sample boundary while the event runs; 0xFFFFFFFF otherwise.
u32 psx_spu_sample_event_cycles_to_next(void);
// Runs the pump when the clock sits on a sample boundary; after every device-service step.
void psx_spu_sample_event_service(void);

// Selects NTSC (0) or PAL timing; 1 when it changed, 0 when it was already in force.
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
u32 psx_video_timing_generation(void);

// SPU sample-event statistics.
extern u64 g_spu_sample_deadline_queries;
extern u64 g_spu_sample_mode_rejects;
extern u64 g_spu_sample_pump_null_rejects;
extern u64 g_spu_sample_ctrl_rejects;
extern u64 g_spu_sample_enabled_queries;
extern u32 g_spu_sample_last_query_phase;
extern u32 g_spu_sample_last_query_delta;
extern u64 g_spu_sample_service_checks;
extern u64 g_spu_sample_enabled_services;
extern u32 g_spu_sample_last_service_phase;
extern u64 g_spu_sample_raw_boundaries;
extern u64 g_spu_sample_deferred_mismatches;
extern u64 g_spu_sample_service_pumps;
}
