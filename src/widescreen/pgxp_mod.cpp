// PGXP has no CPU-side tracking or culling switches yet: a mod request turns the engine on or
// off and the two refinements wait for their switches.
#include "widescreen/pgxp_mod.h"

#include "widescreen/pgxp.h"

extern "C" void pgxp_mod_request(int enable, int cpu_mode, int culling) {
    (void)cpu_mode;
    (void)culling;
    pgxp_set_enabled(enable ? 1 : 0);
}
