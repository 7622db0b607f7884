// Scripted neighbours for the checking tests, installed through the linker's --wrap (see
// CMakeLists.txt). Each falls back to the real function until a test scripts it.
#pragma once
#include "util/types.h"

namespace check_doubles {

// A root-counter interrupt (line 4) that fires once, `at` cycles of timer advancing after
// arming; the timers' event query answers the distance while line 4 is enabled.
void arm_timer_irq(u32 at);
// The CD-ROM: load in progress and the distance of its next interrupt (any mask).
void script_cdrom(int loading, u32 cycles_to_irq);
// Only the load in progress; the drive's interrupts stay its own.
void script_cdrom_loading(int loading);
// psx_get_in_exception answers 1 while forced.
void force_in_exception(int on);
// Back to the real functions.
void reset();

}  // namespace check_doubles
