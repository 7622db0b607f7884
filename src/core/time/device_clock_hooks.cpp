// The device clock seam's storage and its unarmed answers (see device_clock_hooks.h): absent
// devices, which never move and never have an event.
#include "core/time/device_clock_hooks.h"

namespace {

// As the largest u32 it loses every minimum against a real distance; 0 would instead mean an event
// due now.
constexpr u32 kNoEvent = 0xFFFFFFFFu;

void no_advance(u32) {}
u32 no_event_for(u32) { return kNoEvent; }
u32 no_event() { return kNoEvent; }
// Zero sends psx_devices_run_dma_alone on to its own stepping; nonzero with the clock unmoved
// would make it loop forever.
u32 none_moved(u32) { return 0; }
u32 no_word() { return 0; }
int no_flag() { return 0; }
void no_op() {}

constexpr PsxLazyDeviceClock kAbsentLazy = {.advance = no_advance, .cycles_to_irq = no_event_for};

constexpr PsxDeviceClockIo kAbsentIo = {
    .dma_advance = no_advance,
    .dma_cycles_to_internal_event = no_event,
    .dma_cycles_to_deliverable_irq = no_event_for,
    .dma_cycles_to_irq = no_event_for,
    .dma_cdrom_transfer_active = no_flag,
    .dma_run_gpu_walk_alone = none_moved,
    .sio_advance = no_advance,
    .sio_cycles_to_irq = no_event_for,
    .sio_get_seq = no_word,
    .sio_card_protocol_active = no_flag,
    .memcard_flush_all = no_op,
    .spu_ctrl_read = no_word,
};

constexpr PsxDeviceClockVideo kAbsentVideo = {
    .vblank_tick = no_op, .clear_deferred_present = no_op, .flush_deferred_present = no_op};

}  // namespace

extern "C" {

// Constant initialization puts the absent entries in place before any dynamic initializer runs, so
// a part registered during program load is not overwritten later.
constinit PsxDeviceClock g_psx_device_clock = {
    .lazy = {kAbsentLazy, kAbsentLazy},
    .io = kAbsentIo,
    .video = kAbsentVideo,
};

void psx_device_clock_set_lazy(u32 device, const PsxLazyDeviceClock *hooks) {
    if (device >= PSX_LAZY_DEVICES) return;
    // Assigned in place: device_service.cpp keeps pointers to these slots, so its next call sees
    // the new entries.
    g_psx_device_clock.lazy[device] = hooks ? *hooks : kAbsentLazy;
}

// Replaces all twelve entries at once; one left unset would be called as null.
void psx_device_clock_set_io(const PsxDeviceClockIo *hooks) { g_psx_device_clock.io = hooks ? *hooks : kAbsentIo; }

void psx_device_clock_set_video(const PsxDeviceClockVideo *hooks) {
    g_psx_device_clock.video = hooks ? *hooks : kAbsentVideo;
}
}
