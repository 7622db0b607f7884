// The CD-ROM transfers' watchers: nothing until the overlay layer arms them.
#include "devices/dma/dma_capture_hooks.h"

namespace {

void no_before(u32, u32) {}
void no_after(u32, u32, const u8 *) {}

constexpr DmaCaptureHooks kUnarmed = {.before = no_before, .after = no_after};

}  // namespace

extern "C" {

constinit DmaCaptureHooks g_dma_capture_hooks = kUnarmed;

void dma_set_capture_hooks(const DmaCaptureHooks *hooks) { g_dma_capture_hooks = hooks ? *hooks : kUnarmed; }
}
