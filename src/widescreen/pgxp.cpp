// Precision shadows are not built yet; there is nothing to invalidate.
#include "widescreen/pgxp.h"

extern "C" void pgxp_invalidate_word(u32) {}
