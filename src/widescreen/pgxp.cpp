// Precision shadows are not built yet; there is nothing to invalidate and no projection to
// track.
#include "widescreen/pgxp.h"

extern "C" void pgxp_invalidate_word(u32) {}
extern "C" void pgxp_set_projection_tracking(int) {}
