// Arms the SIO, DMA, timers, MDEC and SPU entries of the machine's I/O seam
// (core/bus/io_devices.h) as the program loads: the bus reaches these registers, and the headless
// machine brings them up, in programs that never run start-up (the headless runner, the tests'
// machines), so cmake/Subsystems.cmake names devices_arm_io_hooks to the linker. A file of its
// own, so that a test's link-time wrap of a function handed over here still takes effect.
#include "core/bus/io_devices.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "devices/timers/timers.h"

extern "C" void devices_arm_io_hooks(void) {
    static const PsxIoSio kSio = {
        .init = sio_init,
        .read = sio_read,
        .write = sio_write,
        .tick = sio_tick,
        .card_handoff_on_imask = sio_card_handoff_on_imask,
    };
    static const PsxIoDma kDma = {.init = dma_init, .read = dma_read, .write = dma_write, .write_masked = dma_write_masked};
    static const PsxIoRegs kTimers = {.init = timers_init, .read = timers_read, .write = timers_write};
    static const PsxIoRegs kMdec = {.init = mdec_init, .read = mdec_read, .write = mdec_write};
    static const PsxIoRegs kSpu = {.init = spu_init, .read = spu_read, .write = spu_write};
    psx_io_set_sio(&kSio);
    psx_io_set_dma(&kDma);
    psx_io_set_timers(&kTimers);
    psx_io_set_mdec(&kMdec);
    psx_io_set_spu(&kSpu);
}

namespace {
[[maybe_unused]] const bool s_io_hooks_armed = (devices_arm_io_hooks(), true);
}  // namespace
