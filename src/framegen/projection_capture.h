// Projection capture and replay: every RTPS/RTPT of a real guest frame is recorded with its
// inputs and the GTE's rotation and translation, paired at the end of the frame with the same
// projection of the previous frame, and, while a render pass re-runs the frame, each repeated
// projection gets a matrix blended between the two frames for that one command, so the game
// draws itself at an in-between time. Capture objects are driven by mod code on the emulation
// thread; the GTE reaches them through g_psx_projection_command.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

struct ProjectionHistory;

enum : u32 { PSX_PROJECTION_MAX_CAPACITY = 0x40000u };

// A capture object of capacity records per frame (1..PSX_PROJECTION_MAX_CAPACITY); null when
// refused or out of memory.
ProjectionHistory *psx_projection_create(u32 capacity);
void psx_projection_destroy(ProjectionHistory *h);
// Empties both captures and the statistics; stops the object when it is active.
void psx_projection_invalidate(ProjectionHistory *h);
// Invalidates every object and removes the hook (after a state load, before plugins start).
void psx_projection_reset_session(void);

// Starts recording a real frame (ignored while a render pass runs).
void psx_projection_capture_begin(ProjectionHistory *h);
// Ends it and pairs it with the previous capture when that one was complete, 1 <= frames <= 8
// and nothing overflowed; a translation component moving more than max_move x frames rejects
// the pair.
void psx_projection_capture_end(ProjectionHistory *h, u32 frames, double max_move);
// Inside a render pass: blends each repeated projection at phase_q16 / 65536 (capped at 1).
void psx_projection_replay_begin(ProjectionHistory *h, u32 phase_q16);
void psx_projection_replay_end(ProjectionHistory *h);

// The hook: 1 when it rewrote RT and TR for this command, else 0.
int psx_projection_command(CPUState *cpu, u32 command);

// captured, matched, changed, unmatched, rejected, overflow, replayed (zeros for null).
void psx_projection_stats(const ProjectionHistory *h, u32 out[7]);

}  // extern "C"
