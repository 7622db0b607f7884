// Compiled game code: the game's resident text carried as native functions, entered only
// after the code guard has compared it with the reference image.
#pragma once
#include "core/types.h"

extern "C" {
// 1 when addr lies in the game's resident text window (any segment).
int psx_game_address_in_text(u32 addr);
// 1 when addr is a compiled game function entry whose code still matches the reference.
int psx_game_text_native_ok(u32 addr);
}
