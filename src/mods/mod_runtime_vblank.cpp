// No plugins run until the mod runtime is built: the tick does nothing.
#include "mods/mod_runtime_vblank.h"

extern "C" void mod_runtime_on_vblank(void) {}
