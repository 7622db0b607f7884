// Inert until overlay capture is built: capture is never enabled.
#include "overlays/overlay_capture.h"

extern "C" {
void overlay_capture_before_dma(u32, u32) {}
void overlay_capture_on_dma(u32, u32, const u8 *) {}
}
