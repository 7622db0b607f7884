// Frame timings of the GL present paths, for diagnosis: every drawn present is measured from
// the end of the previous one (the frame's drawing) to its swap, on the CPU clock and, through
// GL timestamp queries, on the GPU. The last 256 frames whose GPU times came back are kept and
// aggregated by frame class. Without timestamp queries no frame is kept.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {

// The aggregate of one frame class. Figures this measurement does not take (mirror passes,
// flush and wide CPU times, batches, wide sets, surface creations) stay 0.
struct GlFramePerfAggregate {
    int samples;
    double total_ms_avg, total_ms_max, emu_cpu_ms_avg, present_wall_ms_avg, scene_gpu_ms_avg, scene_gpu_ms_max,
        present_gpu_ms_avg, present_gpu_ms_max, prims_avg, mirror_gpu_ms_avg, mirror_gpu_ms_max, mirror_passes_avg,
        cpu_flush_ms_avg, cpu_wide_ms_avg, batches_avg, wide_sets_avg, fbo_creates_avg;
};

// Around the swap of a drawn present (the thread that owns the GL context); wide: the frame
// was presented from the native-wide surface.
void frame_perf_before_swap(void);
void frame_perf_after_swap(int wide);
// Forgets every frame and query (a new GL context).
void frame_perf_reset(void);
// Frames kept (test use).
int frame_perf_kept(void);
}
