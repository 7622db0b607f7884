// Function trace and the game-started mark.
#pragma once
#include "core/types.h"

extern "C" {
int fntrace_is_game_started(void);
int fntrace_restore_game_started(int flag);
}
