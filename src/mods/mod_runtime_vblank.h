// The mod runtime's per-vblank tick.
#pragma once

extern "C" {
// Counts vblanks and runs the installed plugins' vblank callbacks.
void mod_runtime_on_vblank(void);
}
