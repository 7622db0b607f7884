// Arms the GPU's entries of the machine's I/O seam (core/bus/io_devices.h) as the program loads:
// the bus reaches GP0, GP1, GPUREAD and GPUSTAT, and the headless machine brings the GPU up, in
// programs that never run start-up, so cmake/Subsystems.cmake names gpu_arm_io_hooks to the
// linker. A file of its own, so that a test's link-time wrap of a function handed over here
// still takes effect.
#include "core/bus/io_devices.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"

extern "C" void gpu_arm_io_hooks(void) {
    static const PsxIoGpu kGpu = {
        .init = gpu_init,
        .read_gpustat = gpu_read_gpustat,
        .read_gpuread = gpu_read_gpuread,
        .write_gp0 = gpu_write_gp0,
        .write_gp1 = gpu_write_gp1,
        .set_gp0_source = gpu_set_gp0_source,
    };
    psx_io_set_gpu(&kGpu);
}

namespace {
[[maybe_unused]] const bool s_io_hooks_armed = (gpu_arm_io_hooks(), true);
}  // namespace
