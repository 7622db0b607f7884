// The host's event pump: window close, gamepad hot-plug, the fixed menu keys (F1, F2, F5, F8,
// F9) and the keyboard hotkeys of the hotkey map.
#pragma once

extern "C" {
// Empties SDL's event queue; returns true (a window close ends the process inside).
bool drain_host_events(void);
// After a pump that leaves the events queued (the host frame's late input): the keys of queued
// presses that complete a hotkey are taken from the pads now, since the keyboard state the pads
// read already shows them held. The events stay queued for the next drain.
void host_events_take_queued_hotkey_keys(void);
}
