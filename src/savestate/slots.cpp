#include "savestate/boot_state.h"

extern "C" void savestate_poll(CPUState *, u32) {}
