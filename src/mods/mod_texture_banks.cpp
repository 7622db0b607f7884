// Texture banks are not resolved by the mod runtime yet: none is batchable, none has pixels.
#include "mods/mod_texture_banks.h"

extern "C" {
int mod_texture_bank_batchable(int, int, unsigned) { return 0; }
const u16 *mod_texture_bank_pixels(u32, int *, int *) { return nullptr; }
}
