// Arms the device clock's DMA, SIO, memory-card, SPU and root-counter entries
// (core/time/device_clock_hooks.h) as the program loads: the headless runner and the tests'
// machines advance devices without running start-up, so cmake/Subsystems.cmake names
// devices_arm_clock_hooks to the linker. A file of its own, so that a test's link-time wrap of
// a device function handed over here still takes effect.
#include "core/time/device_clock_hooks.h"
#include "devices/dma/dma.h"
#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "devices/timers/timers.h"

extern "C" void devices_arm_clock_hooks(void) {
    static const PsxLazyDeviceClock kTimers = {.advance = timers_advance, .cycles_to_irq = timers_cycles_to_irq};
    static const PsxDeviceClockIo kIo = {
        .dma_advance = dma_advance,
        .dma_cycles_to_internal_event = dma_cycles_to_internal_event,
        .dma_cycles_to_deliverable_irq = dma_cycles_to_deliverable_irq,
        .dma_cycles_to_irq = dma_cycles_to_irq,
        .dma_cdrom_transfer_active = dma_cdrom_transfer_active,
        .dma_run_gpu_walk_alone = dma_run_gpu_walk_alone,
        .sio_advance = sio_advance,
        .sio_cycles_to_irq = sio_cycles_to_irq,
        .sio_get_seq = sio_get_seq,
        .sio_card_protocol_active = sio_card_protocol_active,
        .memcard_flush_all = memcard_flush_all,
        .spu_ctrl_read = spu_ctrl_read,
    };
    psx_device_clock_set_lazy(PSX_LAZY_TIMERS, &kTimers);
    psx_device_clock_set_io(&kIo);
}

namespace {
[[maybe_unused]] const bool s_clock_hooks_armed = (devices_arm_clock_hooks(), true);
}  // namespace
