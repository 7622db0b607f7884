// Arms the device clock's vertical-blank and deferred-present entries
// (core/time/device_clock_hooks.h) as the program loads: the video clock ticks the GPU in
// programs that never run start-up, so cmake/Subsystems.cmake names gpu_arm_clock_hooks to the
// linker. A file of its own, so that a test's link-time wrap of gpu_vblank_tick still takes
// effect.
#include "core/time/device_clock_hooks.h"
#include "gpu/gpu_display.h"

extern "C" void gpu_arm_clock_hooks(void) {
    static const PsxDeviceClockVideo kVideo = {
        .vblank_tick = gpu_vblank_tick,
        .clear_deferred_present = gpu_vblank_clear_deferred_present,
        .flush_deferred_present = gpu_vblank_flush_present,
    };
    psx_device_clock_set_video(&kVideo);
}

namespace {
[[maybe_unused]] const bool s_clock_hooks_armed = (gpu_arm_clock_hooks(), true);
}  // namespace
