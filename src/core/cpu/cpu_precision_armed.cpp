// The precision layer's armed word (see cpu_precision_hooks.h), alone in its file: a test that
// stands in for the whole precision layer defines it itself, and then links nothing else of
// the seam's storage twice.
#include "core/cpu/cpu_precision_hooks.h"

s32 g_pgxp_active = 0;
