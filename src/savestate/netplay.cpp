/*
 * Stands in for the engine: no session is ever active, and the CPU pointer is dropped.
 */
#include "savestate/netplay.h"

extern "C" int psx_netplay_active(void) { return 0; }
extern "C" void psx_netplay_bind_cpu(CPUState *) {}
