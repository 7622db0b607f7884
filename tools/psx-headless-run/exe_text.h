// The bare program's text as the code guard's reference image, as the program's start-up
// registers the title's: the linked game unit then runs natively on the code it was made from,
// and the rest of the program in the interpreter.
#pragma once
#include "core/bios/headless_machine.h"

// Registers exe's payload as the game's text image when every code range of the linked game
// unit lies inside it and holds the bytes the unit was made from, and says so on stdout (and
// also when a program that overlaps the unit's code does not hold it). true when registered.
bool exe_text_arm(const PSXHeadlessExe &exe, const char *name);
