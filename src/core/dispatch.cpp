// Until the dispatcher is built only its diagnostics words exist.
#include "core/dispatch.h"

extern "C" {
u32 g_debug_last_store_pc = 0;
}
