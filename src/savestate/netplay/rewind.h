// Rewind interface. This build has no rewind engine; only the game mode's block flag is real.
#pragma once
#include <cstddef>

#include "core/cpu/cpu_state.h"
#include "core/state/netplay_machine.h"
#include "util/types.h"

extern "C" {
// Declares the rewind entry points with C linkage, so callers can be built against them without an
// engine behind them. The calls fall into configuration, per-frame notes and navigation, state
// queries and an overlay image handed out through pointers; psx_rewind_set_title_blocked and
// psx_rewind_title_blocked form a setter and query pair.
void psx_rewind_set_depth(void);
void psx_rewind_set_interval(void);
void psx_rewind_set_enabled(void);
void psx_rewind_shutdown(void);
void psx_rewind_note_frame(void);
void psx_rewind_configure(u32);
void psx_rewind_move(void);
void psx_rewind_nav_held(int, int, int, int, unsigned);
void psx_rewind_present_tick(unsigned);
int psx_rewind_snap_count(void);
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
int psx_rewind_needs_present(void);
int psx_rewind_toggle(void);
int psx_rewind_cancel(void);
int psx_rewind_accept(void);
float psx_rewind_slide(void);
int psx_rewind_overlay_image(const u32 **pixels, int *width, int *height);
void psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked(void);
}
