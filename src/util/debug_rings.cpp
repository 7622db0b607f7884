/*
 * Holds the process-wide recording switch, normalised to 0 or 1.
 */
#include "util/debug_rings.h"

extern "C" {

int g_psx_debug_rings = 0;

void psx_debug_rings_enable(int on) { g_psx_debug_rings = on ? 1 : 0; }

}  // extern "C"
