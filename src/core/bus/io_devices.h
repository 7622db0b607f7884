// The machine's seam to its I/O devices (devices/, cdrom/, gpu/), which sit above core: the bus
// routes register accesses to them, the interrupt mask hands the memory card over, the headless
// machine brings them up in start-up's order, the vsync-query shortcut asks whether the drive
// loads (its next interrupt is the device clock's question, core/time/device_clock_hooks.h) and
// function tracing tells it the game started. Each device's entries sit in this table, which the
// device libraries fill as the program loads (devices/devices_io_hooks.cpp,
// cdrom/cdrom_io_hooks.cpp, gpu/gpu_io_hooks.cpp, named in QM_HOOK_REGISTRARS): every program that links the runtime has its devices, start-up
// or not. Unarmed, a device answers as absent: reads give 0, writes and ticks are dropped, init
// does nothing, the drive loads nothing. No entry is ever null, so the bus calls through
// without a test.
#pragma once
#include "util/types.h"

extern "C" {

struct PsxIoSio {
    void (*init)(void);
    u32 (*read)(u32 addr);
    void (*write)(u32 addr, u32 value);
    void (*tick)(s32 cycles);
    // I_MASK changed: a memory card waiting on the mask may take the port.
    void (*card_handoff_on_imask)(u32 old_mask, u32 new_mask);
};

struct PsxIoDma {
    void (*init)(void);
    u32 (*read)(u32 addr);
    void (*write)(u32 addr, u32 value);
    void (*write_masked)(u32 addr, u32 value, u32 mask);
};

// The timers, the MDEC and the SPU: registers only.
struct PsxIoRegs {
    void (*init)(void);
    u32 (*read)(u32 addr);
    void (*write)(u32 addr, u32 value);
};

struct PsxIoCdrom {
    void (*init)(const char *path);
    u32 (*read)(u32 addr);
    void (*write)(u32 addr, u32 value);
    int (*load_in_progress)(void);
    void (*notify_game_started)(void);
};

struct PsxIoGpu {
    void (*init)(void);
    u32 (*read_gpustat)(void);
    u32 (*read_gpuread)(void);
    void (*write_gp0)(u32 word);
    void (*write_gp1)(u32 word);
    // Where the next GP0 word came from (the port, or a packet's guest address).
    void (*set_gp0_source)(u32 guest_address);
};

struct PsxIoDevices {
    PsxIoSio sio;
    PsxIoDma dma;
    PsxIoRegs timers;
    PsxIoRegs mdec;
    PsxIoRegs spu;
    PsxIoCdrom cdrom;
    PsxIoGpu gpu;
};

// The devices in force (never holds a null entry).
extern PsxIoDevices g_psx_io;

// Each copies one device's entries in (an armed device fills every entry); null makes it absent.
void psx_io_set_sio(const PsxIoSio *sio);
void psx_io_set_dma(const PsxIoDma *dma);
void psx_io_set_timers(const PsxIoRegs *timers);
void psx_io_set_mdec(const PsxIoRegs *mdec);
void psx_io_set_spu(const PsxIoRegs *spu);
void psx_io_set_cdrom(const PsxIoCdrom *cdrom);
void psx_io_set_gpu(const PsxIoGpu *gpu);

}  // extern "C"
