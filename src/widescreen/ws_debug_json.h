// JSON fragments of the widescreen state for the debug server and the present ring: members
// without enclosing braces, written into the caller's buffer. Each writer prints bounded by
// the room left (the terminating NUL included) and returns the length it wrote; entries that
// do not fit are left out so that the closing bracket still has room.
#pragma once
#include "util/types.h"

extern "C" {
// "seq", "n" and "ents": the backdrop evaluation ring, oldest entry first.
int psx_ws_backdrop_ring_json(char *buffer, int size);
// The auto-UI grouping state: switches, reject counters, dropped ranks and prepass items.
int psx_ws_ui_groups_json(char *buffer, int size);
}
