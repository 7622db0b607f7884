// Cost of guest time with idle devices: one NTSC frame charged in blocks of 64 cycles,
// with the device service running at every deadline and the vertical blank at the frame's
// end. Reports services per frame beside the host time per frame. The same frame with a
// CD-ROM interrupt on the line that the guest has not acknowledged yet.
#include <benchmark/benchmark.h>

#include "cdrom/cdrom.h"

#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_service.h"
#include "core/time/scheduled_events.h"

namespace {

// Charges whole frames in blocks of 64 cycles; returns the frames charged and reports the
// services per frame.
u64 charge_frames(benchmark::State &state) {
    g_plp_cycle_diag = 1;
    const u64 services_before = g_plp_svc_calls;
    u64 frames = 0;
    for (auto _ : state) {
        for (u32 charged = 0; charged < PSX_NTSC_FRAME_CYCLES; charged += 64) psx_cyc_charge(64);
        psx_cyc_batch_flush();
        ++frames;
    }
    if (frames == 0) frames = 1;
    state.counters["services_per_frame"] = static_cast<double>(g_plp_svc_calls - services_before) / static_cast<double>(frames);
    g_plp_cycle_diag = 0;
    return frames;
}

void BM_DeviceServiceIdleFrame(benchmark::State &state) {
    psx_cycles_reset_for_boot();
    interrupts_init();
    const u64 frames = charge_frames(state);
    state.counters["vblanks_per_frame"] = static_cast<double>(g_vblank_raise_count) / static_cast<double>(frames);
    psx_cycles_reset_for_boot();
}
BENCHMARK(BM_DeviceServiceIdleFrame)->Unit(benchmark::kMicrosecond);

void BM_DeviceServiceFrameWithCdInterruptWaiting(benchmark::State &state) {
    psx_cycles_reset_for_boot();
    interrupts_init();
    cdrom_init(nullptr);
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801801, 0x01);  // Getstat: its answer stays unacknowledged
    charge_frames(state);
    if ((i_stat & 4u) == 0) state.SkipWithError("the CD-ROM interrupt never reached the line");
    psx_cycles_reset_for_boot();
}
BENCHMARK(BM_DeviceServiceFrameWithCdInterruptWaiting)->Unit(benchmark::kMicrosecond);

}  // namespace
