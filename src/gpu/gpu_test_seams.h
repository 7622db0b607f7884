// Levers for the tests of gpu/: which renderer table the front has switched to. The program never
// calls these; they are kept out of the subsystem's own headers, which declare only its interface.
#pragma once

#include "gpu/renderer.h"

extern "C" {

// The table in force.
const GpuRendererBackend *gr_backend_table(void);

}  // extern "C"
