// PGXP keeps no projection records yet: no vertex word has one, so the native-wide projective
// redraw always leaves drawing to the GPU core.
#include "widescreen/pgxp.h"

extern "C" int pgxp_load_projection(u32, u32, PgxpProjection *) { return 0; }
