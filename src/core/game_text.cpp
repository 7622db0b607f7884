// Inert until compiled game code is built: this build carries no game text, so no address
// is game text and none may run natively.
#include "core/game_text.h"

extern "C" {
int psx_game_address_in_text(u32) { return 0; }
int psx_game_text_native_ok(u32) { return 0; }
}
