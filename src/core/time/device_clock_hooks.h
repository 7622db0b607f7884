// The device clock's seam to the devices it drives (devices/, cdrom/, gpu/), which sit above
// core. Device service advances each device and asks for its next event, the video clock ticks
// the GPU, flushes the memory cards and watches the SIO's progress, the SPU sample events read
// the SPU's control register, and exceptions note a CD-ROM transfer and drop a deferred present:
// every one of those calls goes through this table. Each library fills its own part as the
// program loads (devices/devices_clock_hooks.cpp, cdrom/cdrom_clock_hooks.cpp,
// gpu/gpu_clock_hooks.cpp, named in QM_HOOK_REGISTRARS): the headless runner and the tests'
// machines never run start-up but advance devices all the same.
//
// This is the device service's hottest path, so a call site pays one indirect call where it
// made a direct one and never tests an entry: no entry is ever null. Unarmed, a part answers as
// absent devices: advancing does nothing, and no device has an event, a transfer or progress.
#pragma once
#include "core/time/device_service.h"
#include "util/types.h"

extern "C" {

// A device the service advances lazily (indexed by PSX_LAZY_CDROM, PSX_LAZY_TIMERS).
struct PsxLazyDeviceClock {
    void (*advance)(u32 cycles);
    // Cycles to its next event that i_mask admits, from where the device stands; 0xFFFFFFFF for
    // none. Asked by the service only: other readers go through psx_device_cycles_to_irq.
    u32 (*cycles_to_irq)(u32 i_mask);
};

// The devices advanced in every stretch and what the video clock asks of the SIO and the SPU.
struct PsxDeviceClockIo {
    void (*dma_advance)(u32 cycles);
    u32 (*dma_cycles_to_internal_event)(void);
    u32 (*dma_cycles_to_deliverable_irq)(u32 i_mask);
    u32 (*dma_cycles_to_irq)(u32 i_mask);
    int (*dma_cdrom_transfer_active)(void);
    u32 (*dma_run_gpu_walk_alone)(u32 span);
    void (*sio_advance)(u32 cycles);
    u32 (*sio_cycles_to_irq)(u32 i_mask);
    u32 (*sio_get_seq)(void);
    int (*sio_card_protocol_active)(void);
    void (*memcard_flush_all)(void);
    u32 (*spu_ctrl_read)(void);
};

// The GPU's part of a vertical blank, and its deferred present (netplay's: the present waits
// for an interrupt check, which runs it).
struct PsxDeviceClockVideo {
    void (*vblank_tick)(void);
    void (*clear_deferred_present)(void);
    void (*flush_deferred_present)(void);
};

struct PsxDeviceClock {
    PsxLazyDeviceClock lazy[PSX_LAZY_DEVICES];
    PsxDeviceClockIo io;
    PsxDeviceClockVideo video;
};

// The table in force (never holds a null entry).
extern PsxDeviceClock g_psx_device_clock;
// Copy a part in (an armed part fills every entry); null returns that part to absent.
void psx_device_clock_set_lazy(u32 device, const PsxLazyDeviceClock *hooks);
void psx_device_clock_set_io(const PsxDeviceClockIo *hooks);
void psx_device_clock_set_video(const PsxDeviceClockVideo *hooks);

}  // extern "C"

inline void psx_clk_dma_advance(u32 cycles) { g_psx_device_clock.io.dma_advance(cycles); }
inline u32 psx_clk_dma_cycles_to_internal_event() { return g_psx_device_clock.io.dma_cycles_to_internal_event(); }
inline u32 psx_clk_dma_cycles_to_deliverable_irq(u32 m) { return g_psx_device_clock.io.dma_cycles_to_deliverable_irq(m); }
inline u32 psx_clk_dma_cycles_to_irq(u32 m) { return g_psx_device_clock.io.dma_cycles_to_irq(m); }
inline int psx_clk_dma_cdrom_transfer_active() { return g_psx_device_clock.io.dma_cdrom_transfer_active(); }
inline u32 psx_clk_dma_run_gpu_walk_alone(u32 span) { return g_psx_device_clock.io.dma_run_gpu_walk_alone(span); }
inline void psx_clk_sio_advance(u32 cycles) { g_psx_device_clock.io.sio_advance(cycles); }
inline u32 psx_clk_sio_cycles_to_irq(u32 m) { return g_psx_device_clock.io.sio_cycles_to_irq(m); }
inline u32 psx_clk_sio_get_seq() { return g_psx_device_clock.io.sio_get_seq(); }
inline int psx_clk_sio_card_protocol_active() { return g_psx_device_clock.io.sio_card_protocol_active(); }
inline void psx_clk_memcard_flush_all() { g_psx_device_clock.io.memcard_flush_all(); }
inline u32 psx_clk_spu_ctrl_read() { return g_psx_device_clock.io.spu_ctrl_read(); }
inline void psx_clk_gpu_vblank_tick() { g_psx_device_clock.video.vblank_tick(); }
inline void psx_clk_gpu_clear_deferred_present() { g_psx_device_clock.video.clear_deferred_present(); }
inline void psx_clk_gpu_flush_deferred_present() { g_psx_device_clock.video.flush_deferred_present(); }
inline void psx_clk_lazy_advance(u32 device, u32 cycles) { g_psx_device_clock.lazy[device].advance(cycles); }
