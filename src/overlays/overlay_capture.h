// Overlay capture: code that arrives in RAM by CD-ROM DMA is offered for capture.
#pragma once
#include "core/util/types.h"

extern "C" {
// Before a CD-ROM transfer writes RAM outside 0x1C0000-0x1FFFFF.
void overlay_capture_before_dma(u32 addr, u32 len);
// After such a transfer completed; ram is the host RAM image.
void overlay_capture_on_dma(u32 addr, u32 len, const u8 *ram);
}
