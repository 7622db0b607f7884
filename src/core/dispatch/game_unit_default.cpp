// The game unit of a build without generated game code: no rows, no code ranges, an empty
// index. Every lookup of compiled game code finds nothing and game text always goes to the
// RAM-code dispatcher. A build that carries the generated game unit compiles that unit's
// tables instead of this file.
#include "core/dispatch/game_text.h"

extern "C" {
const PSXGameDispatchEntry k_psx_game_dispatch[1] = {{0, 0, 0, 0, nullptr}};
const u32 k_psx_game_dispatch_count = 0;
const u32 k_psx_game_code_ranges[1][2] = {{0, 0}};
const u32 k_psx_game_code_range_count = 0;
const u16 k_psx_game_dispatch_index[1] = {0};
const u32 k_psx_game_dispatch_index_count = 0;
const u32 k_psx_game_dispatch_index_base = 0;
}
