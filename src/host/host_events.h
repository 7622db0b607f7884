// The host's event pump: window close, gamepad hot-plug, the fixed menu keys (F1, F2, F5, F8,
// F9) and the keyboard hotkeys of the hotkey map.
#pragma once

extern "C" {
// Empties SDL's event queue; returns true (a window close ends the process inside).
bool drain_host_events(void);
}
