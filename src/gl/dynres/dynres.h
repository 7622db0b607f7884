// Dynamic resolution: moving the internal scale between 1x and a ceiling while the game runs.
// The steps are not built yet: the switch stays off and no step resources exist.
#pragma once
#include "core/util/types.h"

extern "C" {
// Dynamic resolution switched on.
extern s32 s_dyn_on;
// Builds the step programs and the 1x snapshot surface; 1 when ready.
int dyn_resources(void);
// Forgets the step resources (context creation; their objects end with the context).
void dyn_forget_resources(void);
}
