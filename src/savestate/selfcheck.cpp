// The self-check is not built yet and never runs.
#include "savestate/selfcheck.h"

extern "C" int psx_selfcheck_enabled(void) { return 0; }
extern "C" void psx_selfcheck_init(CPUState *, u32, u32) {}
extern "C" int psx_selfcheck_poll(CPUState *, u32) { return 0; }
extern "C" int psx_selfcheck_resim_active(void) { return 0; }
