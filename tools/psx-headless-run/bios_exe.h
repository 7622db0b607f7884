// A bare PS-X EXE run on a real BIOS: the BIOS boots as far as its shell, and when the shell
// returns the program is loaded with the kernel set up, as the BIOS would start one it loaded
// itself (interrupts on, ra = 0 so that the program's final return ends the run).
#pragma once
#include "core/bios/headless_machine.h"

// Watches the dispatcher for the shell's entry and return and loads exe then. exe's payload
// must stay alive for the run. False (nothing installed) when the active BIOS names no shell.
bool bios_exe_arm(const PSXHeadlessExe &exe);

// The program was loaded and entered.
bool bios_exe_started();
