// Overlay capture on the emulation thread: the snapshot copy of 2 MiB of RAM with its bitmaps,
// and one autocapture tick that a gate turns away (the common case, every vblank).
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/bus/bus.h"
#include "core/dispatch/ram_dispatch.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlays_test_seams.h"

namespace {

void BM_CaptureSnapshotCopy2MiB(benchmark::State &state) {
    for (u32 p = 0x100000; p < 0x140000; p += 4) g_dirty_ram_exec_pc_bitmap[p >> 7] |= 1u << ((p >> 2) & 31u);
    for (auto _ : state) {
        CaptureSnapshot *s = overlay_capture_snapshot_create(0, g_psx_ram_size);
        benchmark::DoNotOptimize(s);
        overlay_capture_snapshot_free(s);
    }
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
}
BENCHMARK(BM_CaptureSnapshotCopy2MiB)->Unit(benchmark::kMicrosecond);

// Autocapture on and capture active, but within the sampling interval: the tick stops at a gate.
void BM_AutocaptureTickGated(benchmark::State &state) {
    overlay_capture_set_enabled(1);
    overlay_capture_set_active(1);
    overlay_autocapture_set_enabled(1);
    overlay_autocapture_tick_at(1000, 1000);  // the first sample
    u64 frame = 1001;
    for (auto _ : state) {
        overlay_autocapture_tick_at(frame, 1000);
        frame = frame == 1100 ? 1001 : frame + 1;
    }
    overlay_autocapture_set_enabled(0);
}
BENCHMARK(BM_AutocaptureTickGated);

}  // namespace
