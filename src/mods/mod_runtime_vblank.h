// Plugin activation and the mod runtime's per-vblank tick.
#pragma once

extern "C" {
// Runs the committed plan's activation callbacks in plan order and builds the hook tables
// guest dispatch searches. Start-up calls it once, after the commit.
void mod_runtime_activate_plugins(void);
// Counts vblanks and runs the installed plugins' vblank callbacks.
void mod_runtime_on_vblank(void);
}
