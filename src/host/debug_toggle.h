// The front end's debug-key toggle: no debug keys exist in this program, so it always refuses.
#pragma once

extern "C" {
// Writes the toggle's state text into out (when out is not null and cap > 0); 1 when a key
// was toggled, 0 otherwise.
int psx_debug_toggle_key(int key, char *out, int cap);
}
