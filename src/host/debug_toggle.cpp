// The front end's debug-key toggle (no debug tools are part of this program).
#include "host/debug_toggle.h"

#include <cstdio>

extern "C" int psx_debug_toggle_key(int, char *out, int cap) {
    if (out && cap > 0) std::snprintf(out, static_cast<size_t>(cap), "%s", "unavailable (debug tools not built)");
    return 0;
}
