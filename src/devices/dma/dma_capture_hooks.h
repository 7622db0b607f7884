// Who watches what the CD-ROM's DMA channel (and the host's CD writes) put into RAM: the overlay
// capture notes the bytes before they change and the block once it landed, to find overlays the
// game loads from disc. A table the DMA owns and the overlay layer fills as the program loads
// (overlays/overlay_core_hooks.cpp, named in QM_HOOK_REGISTRARS); unarmed, every entry does
// nothing.
#pragma once
#include "util/types.h"

extern "C" {

struct DmaCaptureHooks {
    // len bytes at RAM address addr are about to be written by a CD-ROM transfer.
    void (*before)(u32 addr, u32 len);
    // The transfer wrote them; ram is the start of main RAM.
    void (*after)(u32 addr, u32 len, const u8 *ram);
};

// The table in force (never holds a null entry).
extern DmaCaptureHooks g_dma_capture_hooks;
// Copies the table in (the armed table fills every entry); null returns to doing nothing.
void dma_set_capture_hooks(const DmaCaptureHooks *hooks);

}  // extern "C"
