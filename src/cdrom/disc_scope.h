// The disc scope of save-state slot file names: "_disc<n>" while disc n of a multi-disc set
// is in the drive, nothing otherwise.
#pragma once
#include "util/types.h"

extern "C" {
// A positive number sets the scope to that disc; 0 or a negative number clears it.
void savestate_set_disc_scope(int disc);
// The disc number in force, 0 when none.
int savestate_disc_scope(void);
}
