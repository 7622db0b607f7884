// Temporal blending's timing: the schedule that places the host presents of one guest frame
// interval (times in host performance-counter ticks) with the blend phase of each, and the
// flip tracker that learns how many vblanks a guest frame lasts when blending follows real
// guest frame flips. Both are plain values with no GL and no clock of their own.
#pragma once
#include "util/types.h"

extern "C" {

struct FrameInterpolationSchedule {
    double interval_end, next, interval_start, phase_end, period, phase_lo, phase_hi;
};

struct FrameFlipTracker {
    u32 since;    // vblanks since the last new frame
    u32 learned;  // vblanks per guest frame (1..4)
    u32 frames;   // new frames seen
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s);
// Starts the next source interval at now (or continues from the previous one when it ends
// within a source period and is not more than four periods behind) with the blend phase
// running from lo to hi over it. 0 (and the schedule reset) for unusable rates.
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *s, u64 now, u64 frequency, double source_hz,
                                             double target_hz, double lo, double hi);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, u64 now, u64 frequency, double source_hz,
                                       double target_hz);
// The next present slot of the interval: its time and blend alpha; 0 when the interval has
// no more.
int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, u64 now, u64 *when, float *alpha);
// The slot due at now (and not after limit), skipping slots already past; 0 when none.
int frame_interpolation_schedule_due(FrameInterpolationSchedule *s, u64 now, u64 limit, u64 *when);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule *s);
// The interval's end (0 when none).
u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule *s);

void frame_flip_tracker_reset(FrameFlipTracker *t);
// A new guest frame: the capture changed, nothing was captured yet, the picture is dirty or the
// display origin moved.
int frame_flip_is_new_frame(int changed, int empty, int dirty, int origin_x, int origin_y, int last_origin_x,
                            int last_origin_y);
// One vblank: learns the frame length at a new frame and gives the blend phase range of this
// vblank within its guest frame; answers the vblanks since the last new frame.
u32 frame_flip_tracker_vblank(FrameFlipTracker *t, int is_new, double *lo, double *hi);
}
