// The save-state menu panel: one full redraw of the 640 × 480 image (the twelve slots' thumbnails
// and times come from stubs, so only the drawing is measured).
#include <benchmark/benchmark.h>

#include "host/host_test_seams.h"
#include "host/savestate_menu_image.h"

namespace {

int thumb(int slot, u32 *px, int w, int h) {
    if (slot % 3) return 0;
    for (int i = 0; i < w * h; ++i) px[i] = 0x00336699u + static_cast<u32>(i);
    return 1;
}
int mtime(int slot, time_t *out) {
    *out = 1700000000 + slot;
    return slot % 2;
}

void BM_SaveStateMenuRedraw(benchmark::State &state) {
    const SaveStateMenuSlots slots = {thumb, mtime};
    psx_savestate_menu_set_slots(&slots);
    psx_savestate_menu_set_state(1, 5);
    const u32 *px = nullptr;
    for (auto _ : state) {
        psx_savestate_menu_note_slots_changed();
        psx_savestate_menu_overlay_image(&px, nullptr, nullptr);
        benchmark::DoNotOptimize(px);
    }
    psx_savestate_menu_set_state(0, 0);
    psx_savestate_menu_set_slots(nullptr);
}
BENCHMARK(BM_SaveStateMenuRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace
